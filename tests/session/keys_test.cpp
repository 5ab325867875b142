// Keys: their bytes, their order under languages, case and directions, exact and partial
// Find and ranges checked against a simple model of the index order, key stepping and
// padding, and the B-tree upkeep of key insertion and deletion.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "engine/storage/byte_order.h"
#include "engine/storage/key_encoding.h"
#include "engine/storage/language_char_maps.h"
#include "engine/storage/os_locale.h"
#include "tests/session/key_matrix_support.h"
#include "tests/session/navigation_test_support.h"

namespace quarne::test {
namespace {

constexpr int StringSize = 20;

// Each case in KeyCases() becomes one test. NavigationTest supplies the directory and the helpers,
// the parameter supplies only the case.
class KeyMatrix : public NavigationTest, public ::testing::WithParamInterface<TKeyCase> {};

// The same directory writes and reads here, so the keys that are checked are built and searched
// locally. The table name is the same for every case, so each test counts on the fixture for a
// directory in which "Keys" can be created.
TEST_P(KeyMatrix, OrderFindAndRangesFollowTheModel) {
    CheckKeyCase(GetParam(), *Directory, *Directory, "Keys");
}

// The case's Name becomes the test name suffix, so names in KeyCases() must be unique and use only
// characters that gtest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, KeyMatrix, ::testing::ValuesIn(KeyCases()),
                         [](const ::testing::TestParamInfo<TKeyCase>& info) {
                             return std::string(info.param.Name);
                         });

// ID, NAME string 20, SCORE integer; "ByName" on NAME and "ByScore" on SCORE as given.
class Keys : public NavigationTest {
protected:
    // Callers choose only the flags of the two indexes. The layouts arrive by value, and their
    // names and fields are overwritten below, so whatever a caller puts there is ignored.
    void CreateScores(uint16_t language, TIndexLayout byName,
                      TIndexLayout byScore = TIndexLayout{"", {}, {}, false}) {
        TTableLayout layout;
        layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                         Field(2, "NAME", FieldType::String, 20),
                         Field(3, "SCORE", FieldType::Integer)};
        byName.Name = "ByName";
        byName.Fields = {2};
        byScore.Name = "ByScore";
        byScore.Fields = {3};
        // The position in this list is the slot number that the tests pass to SelectIndexSlot: 0
        // for ID, 1 for ByName, 2 for ByScore. Reordering the list would make them build and
        // compare keys of the wrong index.
        layout.Indexes = {TIndexLayout{"", {1}}, byName, byScore};
        layout.Info.LanguageId = language;
        CreateTable(*Directory, "Scores", layout);
    }
    // Returns the result of AppendWithKeys, which the upkeep test below uses as the record number
    // for a later delete. A key violation leaves it as an exception, which the unique key test
    // relies on.
    int32_t Add(TDataCursor& cursor, const std::string& name, int32_t score) {
        return AppendWithKeys(cursor, [&](uint8_t* image) {
            PutString(cursor, image, 2, name);
            PutInteger(cursor, image, 3, score);
        });
    }
    // Builds an image in memory and stores nothing, to serve as a source for BuildKey or as a
    // search probe. The buffer starts zeroed and ID is not set, so two such images differ only in
    // NAME and SCORE, and their keys end in the same record id.
    std::vector<uint8_t> Record(TDataCursor& cursor, const std::string& name, int32_t score = 0) {
        std::vector<uint8_t> image(cursor.GetCursorRecordSize());
        PutString(cursor, image.data(), 2, name);
        PutInteger(cursor, image.data(), 3, score);
        return image;
    }
    std::string FoundName(TDataCursor& cursor, const std::vector<uint8_t>& out) {
        return GetString(cursor, out.data(), 2);
    }
};

// Takes ints so that hex values and character literals can stand in one list without narrowing
// errors; each is cut to its low byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// Checks exact key bytes, because the order of an index without a language is the plain byte order
// of its keys. Integers are stored high byte first with the sign bit flipped, so that negative
// values sort below positive ones: 7 gives 80 00 00 07 and -2 gives 7F FF FF FE.
TEST_F(Keys, KeysAreByteImagesOfTheValues) {
    TIndexLayout byScore;
    byScore.Unique = false;
    byScore.FieldDescending = {true};
    CreateScores(0, TIndexLayout{"", {}, {}, false}, byScore);
    auto cursor = OpenCursor("Scores");
    std::vector<uint8_t> image = Record(*cursor, "Ann", 5);
    StoreI32LE(image.data() + RecordImage::Id, 7);
    std::array<uint8_t, MaxIndexKeySize> key{};

    cursor->SelectIndexSlot(2);
    // 9 bytes: the not-null byte, 4 bytes of SCORE and 4 bytes of record id.
    ASSERT_EQ(cursor->GetKeySize(), 9);
    // Score 5 is 01 80 00 00 05 before the complement and FE 7F FF FF FA after it. The record id 7
    // is not complemented, so equal scores still run by ascending id.
    cursor->BuildKey(image.data(), key.data(), image.data());
    // Descending without a language: the field complemented, not-null byte included; then
    // the record id as an integer key.
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 9),
              Bytes({0xFE, 0x7F, 0xFF, 0xFF, 0xFA, 0x80, 0x00, 0x00, 0x07}));
    // A null has the not-null byte 00 and the value of integer 0, thus 00 80 00 00 00,
    // complemented to FF 7F FF FF FF. FF sorts after the FE of real values, so nulls come last in
    // this descending index.
    PutNull(*cursor, image.data(), 3);
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 9),
              Bytes({0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x07}));

    // 26 bytes: the not-null byte, 21 bytes for the 20 characters and their terminator, and the
    // record id at offsets 22 to 25.
    cursor->SelectIndexSlot(1);
    cursor->BuildKey(image.data(), key.data(), image.data());
    ASSERT_EQ(cursor->GetKeySize(), 26);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 5),
              Bytes({0x01, 'A', 'n', 'n', 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(key.begin() + 22, key.begin() + 26),
              Bytes({0x80, 0x00, 0x00, 0x07}));

    // The identity key takes nothing from the user fields: one status byte, then the record id.
    cursor->SelectIndexSlot(IdentityIndexSlot);
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 5),
              Bytes({0x00, 0x80, 0x00, 0x00, 0x07}));
    // A deleted record gets 01 as its first byte, so it sorts after all live records whatever its
    // id, even the negative one used here.
    image[RecordImage::Status] = RecordDeleted;
    StoreI32LE(image.data() + RecordImage::Id, -2);
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 5),
              Bytes({0x01, 0x7F, 0xFF, 0xFF, 0xFE}));
}

// A key prefix is stepped as one number whose last byte counts least, to get the nearest key
// before or after all keys with that prefix. The steps stop at both ends, since a wrap would turn
// the highest prefix into the lowest.
TEST_F(Keys, SteppingAndPaddingKeyPrefixes) {
    CreateScores(0, TIndexLayout{"", {}, {}, false});
    auto cursor = OpenCursor("Scores");
    cursor->SelectIndexSlot(1);
    std::array<uint8_t, MaxIndexKeySize> key{};
    key[0] = 0xFF;
    cursor->IncrementKey(key.data(), 1);
    EXPECT_EQ(key[0], 0xFF);  // no wrap to 0x00
    // 01 FF steps up to 02 00 by a carry into the byte before, and the step down borrows it back
    // to 01 FF.
    key[0] = 0x01;
    key[1] = 0xFF;
    cursor->IncrementKey(key.data(), 2);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 2), Bytes({0x02, 0x00}));
    cursor->DecrementKey(key.data(), 2);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 2), Bytes({0x01, 0xFF}));
    // With every byte at 00 there is nothing to borrow from, so the prefix stays as it is.
    key[0] = 0x00;
    key[1] = 0x00;
    cursor->DecrementKey(key.data(), 2);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.begin() + 2), Bytes({0x00, 0x00}));
    // The second argument is the number of leading bytes to keep. Offsets 3 to 25 become FF, and
    // offset 26, just past the 26-byte key, must stay untouched although the buffer is larger.
    cursor->FillKeyHigh(key.data(), 3);
    EXPECT_EQ(key[2], 0x00);
    EXPECT_EQ(key[3], 0xFF);
    EXPECT_EQ(key[25], 0xFF);
    EXPECT_EQ(key[26], 0x00);
    cursor->SetLowestKey(key.data());
    EXPECT_EQ(std::count(key.begin(), key.begin() + 26, 0), 26);
}

TEST_F(Keys, LanguageKeysCompareByTheCollation) {
    TIndexLayout byName;
    byName.Unique = false;
    byName.CaseInsensitive = true;
    CreateScores(English, byName);
    auto cursor = OpenCursor("Scores");
    cursor->SelectIndexSlot(1);
    std::array<uint8_t, MaxIndexKeySize> a{}, b{};
    std::vector<uint8_t> lower = Record(*cursor, "abc"), upper = Record(*cursor, "ABC");
    cursor->BuildKey(lower.data(), a.data(), lower.data());
    cursor->BuildKey(upper.data(), b.data(), upper.data());
    // The whole key is compared, record id included. It comes out equal only because both images
    // hold the same zero id.
    EXPECT_EQ(cursor->CompareKeys(a.data(), b.data(), cursor->GetKeySize()), 0);
    // By the collation, not by the bytes: "b" sorts after "A" although 'b' > 'A' as bytes, and
    // "apple" before "Banana" although 'a' > 'B'.
    std::vector<uint8_t> apple = Record(*cursor, "apple"), banana = Record(*cursor, "Banana");
    cursor->BuildKey(apple.data(), a.data(), apple.data());
    cursor->BuildKey(banana.data(), b.data(), banana.data());
    EXPECT_LT(cursor->CompareKeys(a.data(), b.data(), cursor->GetKeySize()), 0);

    // A prefix step goes to the next character that collates differently; at the highest
    // character it carries, and the stepped key sorts after the old one.
    cursor->BuildKey(apple.data(), a.data(), apple.data());
    b = a;
    // The length 2 covers the not-null byte and the first character, so it is the 'a' of "apple"
    // that moves.
    cursor->IncrementKey(b.data(), 2);
    EXPECT_NE(b[1], a[1]);
    EXPECT_GT(cursor->CompareKeys(b.data(), a.data(), 2), 0);
    // The map lists the characters in collation order, map[0] the lowest and map[255] the highest.
    // The expected values below come from it, as the highest character need not be byte 0xFF.
    TCharMap map;
    GetLanguageCharMap(English, 0, map);
    EXPECT_TRUE(cursor->IsHighestChar(map[255]));
    EXPECT_TRUE(cursor->IsLowestChar(map[0]));
    // The kind of each key byte decides how it is stepped and padded: offset 0 is the not-null
    // byte, offset 1 is in the string, and offset 23 falls in the record id at 22 to 25.
    EXPECT_EQ(cursor->GetKeyByteType(0), 0);
    EXPECT_EQ(cursor->GetKeyByteType(1), FieldType::String);
    EXPECT_EQ(cursor->GetKeyByteType(23), FieldType::Integer);
    // With the highest character at offset 1, a step up turns it into map[0] and carries into
    // offset 0, so 01 becomes 02.
    a[1] = map[255];
    b = a;
    cursor->IncrementKey(b.data(), 2);
    EXPECT_EQ(b[0], 0x02);  // the not-null byte counts as a plain byte
    EXPECT_EQ(b[1], map[0]);
    // Going down from the highest character needs no borrow, so only offset 1 changes.
    b = a;
    cursor->DecrementKey(b.data(), 2);
    EXPECT_EQ(b[1], cursor->PriorCollationChar(map[255]));
    EXPECT_LT(cursor->CompareKeys(b.data(), a.data(), 2), 0);

    // The full-text key: 3 bytes, a collated word, the record id.
    cursor->SelectIndexSlot(FullTextIndexSlot);
    // 68 bytes: 3 leading bytes, 61 bytes of word at offsets 3 to 63, and the record id at 64 to
    // 67.
    ASSERT_EQ(cursor->GetKeySize(), 68);
    std::array<uint8_t, MaxIndexKeySize> x{}, y{};
    std::memcpy(x.data() + 3, "apple", 5);
    std::memcpy(y.data() + 3, "Banana", 6);
    EXPECT_LT(cursor->CompareKeys(x.data(), y.data(), 68), 0);
    y[2] = 0x01;
    EXPECT_LT(cursor->CompareKeys(y.data(), x.data(), 68) * -1, 1);
    EXPECT_GT(cursor->CompareKeys(y.data(), x.data(), 68), 0);
    // With equal words the record id decides, and its last byte is enough. A compare over 64 bytes
    // stops just before the id and finds the keys equal.
    y = x;
    y[67] = 1;
    EXPECT_LT(cursor->CompareKeys(x.data(), y.data(), 68), 0);
    EXPECT_EQ(cursor->CompareKeys(x.data(), y.data(), 64), 0);
    EXPECT_EQ(cursor->GetKeyByteType(2), FieldType::Word);
    EXPECT_EQ(cursor->GetKeyByteType(3), FieldType::String);
    EXPECT_EQ(cursor->GetKeyByteType(64), FieldType::Integer);
    // Word bytes are padded with the highest character of the collation and id bytes with 0xFF. A
    // plain 0xFF in the word could sort below other characters.
    cursor->FillKeyHigh(x.data(), 0);
    EXPECT_EQ(x[3], map[255]);
    EXPECT_EQ(x[63], map[255]);
    EXPECT_EQ(x[64], 0xFF);
}

TEST_F(Keys, PartialFindInDescendingIndexes) {
    // The index descending as a whole pads the search key high.
    TIndexLayout descending;
    descending.Unique = false;
    descending.Descending = true;
    CreateScores(0, descending);
    auto cursor = OpenCursor("Scores");
    // Added out of order on purpose; the index runs Cy, Bob, Bo, Bea, Ada.
    for (const char* name : {"Ada", "Bea", "Bob", "Bo", "Cy"})
        Add(*cursor, name, 0);
    cursor->SetIndexName("ByName");
    std::vector<uint8_t> out(cursor->GetCursorRecordSize());
    std::vector<uint8_t> probe = Record(*cursor, "B");
    // The count after the flag is the number of characters to match. With 1, every name in B
    // qualifies and the first in index order is wanted, which is Bob and not Bea.
    EXPECT_TRUE(cursor->Find(false, probe.data(), 0, true, 1, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "Bob");
    // Bob stands before Bo in this order, so the longer name is found although the probe equals a
    // stored value.
    probe = Record(*cursor, "Bo");
    EXPECT_TRUE(cursor->Find(false, probe.data(), 0, true, 2, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "Bob");
    // No name begins with Bx. Find returns false but still fills the buffer with the record that
    // follows the place of Bx, between Cy and Bob.
    probe = Record(*cursor, "Bx");
    EXPECT_FALSE(cursor->Find(false, probe.data(), 0, true, 2, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "Bob");
    // Two characters of the first field, whatever follows.
    probe = Record(*cursor, "Bea");
    EXPECT_TRUE(cursor->Find(false, probe.data(), 0, true, 2, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "Bea");
}

TEST_F(Keys, PartialFindWithAFieldDescendingInALanguageTable) {
    // A field descending on its own in a table with a language compares in reverse: the
    // prefix's run begins with its highest key, so the search pads with the highest
    // characters (the lowest would land after the run and miss every match).
    TIndexLayout byName;
    byName.Unique = false;
    byName.FieldDescending = {true};
    CreateScores(English, byName);
    auto cursor = OpenCursor("Scores");
    // The index runs b, abz, abd, abc, ab, aa, so the run for "ab" has b before it and aa after
    // it.
    for (const char* name : {"aa", "abc", "abz", "abd", "b", "ab"})
        Add(*cursor, name, 0);
    cursor->SetIndexName("ByName");
    std::vector<uint8_t> out(cursor->GetCursorRecordSize());
    std::vector<uint8_t> probe = Record(*cursor, "ab");
    EXPECT_TRUE(cursor->Find(false, probe.data(), 0, true, 2, out.data()));
    EXPECT_EQ(FoundName(*cursor, out), "abz");
    // A range on the whole field value, and one padded inside it through a key given.
    std::vector<uint8_t> from = Record(*cursor, "abz"), to = Record(*cursor, "ab");
    cursor->SetRange(false, from.data(), 1, to.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    std::vector<std::string> names;
    // Starts ahead of the first record of the range, so the first GetNextRecord returns abz; the
    // loop ends at the first nonzero result.
    cursor->SetToBegin();
    while (cursor->GetNextRecord(out.data()) == 0)
        names.push_back(FoundName(*cursor, out));
    EXPECT_EQ(names, (std::vector<std::string>{"abz", "abd", "abc", "ab"}));
    // Both keys keep 3 bytes, the not-null byte and "ab", and are padded from there on. Low and
    // high mean index order here: for a count of 4 the low key must sort before abz and the high
    // key after ab, the reverse of the character order.
    std::array<uint8_t, MaxIndexKeySize> low{}, high{};
    cursor->BuildKey(probe.data(), low.data(), probe.data());
    high = low;
    cursor->FillKeyLow(low.data(), 3);
    cursor->FillKeyHigh(high.data(), 3);
    // The first argument tells SetRange that the bounds are finished keys rather than record
    // images as above.
    cursor->SetRange(true, low.data(), 1, high.data(), 1);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
}

TEST_F(Keys, UniqueKeysAndKeyChecks) {
    TIndexLayout byName;
    byName.CaseInsensitive = true;
    CreateScores(0, byName);
    auto cursor = OpenCursor("Scores");
    Add(*cursor, "Ann", 1);
    // The index ignores case, so ANN has the same key as the stored Ann and the append is refused.
    EXPECT_EQ(RaisedCode([&] { Add(*cursor, "ANN", 2); }), QUARNE_KEYVIOL);
    cursor->SelectIndexSlot(1);
    std::array<uint8_t, MaxIndexKeySize> key{};
    // This image is never stored; its key finds Ann through the shared case-insensitive form.
    std::vector<uint8_t> image = Record(*cursor, "ann");
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_TRUE(cursor->KeyExists(key.data()));
    EXPECT_TRUE(cursor->KeyInTree(key.data()));
    image = Record(*cursor, "Bob");
    cursor->BuildKey(image.data(), key.data(), image.data());
    EXPECT_FALSE(cursor->KeyInTree(key.data()));
    // A key that must exist and does not: 8965, and nothing removed.
    cursor->WriteLockTable();
    EXPECT_EQ(RaisedCode([&] { cursor->DeleteExistingKey(key.data()); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { cursor->DeleteKey(key.data()); }), QUARNE_INDEXCORRUPT);
    cursor->WriteUnlockTable();
    // The ID index must hold one entry: the refused append of ANN may leave no key behind, even in
    // an index it did not violate.
    cursor->SelectIndexSlot(0);
    EXPECT_EQ(ScanIds(*cursor).size(), 1u);
}

// Key insertion and deletion through the cursor against a model: after every batch the
// index order, the record count and the record numbers agree with it.
class KeyUpkeep : public NavigationTest, public ::testing::WithParamInterface<uint8_t> {};

// The parameter is the compression of ByWord. ByScore keeps the default, so each run exercises the
// given setting beside an index that does not vary.
TEST_P(KeyUpkeep, RandomInsertsAndDeletesKeepOrderAndCounts) {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "WORD", FieldType::String, 60),
                     Field(3, "SCORE", FieldType::Integer)};
    TIndexLayout byWord{"ByWord", {2}};
    byWord.Unique = false;
    byWord.Compression = GetParam();
    TIndexLayout byScore{"ByScore", {3}};
    byScore.Unique = false;
    byScore.Descending = true;
    layout.Indexes = {TIndexLayout{"", {1}}, byWord, byScore};
    CreateTable(*Directory, "Words", layout);
    auto cursor = OpenCursor("Words");

    struct TEntry {
        int32_t RecordNo;
        int32_t Id;
        std::string Word;
        int32_t Score;
    };
    std::vector<TEntry> live;
    // A fixed seed makes a failure repeatable: the batch number in the trace and the seed lead
    // back to the same operations.
    std::mt19937 random(99);
    // One to three random letters and up to 39 x, at most 42 characters, which fits the 60 of
    // WORD. The varied lengths give entries of different sizes, and the short random part lets
    // duplicates occur.
    auto randomWord = [&] {
        std::string word(1 + random() % 3, 'm');
        for (char& ch : word)
            ch = static_cast<char>('a' + random() % 26);
        return word + std::string(random() % 40, 'x');
    };
    std::vector<uint8_t> out(cursor->GetCursorRecordSize());
    for (int batch = 0; batch < 14; ++batch) {
        // Growing batches first, then mostly deletes, so pages split and then merge.
        const bool shrinking = batch >= 8;
        const int operations = 40 + batch * 10;
        for (int i = 0; i < operations; ++i) {
            const bool remove =
                !live.empty() && (shrinking ? random() % 4 != 0 : random() % 4 == 0);
            if (remove) {
                const size_t at = random() % live.size();
                // The delete goes by record number, while the order checks go by id, so the model
                // keeps both.
                DeleteWithKeys(*cursor, live[at].RecordNo);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                TEntry entry;
                entry.Word = randomWord();
                entry.Score = static_cast<int32_t>(random() % 50);
                entry.RecordNo = AppendWithKeys(*cursor, [&](uint8_t* image) {
                    PutString(*cursor, image, 2, entry.Word);
                    PutInteger(*cursor, image, 3, entry.Score);
                });
                // Must be read before the next append, which would replace it. The id is needed to
                // predict the order of equal keys.
                entry.Id = cursor->GetTable()->GetLastAutoInc();
                live.push_back(entry);
            }
        }
        SCOPED_TRACE(batch);
        std::vector<TEntry> byWordOrder = live;
        // Equal words are ordered by ascending id, because the key of a non-unique index ends with
        // the record id.
        std::sort(byWordOrder.begin(), byWordOrder.end(), [](const TEntry& a, const TEntry& b) {
            return a.Word != b.Word ? a.Word < b.Word : a.Id < b.Id;
        });
        std::vector<TEntry> byScoreOrder = live;
        // An index descending as a whole reverses the record id too, unlike a descending field: of
        // two records with score 7 and ids 3 and 9, id 9 comes first.
        std::sort(byScoreOrder.begin(), byScoreOrder.end(), [](const TEntry& a, const TEntry& b) {
            return a.Score != b.Score ? a.Score > b.Score : a.Id > b.Id;
        });
        for (auto [name, order] :
             {std::pair{"ByWord", &byWordOrder}, std::pair{"ByScore", &byScoreOrder}}) {
            cursor->SetIndexName(name);
            std::vector<int32_t> expected;
            for (const TEntry& e : *order)
                expected.push_back(e.Id);
            ASSERT_EQ(ScanIds(*cursor), expected) << name;
            ASSERT_EQ(cursor->GetRecordCount(), static_cast<int32_t>(live.size()));
            // Record numbers come from the subtree counts.
            for (size_t n = 1; n <= order->size(); n += 1 + order->size() / 7) {
                ASSERT_TRUE(cursor->SetToRecNo(static_cast<int32_t>(n)));
                ASSERT_EQ(cursor->GetCurrentRecord(out.data(), false), 0);
                ASSERT_EQ(GetRecordId(out.data()), (*order)[n - 1].Id) << name << " " << n;
            }
        }
        // The natural order uses neither index, so its count shows that the records themselves
        // agree with the model and that deleted ones are skipped.
        cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
        ASSERT_EQ(ScanIds(*cursor).size(), live.size());
        cursor->SwitchIndex(0);
    }
}

INSTANTIATE_TEST_SUITE_P(Compression, KeyUpkeep,
                         ::testing::Values(uint8_t{0}, uint8_t{1}, uint8_t{3}));

// A key insert or delete that fails on the way down puts back the subtree counts it had
// already changed.
TEST_F(Keys, FailedInsertAndDeleteRestoreTheSubtreeCounts) {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "KEYTEXT", FieldType::String, 200)};
    layout.Indexes = {TIndexLayout{"", {2}}};
    CreateTable(*Directory, "Wide", layout);
    auto cursor = OpenCursor("Wide");
    for (int n = 0; n < 120; ++n)
        AppendWithKeys(*cursor, [&](uint8_t* image) {
            // Numbers from 1000 to 1119 all have four digits, so text order equals numeric order.
            PutString(*cursor, image, 2, std::string("K").append(std::to_string(1000 + n)));
        });
    cursor->SelectIndexSlot(0);

    // Reads the counts through the cursor each time, and releases the page as GetRootPage expects.
    // Entries are numbered from 1.
    auto rootCounts = [&] {
        std::vector<int32_t> counts;
        bool restart = false;
        TPage* root = cursor->GetRootPage(restart);
        for (int32_t e = 1; e <= root->GetCount(); ++e)
            counts.push_back(root->GetSubtreeCount(e));
        cursor->ReleasePage(root);
        return counts;
    };
    bool restart = false;
    TPage* root = cursor->GetRootPage(restart);
    ASSERT_FALSE(root->IsLeaf());
    const int32_t damaged = root->GetEntryRef(3);
    std::array<uint8_t, MaxIndexKeySize> key{};
    // Copied while the page is still held, since the entry key points into it.
    std::memcpy(key.data(), root->GetEntryKey(3), cursor->GetKeySize());
    cursor->ReleasePage(root);
    const std::vector<int32_t> before = rootCounts();

    // The child page on disk is damaged, and no longer cached.
    cursor->GetTable()->GetIndexFile().DiscardPages(false);
    {
        FILE* file = std::fopen((Path + "Wide.IDX").c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        // The child reference is a page number, so its place in the file is that number times the
        // page size.
        std::fseek(file, static_cast<long>(damaged) * IndexPageSize, SEEK_SET);
        const uint8_t garbage[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        std::fwrite(garbage, 1, sizeof garbage, file);
        // Closing flushes the bytes to the file before the cursor reads the page again.
        std::fclose(file);
    }
    cursor->WriteLockTable();
    // Offset 5 is the last digit, after the not-null byte, K and three digits. K1040 would become
    // K104Z, which follows K1049 and precedes K1050, so it equals no stored key.
    key[5] = 'Z';  // after the child's first key, so the descent goes through it
    EXPECT_EQ(RaisedCode([&] { cursor->InsertKey(key.data(), 1); }), QUARNE_INDEXCORRUPT);
    // The counts must match those taken before the damage, entry by entry; a leftover change would
    // show as one more on entry 3 here, or one less after the delete below.
    EXPECT_EQ(rootCounts(), before);
    EXPECT_EQ(RaisedCode([&] { cursor->DeleteKey(key.data()); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(rootCounts(), before);
    cursor->WriteUnlockTable();
}
}  // namespace
}  // namespace quarne::test
