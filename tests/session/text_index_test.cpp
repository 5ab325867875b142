// The full-text index through the cursor: TEXTSEARCH and TEXTOCCURS over texts, the words
// kept in slot 32 through appends, edits, deletes and memo changes (checked by answering
// searches from the index and by a scan of every record, which must agree), and the
// parameters stored with the table and read back. TEXTSEARCH and TEXTOCCURS over texts are
// cases of tests/server/remote_text_test.cpp, which runs them on a local directory and
// through the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/session/text_words.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/records_bitmap.h"

#include "tests/session/editing_test_support.h"
#include "tests/session/maintenance_test_support.h"
#include "tests/support/child_process.h"

namespace quarne::test::editing {
namespace {

constexpr int TextIdField = 1;
constexpr int TextNameField = 2;   // string 60, in the full-text index
constexpr int TextNotesField = 3;  // memo, in the full-text index
constexpr int TextTitleField = 4;  // string 30, not indexed

class TextIndexTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        CreateTextTable("Texts", {});
        Cursor = OpenCursor("Texts");
    }
    void TearDown() override {
        Cursor.reset();
        EditingTest::TearDown();
    }

    // Created through a cursor, which stores the parameters with the table.
    static TTableLayout TextLayout(uint16_t language = 0) {
        TTableLayout layout;
        layout.Info.LanguageId = language;
        layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
        layout.AddField("NAME", FieldType::String, 60);
        layout.AddField("NOTES", FieldType::Blob, 0, FieldSubType::Memo);
        layout.AddField("TITLE", FieldType::String, 30);
        layout.SetPrimary({TextIdField});
        layout.Info.BlobBlockSize = 64;
        layout.Indexes[FullTextIndexSlot].FieldNumbers[0] = TextNameField;
        layout.Indexes[FullTextIndexSlot].FieldNumbers[1] = TextNotesField;
        return layout;
    }
    void CreateTextTable(const std::string& name, const TTextIndexParams& params,
                         uint16_t language = 0) {
        TTableLayout layout = TextLayout(language);
        TDataCursor creator(Directory);
        creator.SetTableName(name);
        creator.SetExclusive(true);
        creator.CreateTable(layout.Info, false, layout.Indexes.data(), 0, layout.Fields.data(),
                            static_cast<int>(layout.Fields.size()), params, false);
    }

    static std::vector<uint8_t> Bytes(const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    // The record's physical number.
    int32_t Append(const std::string& name, const std::string& notes = {},
                   const std::string& title = {}) {
        auto buffer = NewBuffer(*Cursor);
        SetString(*Cursor, buffer, TextNameField, name);
        SetString(*Cursor, buffer, TextTitleField, title);
        if (!notes.empty()) {
            EXPECT_EQ(WriteBlob(*Cursor, buffer, TextNotesField, Bytes(notes), 7), 0);
        }
        Cursor->AppendRecord(buffer.data(), true);
        return Cursor->GetPhysicalRecNo();
    }
    void SetName(int32_t recordNo, const std::string& name) {
        auto buffer = ReadRecord(*Cursor, recordNo);
        SetString(*Cursor, buffer, TextNameField, name);
        Cursor->ModifyRecord(buffer.data(), true, true);
    }
    void SetNotes(int32_t recordNo, const std::string& notes) {
        auto buffer = ReadRecord(*Cursor, recordNo);
        ASSERT_EQ(WriteBlob(*Cursor, buffer, TextNotesField, Bytes(notes), 5), 0);
        Cursor->ModifyRecord(buffer.data(), true, true);
    }
    int32_t GetRecordAutoIncOf(int32_t recordNo) {
        return TDataCursor::GetRecordAutoInc(ReadRecord(*Cursor, recordNo).data());
    }
    void Delete(int32_t recordNo) {
        auto buffer = ReadRecord(*Cursor, recordNo);
        Cursor->DeleteRecord(buffer.data(), true);
    }

    std::string FieldText(std::vector<uint8_t>& buffer, int field) {
        if (field != TextNotesField) return GetString(*Cursor, buffer, field);
        const auto bytes = ReadBlob(*Cursor, buffer, field, 1000);
        return std::string(bytes.begin(), bytes.end());
    }
    // The scan path: TextSearch over every live record's text.
    std::set<int32_t> Scan(int field, const std::string& search) {
        std::set<int32_t> found;
        Cursor->SwitchIndex(TDataCursor::NaturalOrderSlot);
        Cursor->SetToBegin();
        auto buffer = NewBuffer(*Cursor);
        while (Cursor->GetNextRecord(buffer.data()) == 0)
            if (Cursor->TextSearch(search, FieldText(buffer, field)))
                found.insert(Cursor->GetPhysicalRecNo());
        return found;
    }
    // The index path.
    std::set<int32_t> Index(int field, const std::string& search) {
        TRecordsBitmap bitmap;
        Cursor->EvaluateTextSearch(static_cast<uint16_t>(field), search, bitmap);
        std::set<int32_t> found;
        for (int32_t r = 1; r <= bitmap.GetRecordCount(); ++r)
            if (bitmap.IsSet(r)) found.insert(r);
        return found;
    }
    // Both paths agree, and give what is expected.
    void ExpectFound(int field, const std::string& search, const std::set<int32_t>& expected) {
        EXPECT_EQ(Scan(field, search), expected) << "scan: " << search;
        EXPECT_EQ(Index(field, search), expected) << "index: " << search;
    }

    std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(TextIndexTest, AppendedWordsAreFoundFromTheIndex) {
    const int32_t r1 = Append("The quick-brown fox", "jumps over the lazy dog");
    const int32_t r2 = Append("Quiet BROWN cow", "");
    const int32_t r3 = Append("", "", "quick title is not indexed");
    ExpectFound(TextNameField, "brown", {r1, r2});
    ExpectFound(TextNameField, "qui*", {r1, r2});
    ExpectFound(TextNameField, "quick fox", {r1});
    ExpectFound(TextNameField, "quick cow", {});
    ExpectFound(TextNameField, "the", {r1, r2, r3});  // only stop words: every record
    ExpectFound(TextNameField, "", {r1, r2, r3});
    ExpectFound(TextNameField, "*", {r1, r2});
    ExpectFound(TextNameField, "dog", {});  // the memo's words are the memo's
    ExpectFound(TextNotesField, "dog la*", {r1});
    ExpectFound(TextNotesField, "quick", {});
    EXPECT_EQ(Raise([&] { Index(TextTitleField, "quick"); }).Code, QUARNE_INVALIDINDEXNAME);
}

// A restructure copies the records into a new table, whose full-text index is built from
// the copied texts and memos.
TEST_F(TextIndexTest, ARestructureBuildsTheWordsOfEveryRecord) {
    const int32_t r1 = Append("red green", "blue moon");
    const int32_t r2 = Append("green tea", "");
    Cursor.reset();
    TTableLayout layout = TextLayout();
    layout.AddField("EXTRA", FieldType::String, 10);
    {
        TDataCursor restructurer(Directory);
        restructurer.SetTableName("Texts");
        restructurer.SetExclusive(true);
        restructurer.RestructureTable(layout.Info, layout.NoPrimaryIndex, layout.Indexes.data(),
                                      layout.SecondaryCount, layout.Fields.data(),
                                      static_cast<int>(layout.Fields.size()), {}, -1, true);
    }
    Cursor = OpenCursor("Texts");
    ExpectFound(TextNameField, "green", {r1, r2});
    ExpectFound(TextNameField, "tea", {r2});
    ExpectFound(TextNotesField, "moo*", {r1});
}

TEST_F(TextIndexTest, EditsReplaceOnlyTheWordsThatChanged) {
    const int32_t r1 = Append("red green");
    const int32_t r2 = Append("green");
    SetName(r1, "green blue");
    ExpectFound(TextNameField, "red", {});
    ExpectFound(TextNameField, "blue", {r1});
    ExpectFound(TextNameField, "green", {r1, r2});
    SetName(r2, "GREEN");  // the same word in another case: nothing to change
    SetName(r1, "");       // NULL: every word goes
    ExpectFound(TextNameField, "green", {r2});
    ExpectFound(TextNameField, "*", {r2});
    SetName(r1, "red red RED");
    ExpectFound(TextNameField, "red", {r1});
    // A record whose keys were not kept would fail its delete with 8965.
    Delete(r1);
    Delete(r2);
    ExpectFound(TextNameField, "*", {});
}

TEST_F(TextIndexTest, MemoChangesAndDeletesKeepTheIndex) {
    const int32_t r1 = Append("one", "alpha beta gamma");
    const int32_t r2 = Append("two", "beta");
    const int32_t r3 = Append("three");
    SetNotes(r1, "gamma delta");
    SetNotes(r3, "beta epsilon");
    ExpectFound(TextNotesField, "alpha", {});
    ExpectFound(TextNotesField, "beta", {r2, r3});
    ExpectFound(TextNotesField, "gamma delta", {r1});

    // Cleared without being opened.
    auto buffer = ReadRecord(*Cursor, r3);
    Cursor->SetFieldData(TextNotesField, buffer.data(), false, false, nullptr);
    Cursor->ModifyRecord(buffer.data(), true, true);
    ExpectFound(TextNotesField, "epsilon", {});

    // A name change leaves the memo's words alone.
    SetName(r1, "uno");
    ExpectFound(TextNotesField, "delta", {r1});
    Delete(r1);
    ExpectFound(TextNotesField, "delta gamma", {});
    ExpectFound(TextNotesField, "*", {r2});
    // The slot is reused by the next append, with words of its own.
    const int32_t r4 = Append("four", "delta");
    EXPECT_EQ(r4, r1);
    ExpectFound(TextNotesField, "delta", {r4});
    ExpectFound(TextNameField, "uno", {});
}

TEST_F(TextIndexTest, IndexAndScanAgreeOverManyRecordsAndSearches) {
    const std::vector<std::string> names = {"The quick brown fox", "jumps over the lazy dog",
                                            "QUICK thinking",      "brown-bread and butter",
                                            "quack quack quick",   "",
                                            "Cafe au lait",        "caf\xE9 cr\xE8me",
                                            std::string(70, 'z'),  "a b c d e f g h i j k l m n",
                                            "foxes are not fox",   "don't panic"};
    std::vector<int32_t> records;
    for (int round = 0; round < 3; ++round)
        for (const std::string& name : names)
            records.push_back(Append(name, name + " memo"));
    // Some records change and some go.
    SetName(records[0], "slow brown turtle");
    SetNotes(records[1], "quick memo");
    Delete(records[4]);
    Delete(records[13]);
    SetName(records[20], "");

    const std::vector<std::string> searches = {
        "quick", "qu*",       "QU*",     "brown fox",    "brown*",  "the", "",
        "*",     "memo",      "memo q*", "caf*",         "CAF\xC9", "z*",  std::string(80, 'z'),
        "dont",  "fox foxes", "x*",      "quick -brown", "m*o",     "a b", "and"};
    for (int field : {TextNameField, TextNotesField})
        for (const std::string& search : searches)
            EXPECT_EQ(Index(field, search), Scan(field, search)) << field << ": " << search;
}

TEST_F(TextIndexTest, IndexAndScanAgreeUnderALanguage) {
    Cursor.reset();
    CreateTextTable("Texte", {}, 0x0407);  // German: words compare by its collation
    Cursor = OpenCursor("Texte");
    const std::vector<std::string> names = {"M\xFCller und S\xF6hne",
                                            "MUELLER",
                                            "Mueller Stra\xDF"
                                            "e",
                                            "\xFC"
                                            "ber Ufer",
                                            "uber alles",
                                            "\xC4rger",
                                            "Arger",
                                            "Zebra zz\xFF",
                                            "strasse"};
    for (const std::string& name : names)
        Append(name);
    SetName(2, "M\xDCLLER");
    Delete(5);
    const std::vector<std::string> searches = {"m\xFCller",
                                               "M\xDC*",
                                               "mu*",
                                               "mue*",
                                               "\xDC*",
                                               "u*",
                                               "uber",
                                               "\xE4rger",
                                               "a*",
                                               "z*",
                                               "zz*",
                                               "stra*",
                                               "strasse",
                                               "stra\xDF"
                                               "e",
                                               "*",
                                               "und"};
    for (const std::string& search : searches)
        EXPECT_EQ(Index(TextNameField, search), Scan(TextNameField, search)) << search;
}

TEST_F(TextIndexTest, APostThatFailsOnAMissingWordKeyTakesItsWordsBack) {
    // Exclusive: the table keeps a failed post's cache changes, and the post's undo alone
    // takes them back.
    Cursor.reset();
    Cursor = OpenCursor("Texts", true);
    const int32_t r1 = Append("alpha beta");
    const int32_t r2 = Append("alpha");
    // Damage: the key of "beta" goes missing.
    uint8_t key[WordKeySize];
    BuildWordKey(TextNameField, "BETA", GetRecordAutoIncOf(r1), key);
    Cursor->SelectIndexSlot(FullTextIndexSlot);
    Cursor->DeleteExistingKey(key);
    Cursor->SelectIndexSlot(PrimaryIndexSlot);

    auto buffer = ReadRecord(*Cursor, r1);
    EXPECT_EQ(Raise([&] { Cursor->DeleteRecord(buffer.data(), true); }).Code, QUARNE_INDEXCORRUPT);
    // The record stays, with the key of "alpha" it had before the delete began.
    ExpectFound(TextNameField, "alpha", {r1, r2});
    // "beta" stays in both texts, so its missing key is not looked for.
    SetName(r1, "gamma beta");
    ExpectFound(TextNameField, "alpha", {r2});
    ExpectFound(TextNameField, "gamma", {r1});
}

TEST_F(TextIndexTest, DefaultParametersWithoutAStoredChainAreTheDefaults) {
    // A table created without the cursor's parameters has no chain.
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.SetPrimary({1});
    CreateTable("Plain", layout);
    auto plain = OpenCursor("Plain");
    EXPECT_EQ(plain->GetTextIndexStopWords().Count(), 22);
    EXPECT_EQ(plain->GetTextIndexSpaceChars(), GetDefaultSpaceChars());
    EXPECT_EQ(plain->GetTextIndexIncludeChars(), GetDefaultIncludeChars());
}

// A cursor whose requests and replies are lists of items.
class TItemCursor : public TDataCursor {
public:
    using TDataCursor::TDataCursor;
    void WriteRequestItem(const void* data, int32_t length) override {
        Items.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    }
    void ReadReplyItem(const uint8_t*& data, int32_t& length) override {
        if (Next >= Items.size()) RaiseError(QUARNE_REMOTECOMMLOST);
        const std::string& item = Items[Next++];
        data = reinterpret_cast<const uint8_t*>(item.data());
        length = static_cast<int32_t>(item.size());
    }
    std::vector<std::string> Items;
    size_t Next = 0;
};

TEST_F(TextIndexTest, RemoteFormTravelsItemByItem) {
    TItemCursor cursor(Directory);
    platform::TStringList words;
    words.Add("THE");
    words.Add("FOO");
    TTextCharSet include{};
    CharSetInclude(include, 'x');
    CharSetInclude(include, 'a');
    cursor.WriteTextIndexParamsToRequest(&words, GetDefaultSpaceChars(), include);
    ASSERT_EQ(cursor.Items.size(), 5u);
    EXPECT_EQ(cursor.Items[0], std::string("\x02\0\0\0", 4));
    EXPECT_EQ(cursor.Items[1], "THE");
    EXPECT_EQ(cursor.Items[3], CharSetToString(GetDefaultSpaceChars()));
    EXPECT_EQ(cursor.Items[4], "ax");

    cursor.ReadTextIndexParamsFromReply();
    const TLanguageStringList& back = cursor.GetTextIndexStopWords();
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Strings(0), "FOO");  // kept sorted
    EXPECT_EQ(cursor.GetTextIndexSpaceChars(), GetDefaultSpaceChars());
    EXPECT_EQ(cursor.GetTextIndexIncludeChars(), include);

    cursor.Items.clear();
    cursor.WriteTextIndexParamsToRequest(nullptr, {}, {});
    EXPECT_EQ(cursor.Items, (std::vector<std::string>{std::string("\xFF\xFF\xFF\xFF", 4), "", ""}));

    cursor.Items = {"abc"};
    cursor.Next = 0;
    EXPECT_EQ(Raise([&] { cursor.ReadTextIndexParamsFromReply(); }).Code, QUARNE_REMOTEUNKNOWN);
}

class TextParamsTest : public TextIndexTest {
protected:
    static std::vector<std::string> Items(const platform::TStringList& list) {
        std::vector<std::string> items;
        for (int i = 0; i < list.Count(); ++i)
            items.push_back(list.Strings(i));
        return items;
    }
};

TEST_F(TextParamsTest, CreatedParametersAreStoredAcrossPagesAndReadBack) {
    TTextIndexParams params;
    params.HasStopWords = true;
    // About 12,000 bytes of stop words: the stream spans several pages of the chain.
    for (int i = 0; i < 500; ++i)
        params.StopWords.push_back("noise" + std::to_string(i) + "xxxxxxxxxx");
    params.StopWords.push_back("NOISE0xxxxxxxxxx");  // a duplicate, ignoring case
    CharSetInclude(params.IncludeChars, '#');
    CharSetInclude(params.IncludeChars, 'a');
    // The space set is left empty: the default one.
    CreateTextTable("Custom", params);
    auto cursor = OpenCursor("Custom");
    const auto words = Items(cursor->GetTextIndexStopWords());
    EXPECT_EQ(words.size(), 500u);
    EXPECT_EQ(cursor->GetTextIndexSpaceChars(), GetDefaultSpaceChars());
    TTextCharSet include{};
    CharSetInclude(include, '#');
    CharSetInclude(include, 'a');
    EXPECT_EQ(cursor->GetTextIndexIncludeChars(), include);
    // The table's own parameters split its words.
    EXPECT_TRUE(cursor->TextSearch("a#a", "b a#a"));
    EXPECT_TRUE(cursor->IsTextStopWord("NOISE7XXXXXXXXXX"));

    // Changed parameters are written back at close, over the same chain.
    platform::TStringList fewer;
    fewer.Add("only");
    cursor->SetTextIndexParams(&fewer, {}, {});
    cursor->Close(false);
    cursor->Open();
    EXPECT_EQ(Items(cursor->GetTextIndexStopWords()), std::vector<std::string>{"only"});
    EXPECT_EQ(cursor->GetTextIndexIncludeChars(), GetDefaultIncludeChars());
    cursor->SetTextIndexParams(nullptr, {}, {});
    cursor->Close(false);
    cursor->Open();
    EXPECT_EQ(cursor->GetTextIndexStopWords().Count(), 0);
    EXPECT_TRUE(cursor->TextSearch("the", "the"));
    EXPECT_FALSE(cursor->TextSearch("the", "fox"));
}

TEST_F(TextParamsTest, ParametersAreStoredAtCloseAfterAnotherProgramsChange) {
    platform::TStringList only;
    only.Add("only");
    Cursor->SetTextIndexParams(&only, {}, {});
    TChildProcess peer("cursor_peer", {Dir.Path() + "/", "Texts"});
    for (const char* command : {"open", "append x", "close"}) {
        peer.Send(command);
        ASSERT_EQ(peer.Expect(), "ok") << command;
    }
    Cursor->Close(false);
    Cursor->Open();
    EXPECT_EQ(Items(Cursor->GetTextIndexStopWords()), std::vector<std::string>{"only"});
    EXPECT_EQ(Cursor->GetTableRecordCount(), 1);
}

TEST_F(TextParamsTest, ADamagedChainRaisesIndexCorrupt) {
    Cursor.reset();
    // The first page of the chain stops being a raw page.
    {
        auto cursor = OpenCursor("Texts", true);
        TDataTable& table = *cursor->GetTable();
        const int32_t first = table.GetIndexDescriptor(FullTextIndexSlot).DataChainPage;
        ASSERT_GT(first, 0);
        cursor->SelectIndexSlot(FullTextIndexSlot);
        TPage* page = nullptr;
        ASSERT_TRUE(cursor->GetPage(first, page));
        page->SetPageType(PageType::Leaf);
        cursor->ReleasePage(page);
        cursor->Close(false);
    }
    auto cursor = OpenCursor("Texts");
    EXPECT_EQ(Raise([&] { cursor->GetTextIndexStopWords(); }).Code, QUARNE_INDEXCORRUPT);
    // Nothing is stored over it at close, and the error stays.
    cursor->Close(false);
    cursor->Open();
    EXPECT_EQ(Raise([&] { cursor->TextSearch("a", "a"); }).Code, QUARNE_INDEXCORRUPT);
}


// ---- The parameters and the words through maintenance and restructure ----

class TextMaintenanceTest : public TextParamsTest {
protected:
    // "Custom": stop word "red" only, the default sets; three records.
    void SetUp() override {
        TextParamsTest::SetUp();
        Cursor.reset();
        TTextIndexParams params;
        params.HasStopWords = true;
        params.StopWords = {"red"};
        CreateTextTable("Custom", params);
        Cursor = OpenCursor("Custom", true);
        R1 = Append("red green", "blue moon");
        R2 = Append("green tea", "");
        R3 = Append("green tea", "moon river");
        Cursor.reset();
    }
    // Restructures Custom; the restructure progress events are returned.
    std::vector<uint16_t> Restructure(TTableLayout layout, const TTextIndexParams& params,
                                      maintenance::TDataLostLog* log = nullptr) {
        maintenance::TProgressLog progress;
        TDataCursor cursor(Directory);
        cursor.SetTableName("Custom");
        cursor.SetExclusive(true);
        progress.InstallRestructure(cursor);
        if (log != nullptr) log->Install(cursor);
        EXPECT_EQ(Raise([&] {
                      cursor.RestructureTable(layout.Info, layout.NoPrimaryIndex,
                                              layout.Indexes.data(), layout.SecondaryCount,
                                              layout.Fields.data(),
                                              static_cast<int>(layout.Fields.size()), params, -1,
                                              true);
                  }).Code,
                  0);
        return progress.Percents;
    }
    static TTextIndexParams StopWordsOnly(std::vector<std::string> words) {
        TTextIndexParams params;
        params.HasStopWords = true;
        params.StopWords = std::move(words);
        return params;
    }
    static TTableLayout Wider() {
        TTableLayout layout = TextLayout();
        layout.AddField("EXTRA", FieldType::String, 10);
        return layout;
    }
    std::vector<std::string> StopWordsNow() {
        Cursor = OpenCursor("Custom");
        return Items(Cursor->GetTextIndexStopWords());
    }
    int32_t R1 = 0, R2 = 0, R3 = 0;
};

TEST_F(TextMaintenanceTest, ARestructureKeepsTheTablesParametersUnlessGivenNewOnes) {
    // A copy without parameters keeps the table's own, not the defaults.
    Restructure(Wider(), {});
    EXPECT_EQ(StopWordsNow(), std::vector<std::string>{"red"});
    ExpectFound(TextNameField, "green", {R1, R2, R3});
    ExpectFound(TextNameField, "the", {});  // no stop word here
    ExpectFound(TextNameField, "red", {R1, R2, R3});
    Cursor.reset();

    // New stop words re-index the words in place, with the new words.
    EXPECT_FALSE(Restructure(Wider(), StopWordsOnly({"green", "tea"})).empty());
    EXPECT_EQ(StopWordsNow(), (std::vector<std::string>{"green", "tea"}));
    ExpectFound(TextNameField, "red", {R1});
    ExpectFound(TextNameField, "green", {R1, R2, R3});
    ExpectFound(TextNotesField, "moon", {R1, R3});
    Cursor.reset();

    // The same ones, ignoring case and order, change nothing: no re-index.
    EXPECT_TRUE(Restructure(Wider(), StopWordsOnly({"TEA", "Green"})).empty());
    EXPECT_EQ(StopWordsNow(), (std::vector<std::string>{"green", "tea"}));
    Cursor.reset();

    // A new include set alone re-indexes too: "-" joins words now.
    TTextIndexParams joined;
    joined.IncludeChars = GetDefaultIncludeChars();
    CharSetInclude(joined.IncludeChars, '-');
    TTextCharSet spaces = GetDefaultSpaceChars();
    spaces[static_cast<size_t>('-' / 8)] &= static_cast<uint8_t>(~(1u << ('-' % 8)));
    joined.SpaceChars = spaces;
    EXPECT_FALSE(Restructure(Wider(), joined).empty());
    Cursor = OpenCursor("Custom", true);
    EXPECT_EQ(Items(Cursor->GetTextIndexStopWords()), (std::vector<std::string>{"green", "tea"}));
    const int32_t r4 = Append("blue-moon");
    ExpectFound(TextNameField, "blue-moon", {r4});
    ExpectFound(TextNameField, "moon", {});
}

TEST_F(TextMaintenanceTest, ACopyThatRenumbersTheFieldsRenumbersTheTextIndex) {
    // TITLE moves to the front: NAME and NOTES become fields 3 and 4.
    TTableLayout layout = TextLayout();
    std::rotate(layout.Fields.begin(), layout.Fields.begin() + 3, layout.Fields.end());
    Restructure(layout, {});
    Cursor = OpenCursor("Custom");
    EXPECT_EQ(Cursor->GetFieldNumberByName("NAME"), 3);
    EXPECT_FALSE(Cursor->IsTextIndexField(2));
    EXPECT_TRUE(Cursor->IsTextIndexField(3));
    EXPECT_TRUE(Cursor->IsTextIndexField(4));
    EXPECT_EQ(Index(3, "tea"), (std::set<int32_t>{R2, R3}));
    EXPECT_EQ(Index(4, "moon"), (std::set<int32_t>{R1, R3}));
    EXPECT_EQ(Index(4, "tea"), (std::set<int32_t>{}));
    EXPECT_EQ(Items(Cursor->GetTextIndexStopWords()), std::vector<std::string>{"red"});
}

TEST_F(TextMaintenanceTest, AReindexCancelledKeepsTheOldParametersAndLetGoTakesTheNew) {
    const auto before = maintenance::TableBytes(Dir.File("Custom"));
    // New stop words and a unique index over the duplicate names; the handler cancels.
    TTableLayout layout = TextLayout();
    layout.AddIndex("UniqueName", {TextNameField}, true);
    maintenance::TDataLostLog log;
    log.Continue = false;
    Restructure(layout, StopWordsOnly({"moon"}), &log);
    EXPECT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(maintenance::TableBytes(Dir.File("Custom")), before);
    EXPECT_EQ(StopWordsNow(), std::vector<std::string>{"red"});
    ExpectFound(TextNotesField, "moon", {R1, R3});
    Cursor.reset();

    // Let go, the refused duplicate goes with its words; the new stop words count.
    log.Continue = true;
    log.Events.clear();
    Restructure(layout, StopWordsOnly({"moon"}), &log);
    EXPECT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(StopWordsNow(), std::vector<std::string>{"moon"});
    EXPECT_EQ(Cursor->GetTableRecordCount(), 2);
    ExpectFound(TextNotesField, "river", {});
    ExpectFound(TextNameField, "tea", {R2});
    ExpectFound(TextNotesField, "blue", {R1});
}

TEST_F(TextMaintenanceTest, EmptyingKeepsTheParameters) {
    Cursor = OpenCursor("Custom", true);
    Cursor->EmptyTable();
    // Stored again at once, not only at the close.
    EXPECT_GT(Cursor->GetTable()->GetIndexDescriptor(FullTextIndexSlot).DataChainPage, 0);
    const int32_t r = Append("red fox");
    ExpectFound(TextNameField, "fox", {r});
    Cursor.reset();
    EXPECT_EQ(StopWordsNow(), std::vector<std::string>{"red"});
    ExpectFound(TextNameField, "fox", {r});
}

// A result table sorted in place renumbers its records and their identities: the words
// follow them.
TEST_F(TextMaintenanceTest, SortingAResultTableKeepsItsWordsWithTheirRecords) {
    TTableLayout layout = TextLayout();
    layout.SetPrimary({});
    layout.NoPrimaryIndex = true;
    {
        TDataCursor creator(Directory);
        creator.SetTableName("Result");
        creator.SetExclusive(true);
        creator.CreateTable(layout.Info, true, layout.Indexes.data(), 0, layout.Fields.data(),
                            static_cast<int>(layout.Fields.size()), {}, false);
    }
    Cursor = OpenCursor("Result", true);
    Append("b tea", "blue");
    Append("a moon", "");
    Append("c tea", "river blue");
    TSortRequest request;
    request.SortFields.push_back(Cursor->GetTableFieldDescriptorAt(TextNameField));
    ASSERT_EQ(Cursor->SortRecords(request).Count, 3);
    ExpectFound(TextNameField, "tea", {2, 3});
    ExpectFound(TextNameField, "moon", {1});
    ExpectFound(TextNotesField, "river", {3});
    // A record changed after the sort finds its own keys.
    SetName(1, "a cup");
    ExpectFound(TextNameField, "moon", {});
    ExpectFound(TextNameField, "cup", {1});
}

// The words a build from the stored records gives (a re-index, the recovery at open) are
// exactly those the appends gave.
TEST_F(TextMaintenanceTest, RebuiltWordsAreTheWordsOfTheAppends) {
    const std::vector<std::pair<int, std::string>> searches = {
        {TextNameField, "green"}, {TextNameField, "tea"},     {TextNameField, "fox"},
        {TextNameField, "gr*"},   {TextNotesField, "moon"},   {TextNotesField, "river"},
        {TextNotesField, "blue"}, {TextNotesField, "green"},  {TextNameField, "moon"},
    };
    auto found = [&] {
        std::vector<std::set<int32_t>> sets;
        for (const auto& [field, word] : searches)
            sets.push_back(Index(field, word));
        return sets;
    };
    Cursor = OpenCursor("Custom");
    const auto appended = found();
    EXPECT_EQ(appended[0], (std::set<int32_t>{R1, R2, R3}));
    Cursor.reset();

    // A re-index: TITLE joins the text index, the other fields keep their words.
    TTableLayout layout = TextLayout();
    layout.Indexes[FullTextIndexSlot].FieldNumbers[2] = TextTitleField;
    EXPECT_FALSE(Restructure(layout, {}).empty());
    Cursor = OpenCursor("Custom", true);
    EXPECT_EQ(found(), appended);
    const int32_t r4 = Append("", "", "title words");
    EXPECT_EQ(Index(TextTitleField, "words"), (std::set<int32_t>{r4}));
    Cursor.reset();

    // An append cut short: the data and BLOB headers as they were before it.
    const std::string data = Dir.File("Custom.DAT"), blob = Dir.File("Custom.BLB");
    auto head = [](const std::string& name, size_t size) {
        std::vector<uint8_t> bytes = maintenance::FileBytes(name);
        bytes.resize(size);
        return bytes;
    };
    const auto dataHeader = head(data, DataHeaderSize);
    const auto blobHeader = head(blob, BlobFileHeaderSize);
    const auto blobSize = std::filesystem::file_size(blob);
    Cursor = OpenCursor("Custom");
    Append("cut short", std::string(500, 'x'));
    Cursor.reset();
    ASSERT_GT(std::filesystem::file_size(blob), blobSize);
    for (const auto& [name, bytes] : {std::pair{data, dataHeader}, std::pair{blob, blobHeader}}) {
        std::fstream file(name, std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    Cursor = OpenCursor("Custom", true);
    EXPECT_EQ(Cursor->GetTableRecordCount(), 4);
    EXPECT_EQ(found(), appended);
    EXPECT_EQ(Items(Cursor->GetTextIndexStopWords()), std::vector<std::string>{"red"});
    // The BLOB blocks of the cut record went with it; the others still read.
    EXPECT_EQ(std::filesystem::file_size(blob), blobSize);
    auto buffer = ReadRecord(*Cursor, R3);
    EXPECT_EQ(FieldText(buffer, TextNotesField), "moon river");
    const int32_t r5 = Append("after", "the cut");
    ExpectFound(TextNotesField, "cut", {r5});
}

}  // namespace
}  // namespace quarne::test::editing
