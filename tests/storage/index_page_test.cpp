// Index pages on their own: capacities, the byte layouts of every key compression, the
// searches and their running key counts, the linear walks over a view bitmap, splitting a
// compressed leaf by bytes, and damaged page images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/byte_runs.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/index_path.h"
#include "engine/storage/key_layout.h"
#include "engine/storage/records_bitmap.h"
#include "tests/storage/file_test_support.h"

namespace quarne {
namespace {

using test::RaisedCode;
using Bytes = std::vector<uint8_t>;

// Plain byte comparison (a key layout without fields) and a path at the root: enough for a
// page on its own.
class TByteCursor : public TIndexCursor {
public:
    bool ReadLockTable() override { return false; }
    // Matches the slot that the pages searched with this cursor are set up for, the second
    // argument of SetUp being 1 in those tests.
    uint8_t GetIndexSlot() const override { return 1; }
    TKeyLayout Keys;
    TIndexPath Path;
};

// The last parameter is inverted: by default NoSubtreeCount is 0, so interior pages built from the
// descriptor carry a subtree count beside each child reference.
TIndexDescriptor Descriptor(uint16_t keySize, uint8_t compression, bool unique,
                            bool noCounts = false) {
    TIndexDescriptor d;
    d.KeySize = keySize;
    d.KeyCompression = compression;
    d.Unique = unique ? 1 : 0;
    d.NoSubtreeCount = noCounts ? 1 : 0;
    return d;
}

// A page of the given type holding the keys with references 1, 2, ... (or refs).
void Fill(TPage& page, uint8_t type, const std::vector<Bytes>& keys,
          const std::vector<int32_t>& refs = {}, const std::vector<int32_t>& counts = {}) {
    // The type goes in before the first entry because the width of an entry depends on it: an
    // interior entry may have a subtree count, a leaf entry has none.
    page.SetPageType(type);
    for (size_t i = 0; i < keys.size(); ++i) {
        int32_t p = static_cast<int32_t>(i);
        // InsertEntryAt puts the key behind position p, 0 meaning the front, and moves p on to the
        // new entry. For i = 0, p goes in as 0 and comes back as 1, so the two setters below
        // address the entry just inserted.
        page.InsertEntryAt(keys[i].data(), p);
        page.SetEntryRef(p, refs.empty() ? static_cast<int32_t>(i + 1) : refs[i]);
        // An empty counts list means the setter is not called at all, which is what the leaf tests
        // want.
        if (!counts.empty()) page.SetSubtreeCount(p, counts[i]);
    }
}

Bytes Key1(uint8_t b) {
    return Bytes{b};
}

TEST(IndexPage, Capacities) {
    TPage page(nullptr);
    // An interior entry takes 5 key bytes, 4 for the child and 4 for the subtree count, so 4083 /
    // 13 gives 314. A leaf entry drops the count, and 4083 / 9 gives 453.
    page.SetUp(1, 31, Descriptor(5, 0, true));
    page.SetPageType(PageType::Interior);
    EXPECT_EQ(page.GetMaxKeys(), 314);
    page.SetPageType(PageType::Leaf);
    EXPECT_EQ(page.GetMaxKeys(), 453);
    // With NoSubtreeCount set, a root entry shrinks to the 9 bytes of a leaf entry, so both hold
    // 453.
    page.SetUp(1, 1, Descriptor(5, 0, true, true));
    page.SetPageType(PageType::Root);
    EXPECT_EQ(page.GetMaxKeys(), 453);  // no subtree counts
    // Slot 32 is the special case, slot 31 above still has counts. The descriptor allows counts
    // here, yet the page leaves them out, so an entry is 68 + 4 = 72 bytes and 56 fit.
    page.SetUp(1, 32, Descriptor(68, 3, false));
    EXPECT_FALSE(page.HasSubtreeCounts());  // the full-text index never carries them
    EXPECT_EQ(page.GetMaxKeys(), 4083 / 72);
    page.SetPageType(PageType::Leaf);
    EXPECT_EQ(page.GetMaxKeys(), 0);  // a compressed leaf is limited by bytes
    // SetUp checks the descriptor itself: a key size of 0, one past the largest accepted size of
    // 522, and a compression value above 3 are each refused with an error.
    EXPECT_EQ(RaisedCode([&] { page.SetUp(1, 1, Descriptor(0, 0, true)); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { page.SetUp(1, 1, Descriptor(523, 0, true)); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { page.SetUp(1, 1, Descriptor(8, 4, true)); }), QUARNE_INDEXCORRUPT);
}

// One expected layout. A packed entry is a leading count L (compression 1 and 3), a trailing count
// T (2 and 3), the key bytes left over, and the 4-byte little-endian record number. L counts the
// bytes shared with the previous key, T the zero bytes cut from the end.
struct TLayoutCase {
    const char* Name;
    uint8_t Compression;
    bool Unique;
    std::vector<Bytes> Keys;
    Bytes Entries;  // the packed entries from offset 13
    // The L and T expected for each of the three entries, 0 where the compression doesn't store
    // that count. The plain case isn't checked against them.
    std::vector<int> Leading, Trailing;
};

// Three 8-byte keys with records 7, 8, 9 on a leaf linked 5 <-> this <-> 6.
std::vector<TLayoutCase> LayoutCases() {
    // Neighbours share 3 and then 4 leading bytes, and the keys end in 4, 4 and 3 zeros. The
    // shared run and the zero tail therefore differ between entries, so a mix-up of the two counts
    // shows.
    const std::vector<Bytes> unique = {{0x41, 0x42, 0x43, 0x44, 0, 0, 0, 0},
                                       {0x41, 0x42, 0x43, 0x45, 0, 0, 0, 0},
                                       {0x41, 0x42, 0x43, 0x45, 0x46, 0, 0, 0}};
    // Non-unique: 4 key bytes and the 4 record-id bytes.
    const std::vector<Bytes> withId = {{0x41, 0x42, 0, 0, 0, 0, 0, 1},
                                       {0x41, 0x42, 0, 0, 0, 0, 0, 2},
                                       {0x41, 0x43, 0, 0, 0, 0, 0, 3}};
    // Under "Both" the third key has L 4 and T 3, which leaves 8 - 4 - 3 = 1 byte, 0x46, and an
    // entry of 2 + 1 + 4 = 7 bytes. With a record id the zeros are counted in front of the id,
    // which is stored whole: the third key of "BothBeforeId" has L 1, T 2, then 0x43 and the four
    // id bytes.
    return {
        {"Plain",
         0,
         true,
         unique,
         {0x41, 0x42, 0x43, 0x44, 0,    0, 0, 0, 7, 0, 0, 0,
          0x41, 0x42, 0x43, 0x45, 0,    0, 0, 0, 8, 0, 0, 0,
          0x41, 0x42, 0x43, 0x45, 0x46, 0, 0, 0, 9, 0, 0, 0},
         {0, 0, 0},
         {0, 0, 0}},
        {"Leading",
         1,
         true,
         unique,
         {0, 0x41, 0x42, 0x43, 0x44, 0, 0, 0, 0, 7, 0, 0, 0,  // L 0: the whole key
          3, 0x45, 0,    0,    0,    0, 8, 0, 0, 0,           // L 3
          4, 0x46, 0,    0,    0,    9, 0, 0, 0},             // L 4
         {0, 3, 4},
         {0, 0, 0}},
        {"Trailing",
         2,
         true,
         unique,
         {4, 0x41, 0x42, 0x43, 0x44, 7,    0,    0,    0,    4,    0x41, 0x42, 0x43, 0x45,
          8, 0,    0,    0,    3,    0x41, 0x42, 0x43, 0x45, 0x46, 9,    0,    0,    0},
         {0, 0, 0},
         {4, 4, 3}},
        {"Both",
         3,
         true,
         unique,
         {0, 4, 0x41, 0x42, 0x43, 0x44, 7, 0, 0, 0, 3, 4, 0x45, 8, 0, 0, 0, 4, 3, 0x46, 9, 0, 0, 0},
         {0, 3, 4},
         {4, 4, 3}},
        {"TrailingBeforeId",
         2,
         false,
         withId,
         {2, 0x41, 0x42, 0, 0, 0, 1,    7,    0, 0, 0, 2, 0x41, 0x42, 0, 0, 0,
          2, 8,    0,    0, 0, 2, 0x41, 0x43, 0, 0, 0, 3, 9,    0,    0, 0},
         {0, 0, 0},
         {2, 2, 2}},
        {"BothBeforeId",
         3,
         false,
         withId,
         {0, 2, 0x41, 0x42, 0, 0, 0, 1, 7, 0, 0, 0,  // T within the 4 key bytes
          7, 0, 2,    8,    0, 0, 0,                 // under 5 bytes after L: T 0
          1, 2, 0x43, 0,    0, 0, 3, 9, 0, 0, 0},
         {0, 7, 1},
         {2, 0, 2}},
    };
}

TEST(IndexPage, LayoutOfEveryCompression) {
    for (const TLayoutCase& c : LayoutCases()) {
        SCOPED_TRACE(c.Name);
        TPage page(nullptr);
        page.SetUp(9, 1, Descriptor(8, c.Compression, c.Unique));
        Fill(page, PageType::Leaf, c.Keys, {7, 8, 9});
        page.SetPriorPage(5);
        page.SetNextPage(6);
        // A plain page reports a packed size of 0, since its used bytes follow from the count and
        // the entry width. Compressed leaves need the real sum, for instance 13 + 10 + 9 = 32 for
        // "Leading".
        const int32_t packed = c.Compression == 0 ? 0 : static_cast<int32_t>(c.Entries.size());
        EXPECT_EQ(page.GetPackedSize(), packed);
        for (int i = 0; i < 3; ++i) {
            if (c.Compression == 0) break;
            EXPECT_EQ(page.GetEntryLeading(i + 1), c.Leading[i]) << "entry " << i + 1;
            EXPECT_EQ(page.GetEntryTrailing(i + 1), c.Trailing[i]) << "entry " << i + 1;
        }
        // The buffer starts out as 0xEE so that the zero check further down proves WriteToBuffer
        // clears the unused tail and doesn't just leave it alone.
        Bytes image(IndexPageSize, 0xEE);
        page.WriteToBuffer(image.data());
        // Writing the page out resets its dirty flag, so code that wants to know whether a page
        // changed has to ask before writing.
        EXPECT_FALSE(page.IsDirty());
        // The header is 13 bytes: the type at 0, the entry count at 1, the prior page at 3, the
        // next page at 7 and the packed size at 11, all little-endian. Entries start at 13.
        EXPECT_EQ(image[0], PageType::Leaf);
        EXPECT_EQ(LoadU16LE(&image[1]), 3);
        EXPECT_EQ(LoadI32LE(&image[3]), 5);
        EXPECT_EQ(LoadI32LE(&image[7]), 6);
        EXPECT_EQ(LoadU16LE(&image[11]), packed);
        EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + c.Entries.size()), c.Entries);
        for (size_t i = 13 + c.Entries.size(); i < image.size(); ++i) {
            ASSERT_EQ(image[i], 0) << "byte " << i;
        }
        // The reading page needs the same key size, compression and uniqueness as the writer. The
        // image holds none of them, and with other values the same bytes would be cut into
        // different entries.
        TPage back(nullptr);
        back.SetUp(9, 1, Descriptor(8, c.Compression, c.Unique));
        back.ReadFromBuffer(image.data(), false);
        ASSERT_EQ(back.GetCount(), 3);
        EXPECT_EQ(back.GetPackedSize(), packed);
        for (int i = 0; i < 3; ++i) {
            // Keys come back at their full 8 bytes whatever the compression: the shared start is
            // taken from the previous entry and the cut zeros are filled in again.
            EXPECT_EQ(Bytes(back.GetEntryKey(i + 1), back.GetEntryKey(i + 1) + 8), c.Keys[i]);
            EXPECT_EQ(back.GetEntryRef(i + 1), 7 + i);
        }
        EXPECT_EQ(back.GetPriorPage(), 5);
        EXPECT_EQ(back.GetNextPage(), 6);
    }
}

TEST(IndexPage, InteriorLayoutWithAndWithoutCounts) {
    for (bool counts : {true, false}) {
        TPage page(nullptr);
        // Compression 3 is asked for on purpose. The root must store its keys whole all the same,
        // so the expected bytes below have neither L nor T.
        page.SetUp(3, 1, Descriptor(2, 3, true, !counts));
        // The counts 40 and 2 are handed over in both rounds. In the round without counts they
        // must leave no trace, neither in the image nor in the sums read back.
        Fill(page, PageType::Root, {{1, 2}, {1, 9}}, {11, 12}, {40, 2});
        EXPECT_EQ(page.GetPackedSize(), 0);  // compression is for leaves only
        Bytes image(IndexPageSize);
        page.WriteToBuffer(image.data());
        const Bytes expected =
            counts ? Bytes{1, 2, 11, 0, 0, 0, 40, 0, 0, 0, 1, 9, 12, 0, 0, 0, 2, 0, 0, 0}
                   : Bytes{1, 2, 11, 0, 0, 0, 1, 9, 12, 0, 0, 0};
        EXPECT_EQ(Bytes(image.begin() + 13, image.begin() + 13 + expected.size()), expected);
        EXPECT_EQ(image[13 + expected.size()], 0);
        TPage back(nullptr);
        back.SetUp(3, 1, Descriptor(2, 3, true, !counts));
        back.ReadFromBuffer(image.data(), false);
        // The key count of an interior page is the sum of its subtree counts, 40 + 2 = 42, and the
        // keys before entry 2 are those under entry 1. Without stored counts both answers are 0,
        // so a caller can't tell an empty subtree from an unknown one.
        EXPECT_EQ(back.GetKeyCount(), counts ? 42 : 0);
        EXPECT_EQ(back.GetKeysBefore(2), counts ? 40 : 0);
        EXPECT_EQ(back.GetEntryRef(2), 12);
    }
}

// Entries of an interior page with subtree counts 3, 5, 7, 9 and a leaf, over the
// one-byte keys 10, 20, 30, 40.
class IndexPageSearch : public testing::Test {
protected:
    void SetUp() override {
        // The three pages have the same one-byte key layout and differ in type and content, so a
        // probe can be put to a leaf and to an interior page with equal keys and the answers
        // compared.
        Leaf.SetUp(1, 1, Descriptor(1, 0, true));
        Fill(Leaf, PageType::Leaf, {Key1(10), Key1(20), Key1(30), Key1(40)});
        Interior.SetUp(2, 1, Descriptor(1, 0, true));
        // The counts add up to 0, 3, 8 and 15 keys before the four children. These are the running
        // values the tests below expect.
        Fill(Interior, PageType::Interior, {Key1(10), Key1(20), Key1(30), Key1(40)}, {5, 6, 7, 8},
             {3, 5, 7, 9});
        Empty.SetUp(3, 1, Descriptor(1, 0, true));
        Empty.SetPageType(PageType::Leaf);
    }
    TByteCursor Cursor;
    TPage Leaf{nullptr};
    TPage Interior{nullptr};
    TPage Empty{nullptr};
};

TEST_F(IndexPageSearch, BinarySearches) {
    struct TCase {
        uint8_t Key;
        // Positions are 1-based. The exception is InsertPos, which names the entry to insert
        // behind and is 0 for key 5, in front of the first. The other searches stay within 1 to 4:
        // key 5 gives 1 and key 45 gives 4, although neither is on the page.
        int32_t LeafExists, InsertPos, DeletePos, NextKey, PriorKey, InteriorPos;
        bool Found;
    };
    // Per key: the leaf positions of KeyExists, LocateInsertPos, LocateDeletePos,
    // LocateNextKey and LocatePriorKey, and the child an interior page descends to.
    const TCase cases[] = {
        {5, 1, 0, 1, 1, 1, 1, false}, {10, 1, 1, 1, 1, 1, 1, true},  {15, 1, 1, 1, 2, 1, 1, false},
        {20, 2, 2, 2, 2, 2, 2, true}, {25, 2, 2, 2, 3, 2, 2, false}, {35, 3, 3, 3, 4, 3, 3, false},
        {40, 4, 4, 4, 4, 4, 4, true}, {45, 4, 4, 4, 4, 4, 4, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Key));
        const uint8_t key[1] = {c.Key};
        int32_t position = -1, running = 0;
        EXPECT_EQ(Leaf.KeyExists(Cursor.Keys, key, position), c.Found);
        EXPECT_EQ(position, c.LeafExists);
        Leaf.LocateInsertPos(Cursor.Keys, key, position);
        EXPECT_EQ(position, c.InsertPos);
        Leaf.LocateDeletePos(Cursor.Keys, key, position);
        EXPECT_EQ(position, c.DeletePos);
        // The searches add to the running count and don't set it, so it has to be cleared before
        // each call whose result is compared with an absolute number.
        running = 0;
        Leaf.LocateNextKey(Cursor.Keys, running, key, position);
        EXPECT_EQ(position, c.NextKey);
        // On a leaf each entry in front of the position counts as one key. Key 25 moves on to
        // entry 3 and so has 2 keys before it.
        EXPECT_EQ(running, c.NextKey - 1);
        running = 0;
        // For a missing key the prior search stops on the nearest smaller entry: 25 gives entry 2,
        // where the next search gives 3. Below the first entry it stays on 1.
        Leaf.LocatePriorKey(Cursor.Keys, running, key, position);
        EXPECT_EQ(position, c.PriorKey);
        EXPECT_EQ(running, c.PriorKey - 1);
        // SearchKey: with after set a leaf lands on the first key after a missing one.
        running = 100;
        // Starting from 100 shows that the count is added to what the levels above have gathered.
        // For key 25 with after set, the position is 3 and the count 100 + 2 = 102.
        EXPECT_EQ(Leaf.SearchKey(Cursor.Keys, key, true, position, running), c.Found);
        EXPECT_EQ(position, c.Found ? c.DeletePos : c.NextKey);
        EXPECT_EQ(running, 100 + position - 1);
        EXPECT_EQ(Leaf.SearchKey(Cursor.Keys, key, false, position, running), c.Found);
        EXPECT_EQ(position, c.DeletePos);
        // Interior pages: the child holding the key, and the keys before it.
        const int32_t before[] = {0, 3, 8, 15};
        running = 0;
        // KeyExists is false on an interior page even for 10, 20 and 40, which are equal to
        // entries there. Its position is still the child to descend to.
        EXPECT_FALSE(Interior.KeyExists(Cursor.Keys, key, position));
        EXPECT_EQ(position, c.InteriorPos);
        // The next search must not move on to the following child here. Key 25 belongs under entry
        // 2, whose range runs from 20 up to 30, so the position stays 2 and the count is the 3
        // keys below entry 1.
        Interior.LocateNextKey(Cursor.Keys, running, key, position);
        EXPECT_EQ(position, c.InteriorPos);
        EXPECT_EQ(running, before[c.InteriorPos - 1]);
        running = 0;
        // SearchKey, unlike KeyExists, does report an equal key on an interior page, and after
        // makes no difference to the child chosen.
        EXPECT_EQ(Interior.SearchKey(Cursor.Keys, key, true, position, running), c.Found);
        EXPECT_EQ(position, c.InteriorPos);
        EXPECT_EQ(running, before[c.InteriorPos - 1]);
    }
}

TEST_F(IndexPageSearch, EmptyPages) {
    const uint8_t key[1] = {10};
    int32_t position = 0, running = 0;
    // An empty page counts as corrupt for the searches that have to name an existing entry, and
    // for the sequential count, so callers must deal with an empty page before asking.
    EXPECT_EQ(RaisedCode([&] { Empty.KeyExists(Cursor.Keys, key, position); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { Empty.LocateInsertPos(Cursor.Keys, key, position); }),
              QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { Empty.LocateDeletePos(Cursor.Keys, key, position); }),
              QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { Empty.SearchKey(Cursor.Keys, key, false, position, running); }),
              QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { Empty.CountSequentialRecords(5, 1, 1); }), QUARNE_INDEXCORRUPT);
    // Two calls accept an empty page: LocateNextKey answers position 1, which has no entry behind
    // it, and ScanToKey just returns false. After LocateNextKey a caller has to check the count
    // before using the position.
    Empty.LocateNextKey(Cursor.Keys, running, key, position);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(running, 0);
    EXPECT_FALSE(Empty.ScanToKey(Cursor.Keys, key, false, position, running, key));
    // The two getters treat a position outside the page differently: asking for the key raises an
    // error, asking for the reference quietly gives 0.
    EXPECT_EQ(RaisedCode([&] { Empty.GetEntryKey(1); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(Empty.GetEntryRef(1), 0);
}

TEST_F(IndexPageSearch, ScanToKey) {
    // Key1 is the key looked for and Key2 the end of the range, beyond which the scan stops.
    // Running starts at 0 and ends as the number of keys in front of the final position.
    struct TCase {
        uint8_t Key1, Key2;
        bool StopOnGreater;
        bool Result;
        int32_t Position, Running;
        bool Interior;
    };
    // The interior scan for 25 passes entries 1 and 2 and has counted 3 + 5 = 8 keys when it meets
    // 30. Stepping back to entry 2 takes its 5 off again and leaves 3. Searching for 5 stops on
    // entry 1, where there is nothing to step back over.
    const TCase cases[] = {
        {30, 255, false, true, 3, 2, false},   // equal on a leaf
        {30, 255, false, false, 3, 8, true},   // equal on an interior page: its child
        {25, 255, false, false, 2, 1, false},  // stops after it, steps back one
        {25, 255, true, false, 3, 2, false},   // stop-on-greater answers at once
        {25, 255, false, false, 2, 3, true},
        {50, 255, false, false, 4, 3, false},  // past the last entry
        {50, 25, false, false, 2, 1, false},   // the range end stops it first
        {5, 255, false, false, 1, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Key1) + "/" + std::to_string(c.Key2));
        const uint8_t key1[1] = {c.Key1};
        const uint8_t key2[1] = {c.Key2};
        TPage& page = c.Interior ? Interior : Leaf;
        int32_t position = 0, running = 0;
        EXPECT_EQ(page.ScanToKey(Cursor.Keys, key1, c.StopOnGreater, position, running, key2), c.Result);
        EXPECT_EQ(position, c.Position);
        EXPECT_EQ(running, c.Running);
    }
}

TEST_F(IndexPageSearch, FirstAndLastEntries) {
    int32_t running = 7, position = 0;
    // FirstEntry sets the running number to 1 whatever it was before, here 7. LastEntry adds to
    // it, which is why it is put back to 1 before each of the calls below.
    Interior.FirstEntry(running, position);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(position, 1);
    running = 1;
    Interior.LastEntry(running, position);
    EXPECT_EQ(position, 4);
    // The result is the number of the first key under the last child: 1 plus the 3 + 5 + 7 = 15
    // keys in front of it. On the leaf it is 1 + 3 = 4.
    EXPECT_EQ(running, 16);
    running = 1;
    Leaf.LastEntry(running, position);
    EXPECT_EQ(running, 4);
}

TEST(IndexPage, CountSequentialRecords) {
    TPage page(nullptr);
    page.SetUp(1, 1, Descriptor(1, 0, true));
    // Records 7, 8, 9 and 11, 12 form two runs with a gap at 10. The arguments are the most to
    // count, the direction (1 forward, 2 backward) and the entry to start from.
    Fill(page, PageType::Leaf, {Key1(1), Key1(2), Key1(3), Key1(4), Key1(5)}, {7, 8, 9, 11, 12});
    EXPECT_EQ(page.CountSequentialRecords(10, 1, 1), 3);
    EXPECT_EQ(page.CountSequentialRecords(2, 1, 1), 2);
    EXPECT_EQ(page.CountSequentialRecords(10, 1, 4), 2);
    // Walking back from entry 3 meets records 9, 8 and 7. From entry 5 it meets 12 and 11 and ends
    // at the gap.
    EXPECT_EQ(page.CountSequentialRecords(10, 2, 3), 3);
    EXPECT_EQ(page.CountSequentialRecords(10, 2, 5), 2);
    // A start beyond the last entry gives 0 as long as the page has entries. On an empty page the
    // same call raises an error.
    EXPECT_EQ(page.CountSequentialRecords(10, 1, 9), 0);
}

TEST(IndexPage, VisibleEntriesAndMarking) {
    TByteCursor cursor;
    TPage page(nullptr);
    page.SetUp(1, 1, Descriptor(1, 0, true));
    Fill(page, PageType::Leaf, {Key1(10), Key1(20), Key1(30), Key1(40), Key1(50)}, {1, 2, 3, 4, 5});
    TRecordsBitmap view;
    view.SetRecordCount(10);
    // Only record 4 is visible, and it belongs to entry 4 with key 40. Each walk below either ends
    // there or gives up on the way.
    view.Include(4);
    int32_t running = 0, position = 1;
    EXPECT_TRUE(page.SkipToVisibleForward(running, position, view));
    EXPECT_EQ(position, 4);
    // The running count moves with the position, up by one for each entry skipped forward and down
    // by one for each skipped backward, so it can go below 0 when it starts there.
    EXPECT_EQ(running, 3);
    position = 5;
    running = 0;
    EXPECT_TRUE(page.SkipToVisibleBackward(running, position, view));
    EXPECT_EQ(position, 4);
    EXPECT_EQ(running, -1);
    position = 5;
    EXPECT_FALSE(page.SkipToVisibleForward(running, position, view));
    // With nothing visible left the position stays on the last entry of the page and doesn't run
    // past it. The return value alone says that the entry isn't visible.
    EXPECT_EQ(position, 5);
    const uint8_t limit25[1] = {25}, limit45[1] = {45};
    position = 1;
    EXPECT_FALSE(page.SkipToVisibleForwardUntil(cursor.Keys, running, view, limit25, position));
    EXPECT_EQ(position, 3);  // the first invisible entry after the limit
    position = 1;
    EXPECT_TRUE(page.SkipToVisibleForwardUntil(cursor.Keys, running, view, limit45, position));
    EXPECT_EQ(position, 4);
    position = 5;
    // Key 40 lies below the limit of 45 and is still accepted, because a visible entry ends the
    // walk before the limit is looked at. Callers that need the limit kept must compare the key
    // themselves.
    EXPECT_TRUE(page.SkipToVisibleBackwardUntil(cursor.Keys, running, view, limit45, position));
    EXPECT_EQ(position, 4);
    const uint8_t limit55[1] = {55};
    position = 5;
    EXPECT_FALSE(page.SkipToVisibleBackwardUntil(cursor.Keys, running, view, limit55, position));
    EXPECT_EQ(position, 5);  // an invisible entry before the limit

    TRecordsBitmap marked;
    marked.SetRecordCount(10);
    position = 2;
    // Marking starts at entry 2 and sets record 2, whose key 20 is within the limit. Key 30 is
    // beyond it, so the call returns false with the position on that first unmarked entry.
    EXPECT_FALSE(page.MarkRecordsUpTo(cursor.Keys, limit25, position, marked));
    EXPECT_EQ(position, 3);
    EXPECT_EQ(marked.CountSet(), 1);
    EXPECT_TRUE(marked.IsSet(2));
    const uint8_t limit99[1] = {99};
    position = 3;
    // True means the page ended before the limit was reached, and the position is then one past
    // the last entry, 6 of 5. Records 3, 4 and 5 join the one already marked, since the bitmap is
    // added to and not cleared.
    EXPECT_TRUE(page.MarkRecordsUpTo(cursor.Keys, limit99, position, marked));
    EXPECT_EQ(position, 6);
    EXPECT_EQ(marked.CountSet(), 4);
}

TEST(IndexPage, EntryOperations) {
    TPage page(nullptr);
    page.SetUp(1, 1, Descriptor(1, 0, true));
    page.SetPageType(PageType::Leaf);
    int32_t p = 0;
    // The position goes in as the entry to insert behind and comes out as the new entry's own. The
    // steps build 20, then 10 20, then 10 20 30.
    page.InsertEntryAt(Key1(20).data(), p);
    EXPECT_EQ(p, 1);
    p = 0;
    page.InsertEntryAt(Key1(10).data(), p);
    EXPECT_EQ(p, 1);
    p = 2;
    page.InsertEntryAt(Key1(30).data(), p);
    EXPECT_EQ(p, 3);
    // A key taken from the page itself survives the buffer moving.
    p = 3;
    page.InsertEntryAt(page.GetEntryKey(3), p);
    EXPECT_EQ(page.GetEntryKey(4)[0], 30);
    EXPECT_EQ(page.GetEntryKey(1)[0], 10);
    EXPECT_EQ(page.GetEntryKey(2)[0], 20);
    p = 4;
    page.RemoveEntryAt(p);
    EXPECT_EQ(p, 3);  // past the end becomes the last
    p = 1;
    // After a removal in front the position stays at 1, which now names the entry that moved up. A
    // loop that removes entries must therefore not advance after each removal.
    page.RemoveEntryAt(p);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(page.GetCount(), 2);
    EXPECT_EQ(page.GetEntryKey(1)[0], 20);
    EXPECT_EQ(RaisedCode([&] {
                  // The page holds 2 entries at this point, so a position of 4 would leave a hole.
                  // Inserting accepts 0 for the front, while removing 0 is refused because no
                  // entry has that number.
                  int32_t bad = 4;
                  page.InsertEntryAt(Key1(1).data(), bad);
              }),
              QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] {
                  int32_t bad = 0;
                  page.RemoveEntryAt(bad);
              }),
              QUARNE_INDEXCORRUPT);
    // A leaf entry stands for one key, so its subtree count reads as 1 although nothing is stored
    // for it.
    EXPECT_EQ(page.GetSubtreeCount(1), 1);
}

// A 522-byte key of which the first `distinct` bytes follow from v and the rest are zero.
Bytes LongKey(int v, int distinct) {
    Bytes key(522, 0);
    for (int i = 0; i < distinct; ++i)
        key[i] = static_cast<uint8_t>(1 + (v * 7 + i * 3) % 250);
    // The first byte is v itself, so keys with growing v are in ascending order and two with
    // different v share no leading byte. The other distinct bytes lie between 1 and 250, so no
    // zero tail can start among them.
    key[0] = static_cast<uint8_t>(v);
    return key;
}

// Split by count, then evened out by bytes: one half holds long incompressible keys,
// the other keys that pack into 20 bytes.
TEST(IndexPage, CompressedSplitStaysWithinThePage) {
    TByteCursor cursor;
    for (bool bigFirst : {true, false}) {
        SCOPED_TRACE(bigFirst ? "big keys first" : "big keys last");
        TPage page(nullptr), other(nullptr);
        // Compression 3 with the largest key size makes the two kinds of entry differ most. A long
        // key takes 2 + 522 + 4 = 528 bytes, a small one behind another small one 2 + 14 + 4 = 20.
        page.SetUp(1, 1, Descriptor(522, 3, true));
        other.SetUp(2, 1, Descriptor(522, 3, true));
        std::vector<Bytes> keys;
        for (int i = 0; i < 16; ++i) {
            const bool big = (i < 8) == bigFirst;
            // Small keys share 254 bytes with their neighbour and end in 254 zeros.
            keys.push_back(big ? LongKey(i * 2 + 2, 522) : LongKey(bigFirst ? 100 : 1, 258));
            if (!big) keys.back()[256] = static_cast<uint8_t>(i + 1);
        }
        Fill(page, PageType::RootLeaf, keys);
        // Eight long keys alone need 8 * 528 = 4224 bytes, more than the 4083 of a page. A split
        // into 8 and 8 would leave one half too large, so at least one long key has to move over.
        ASSERT_TRUE(page.IsOverfull());
        page.Split(cursor, cursor.Path, other);
        EXPECT_LE(page.GetPackedSize(), IndexPageDataSize);
        EXPECT_LE(other.GetPackedSize(), IndexPageDataSize);
        EXPECT_EQ(page.GetCount() + other.GetCount(), 16);
        EXPECT_NE(page.GetCount(), 8);  // moved by bytes, not by count
        // The page was a root leaf, and neither half may stay one after the split, as both now
        // need a parent. The two are linked to each other as neighbours.
        EXPECT_EQ(page.GetPageType(), PageType::Leaf);
        EXPECT_EQ(other.GetPageType(), PageType::Leaf);
        EXPECT_EQ(page.GetNextPage(), 2);
        EXPECT_EQ(other.GetPriorPage(), 1);
        for (int i = 0; i < 16; ++i) {
            const TPage& holder = i < page.GetCount() ? page : other;
            // Entries are numbered from 1 on each page, so the first key on the second page is the
            // one at index page.GetCount(). The loop shows that no key was lost, doubled or
            // reordered by the move.
            const int32_t at = i < page.GetCount() ? i + 1 : i + 1 - page.GetCount();
            EXPECT_EQ(std::memcmp(holder.GetEntryKey(at), keys[i].data(), 522), 0) << i;
        }
        Bytes image(IndexPageSize);
        // WriteToBuffer raises an error for an overfull page, so getting through both writes
        // confirms the sizes checked above.
        page.WriteToBuffer(image.data());
        other.WriteToBuffer(image.data());
    }
}

TEST(IndexPage, OverfullCompressedLeafIsNotWritten) {
    TPage page(nullptr);
    page.SetUp(1, 1, Descriptor(522, 1, true));
    std::vector<Bytes> keys;
    for (int i = 0; i < 8; ++i)
        keys.push_back(LongKey(i + 1, 522));
    Fill(page, PageType::Leaf, keys);
    EXPECT_GT(page.GetPackedSize(), IndexPageDataSize);
    Bytes image(IndexPageSize);
    EXPECT_EQ(RaisedCode([&] { page.WriteToBuffer(image.data()); }), QUARNE_INDEXCORRUPT);
}

// Damaged images of a valid page: each ends in 8965.
TEST(IndexPage, DamagedImages) {
    struct TDamage {
        const char* Name;
        uint8_t Compression;
        uint8_t Type;
        // A plain function pointer is enough because the damages below capture nothing. Each one
        // changes a single field of the image.
        void (*Apply)(Bytes&);
    };
    // Offsets are for 8-byte keys: the first reference of a plain page is at 13 + 8 and its
    // subtree count at 13 + 12. Under compression 1 the first entry takes 1 + 8 + 4 = 13 bytes, so
    // 13 + 13 is the L of the second. A count of 500 is beyond the 4083 / 12 = 340 entries that
    // fit.
    const TDamage damages[] = {
        {"type 5", 0, PageType::Leaf, [](Bytes& b) { b[0] = 5; }},
        {"count beyond the page", 0, PageType::Leaf, [](Bytes& b) { StoreU16LE(&b[1], 500); }},
        {"packed size on a plain page", 0, PageType::Leaf, [](Bytes& b) { StoreU16LE(&b[11], 4); }},
        {"negative link", 0, PageType::Leaf, [](Bytes& b) { StoreI32LE(&b[3], -1); }},
        {"record 0", 0, PageType::Leaf, [](Bytes& b) { StoreI32LE(&b[13 + 8], 0); }},
        {"child 0", 0, PageType::Interior, [](Bytes& b) { StoreI32LE(&b[13 + 8], 0); }},
        {"child is the page", 0, PageType::Interior, [](Bytes& b) { StoreI32LE(&b[13 + 8], 9); }},
        {"negative subtree count", 0, PageType::Interior,
         [](Bytes& b) { StoreI32LE(&b[13 + 12], -5); }},
        {"packed size beyond 4083", 1, PageType::Leaf, [](Bytes& b) { StoreU16LE(&b[11], 4084); }},
        {"packed size short", 1, PageType::Leaf,
         [](Bytes& b) { StoreU16LE(&b[11], LoadU16LE(&b[11]) - 1); }},
        {"packed size long", 1, PageType::Leaf,
         [](Bytes& b) { StoreU16LE(&b[11], LoadU16LE(&b[11]) + 1); }},
        {"L on the first entry", 1, PageType::Leaf, [](Bytes& b) { b[13] = 1; }},
        {"L beyond the key", 1, PageType::Leaf, [](Bytes& b) { b[13 + 13] = 9; }},
        {"T beyond the key", 2, PageType::Leaf, [](Bytes& b) { b[13] = 200; }},
        {"T 255", 3, PageType::Leaf, [](Bytes& b) { b[14] = 255; }},
        {"count beyond the bytes", 3, PageType::Leaf, [](Bytes& b) { StoreU16LE(&b[1], 4); }},
    };
    for (const TDamage& d : damages) {
        SCOPED_TRACE(d.Name);
        TPage page(nullptr);
        // The page number 9 matters to the case "child is the page", which stores 9 as a child.
        // The sound references 2, 3 and 4 stay clear of it.
        page.SetUp(9, 1, Descriptor(8, d.Compression, true));
        Fill(page, d.Type, LayoutCases()[1].Keys, {2, 3, 4}, {});
        if (d.Type == PageType::Interior) {
            for (int i = 1; i <= 3; ++i)
                page.SetSubtreeCount(i, 10);
        }
        Bytes image(IndexPageSize);
        page.WriteToBuffer(image.data());
        TPage check(nullptr);
        check.SetUp(9, 1, Descriptor(8, d.Compression, true));
        Bytes copy = image;
        // Reading the undamaged image first proves that the setup is valid, so the error expected
        // next can only come from the one change.
        check.ReadFromBuffer(copy.data(), false);  // sound before the damage
        d.Apply(image);
        EXPECT_EQ(RaisedCode([&] { check.ReadFromBuffer(image.data(), false); }),
                  QUARNE_INDEXCORRUPT);
    }
}

// A leaf read from its image keeps its entries as stored; one built entry by entry holds
// them in the working layout. Both must answer every search and change alike.
struct TStoredLeafCase {
    const char* Name;
    uint16_t KeySize;
    bool Unique;
    std::vector<Bytes> Keys;
};

// Keys of the given size: a first byte from the list, a second for duplicates of it in
// order, and (not unique) the record-id suffix.
std::vector<Bytes> SizedKeys(uint16_t keySize, const std::vector<uint8_t>& firsts, bool withId) {
    std::vector<Bytes> keys;
    for (size_t i = 0; i < firsts.size(); ++i) {
        Bytes key(keySize, 0);
        key[0] = firsts[i];
        if (keySize > 5) key[1] = static_cast<uint8_t>(i % 7);
        // The record id is stored big-endian so that a plain byte comparison puts keys with an
        // equal front in the order of their ids.
        if (withId) StoreU32BE(key.data() + keySize - 4, static_cast<uint32_t>(i + 1));
        keys.push_back(key);
    }
    return keys;
}

std::vector<TStoredLeafCase> StoredLeafCases() {
    // The first bytes run from 2 to 251, and 453 entries share these 250 values, so many
    // neighbours have equal keys. Both kinds of page then have to pick the same one among equals.
    // 0 and 255 stay free for the probes outside the range.
    std::vector<uint8_t> full;  // a full leaf of 5-byte keys: 453 entries
    for (int i = 0; i < 453; ++i) full.push_back(static_cast<uint8_t>(2 + i * 250 / 453));
    return {
        {"one entry", 1, true, {Key1(40)}},
        {"1-byte keys", 1, true, {Key1(10), Key1(20), Key1(30), Key1(40), Key1(50)}},
        {"full page", 5, true, SizedKeys(5, full, false)},
        {"duplicates with ids", 12, false,
         SizedKeys(12, {10, 10, 10, 20, 20, 30, 30, 30, 30, 40}, true)},
        {"522-byte keys", 522, true, SizedKeys(522, {10, 20, 30, 40, 50, 60, 70}, false)},
    };
}

// Probe keys: each entry's own, one byte above and below it, and before the first and
// after the last.
std::vector<Bytes> ProbeKeys(const std::vector<Bytes>& keys) {
    std::vector<Bytes> probes;
    probes.push_back(Bytes(keys[0].size(), 0));
    // Has to stay at index 1: the scan in the search test takes probes[1] as a range end that no
    // key exceeds.
    probes.push_back(Bytes(keys[0].size(), 0xFF));
    for (const Bytes& key : keys) {
        probes.push_back(key);
        Bytes below = key, above = key;
        below[below.size() - 1] = static_cast<uint8_t>(below.back() - 1);
        above[above.size() - 1] = static_cast<uint8_t>(above.back() + 1);
        probes.push_back(below);
        probes.push_back(above);
    }
    return probes;
}

// The leaf built entry by entry and its image read back into a page of its own.
struct TLeafPair {
    // Built gets its entries one by one, Read gets them from the image Built has written. Both
    // have the same page number, slot and descriptor, so any difference between them comes from
    // how the entries are held.
    explicit TLeafPair(const TStoredLeafCase& c) {
        const TIndexDescriptor d = Descriptor(c.KeySize, 0, c.Unique);
        Built.SetUp(7, 1, d);
        std::vector<int32_t> refs;
        // Gives 100, 104, 103, 107, 106, 105 and so on: distinct but not ascending, so a reference
        // read from the wrong entry shows up. The largest on a full page is 554, well inside the
        // bitmaps of 2000 records.
        for (size_t i = 0; i < c.Keys.size(); ++i) refs.push_back(static_cast<int32_t>(100 + i * 3 % 5 + i));
        Fill(Built, PageType::Leaf, c.Keys, refs);
        Built.SetPriorPage(3);
        Built.SetNextPage(9);
        Image.resize(IndexPageSize);
        Built.WriteToBuffer(Image.data());
        Read.SetUp(7, 1, d);
        Read.ReadFromPlainImage(Image.data(), false);
    }
    TPage Built{nullptr};
    TPage Read{nullptr};
    Bytes Image;
};

// Everything a page tells of its entries, as one string to compare.
std::string Entries(const TPage& page) {
    std::string text = std::to_string(page.GetPageType()) + " " + std::to_string(page.GetCount()) +
                       " " + std::to_string(page.GetPriorPage()) + " " +
                       std::to_string(page.GetNextPage()) + ":";
    for (int32_t i = 1; i <= page.GetCount(); ++i) {
        const uint8_t* key = page.GetEntryKey(i);
        // Building the string from a pair of pointers keeps zero bytes in the key, where a plain C
        // string would end at the first one.
        text += " " + std::string(key, key + page.GetKeySize()) + "/" +
                std::to_string(page.GetEntryRef(i)) + "/" + std::to_string(page.GetSubtreeCount(i)) +
                "/" + std::to_string(page.GetEntryLeading(i)) + std::to_string(page.GetEntryTrailing(i));
    }
    return text;
}

Bytes ImageOf(TPage& page) {
    Bytes image(IndexPageSize);
    // The write resets the dirty flag, so the change test compares the flags before it calls this.
    page.WriteToBuffer(image.data());
    return image;
}

TEST(IndexPage, ALeafReadAsStoredAnswersEverySearchAsOneBuiltEntryByEntry) {
    TByteCursor cursor;
    for (const TStoredLeafCase& c : StoredLeafCases()) {
        SCOPED_TRACE(c.Name);
        TLeafPair pair(c);
        TPage* pages[2] = {&pair.Built, &pair.Read};
        ASSERT_EQ(Entries(pair.Read), Entries(pair.Built));
        EXPECT_EQ(ImageOf(pair.Read), pair.Image);
        TRecordsBitmap view;
        view.SetRecordCount(2000);
        // Entries 1, 4, 7 and so on are visible, so the walks below meet visible entries as well
        // as gaps of two.
        for (int32_t i = 1; i <= pair.Built.GetCount(); i += 3) view.Include(pair.Built.GetEntryRef(i));
        const std::vector<Bytes> probes = ProbeKeys(c.Keys);
        for (size_t k = 0; k < probes.size(); ++k) {
            SCOPED_TRACE(k);
            const uint8_t* key = probes[k].data();
            // All answers of one side go into one string, each with a letter for the call, @
            // before a position, + before a running count and # before the number of marked
            // records. A mismatch then shows the call that differs.
            std::string answers[2];
            for (int side = 0; side < 2; ++side) {
                TPage& page = *pages[side];
                std::string& a = answers[side];
                // Starting from 5 and not 0 tells a search that adds to the running count from one
                // that overwrites it.
                int32_t position = -1, running = 5;
                a += std::to_string(page.KeyExists(cursor.Keys, key, position)) + "@" + std::to_string(position);
                page.LocateInsertPos(cursor.Keys, key, position);
                a += " i" + std::to_string(position);
                page.LocateDeletePos(cursor.Keys, key, position);
                a += " d" + std::to_string(position);
                for (bool after : {false, true}) {
                    running = 5;
                    a += " s" + std::to_string(page.SearchKey(cursor.Keys, key, after, position, running)) +
                         "@" + std::to_string(position) + "+" + std::to_string(running);
                }
                running = 5;
                page.LocateNextKey(cursor.Keys, running, key, position);
                a += " n" + std::to_string(position) + "+" + std::to_string(running);
                running = 5;
                page.LocatePriorKey(cursor.Keys, running, key, position);
                a += " p" + std::to_string(position) + "+" + std::to_string(running);
                running = 5;
                a += " c" + std::to_string(page.ScanToKey(cursor.Keys, key, false, position, running,
                                                          probes[1].data())) +
                     "@" + std::to_string(position) + "+" + std::to_string(running);
                // From the probe's own entry (or the last) on: the visible and sequential runs.
                const int32_t from = std::clamp<int32_t>(static_cast<int32_t>(k / 3), 1, page.GetCount());
                running = 0;
                position = from;
                a += " v" + std::to_string(page.SkipToVisibleForwardUntil(cursor.Keys, running, view, key, position)) +
                     "@" + std::to_string(position);
                position = from;
                a += " b" + std::to_string(page.SkipToVisibleBackwardUntil(cursor.Keys, running, view, key, position)) +
                     "@" + std::to_string(position) + "+" + std::to_string(running);
                a += " q" + std::to_string(page.CountSequentialRecords(50, 1, from)) + "," +
                     std::to_string(page.CountSequentialRecords(50, 2, from));
                // A fresh bitmap for each probe and side, because marking adds to what is set and
                // would otherwise carry over from the call before.
                TRecordsBitmap marked;
                marked.SetRecordCount(2000);
                position = from;
                a += " m" + std::to_string(page.MarkRecordsUpTo(cursor.Keys, key, position, marked)) +
                     "@" + std::to_string(position) + "#" + std::to_string(marked.CountSet());
            }
            EXPECT_EQ(answers[1], answers[0]);
        }
    }
}

TEST(IndexPage, ALeafReadAsStoredChangesAsOneBuiltEntryByEntry) {
    struct TChange {
        const char* Name;
        // The second page is set up but empty when the change is applied. Only the last three
        // changes use it.
        void (*Apply)(TPage& page, TPage& other);
    };
    const TChange changes[] = {
        {"insert in front", [](TPage& p, TPage&) { int32_t at = 0; p.InsertEntryAt(p.GetEntryKey(1), at); }},
        {"insert a key of its own after the last",
         [](TPage& p, TPage&) { int32_t at = p.GetCount(); p.InsertEntryAt(p.GetEntryKey(p.GetCount()), at); }},
        {"remove the first", [](TPage& p, TPage&) { int32_t at = 1; p.RemoveEntryAt(at); }},
        {"remove the last", [](TPage& p, TPage&) { int32_t at = p.GetCount(); p.RemoveEntryAt(at); }},
        {"key of the last to the first", [](TPage& p, TPage&) { p.SetEntryKey(p.GetEntryKey(p.GetCount()), 1); }},
        {"record of the last", [](TPage& p, TPage&) { p.SetEntryRef(p.GetCount(), 4321); }},
        {"one entry more", [](TPage& p, TPage&) { p.SetCount(p.GetCount() + 1); }},
        {"root leaf", [](TPage& p, TPage&) { p.SetPageType(PageType::RootLeaf); }},
        {"root above its entries", [](TPage& p, TPage&) { p.SetPageType(PageType::Root); }},
        {"links", [](TPage& p, TPage&) { p.SetNextPage(11); p.SetPriorPage(0); }},
        {"split", [](TPage& p, TPage& other) { p.SplitInto(other); }},
        {"shared out", [](TPage& p, TPage& other) { TPage::Redistribute(p, other, 1); }},
        {"first moved on", [](TPage& p, TPage& other) {
             int32_t at = 0;
             // The empty page gets its type before its first entry, as in Fill. The page under
             // test is the right-hand argument here, while "shared out" passes it as the left one,
             // so it is tried in both roles.
             other.SetPageType(PageType::Leaf);
             other.InsertEntryAt(p.GetEntryKey(p.GetCount()), at);
             TPage::Redistribute(other, p, 0);
         }},
    };
    for (const TStoredLeafCase& c : StoredLeafCases()) {
        for (const TChange& change : changes) {
            SCOPED_TRACE(std::string(c.Name) + ": " + change.Name);
            // A full page takes no entry more.
            const std::string name = change.Name;
            // One more entry is tested against the page size: 454 * 9 = 4086 is above 4083 for the
            // 5-byte keys, and 8 * 526 = 4208 for the 522-byte keys. Both cases skip the changes
            // that add an entry.
            const bool full = (c.Keys.size() + 1) * (c.KeySize + 4u) > IndexPageDataSize;
            if (full && (name.rfind("insert", 0) == 0 || name == "one entry more" ||
                         name == "first moved on"))
                continue;
            // Built anew for each change, since the changes alter the pages.
            TLeafPair pair(c);
            TPage builtOther(nullptr), readOther(nullptr);
            builtOther.SetUp(8, 1, Descriptor(c.KeySize, 0, c.Unique));
            readOther.SetUp(8, 1, Descriptor(c.KeySize, 0, c.Unique));
            change.Apply(pair.Built, builtOther);
            change.Apply(pair.Read, readOther);
            EXPECT_EQ(Entries(pair.Read), Entries(pair.Built));
            EXPECT_EQ(Entries(readOther), Entries(builtOther));
            EXPECT_EQ(pair.Read.IsDirty(), pair.Built.IsDirty());
            // Both written alike, or both refused (a full leaf that became a root).
            Bytes readImage, builtImage;
            // When the write is refused the image variable stays empty, so the comparison after
            // this one holds for two refusals as well.
            EXPECT_EQ(RaisedCode([&] { readImage = ImageOf(pair.Read); }),
                      RaisedCode([&] { builtImage = ImageOf(pair.Built); }));
            EXPECT_EQ(readImage, builtImage);
            // A copy of the read page holds and changes the same.
            TPage copy(nullptr);
            // The pair above has been changed by now, so the copy is taken from a new one. The
            // removal then goes to the copy and to the built page, which must still agree.
            TLeafPair fresh(c);
            copy.Assign(fresh.Read);
            EXPECT_EQ(Entries(copy), Entries(fresh.Built));
            int32_t at = 1;
            copy.RemoveEntryAt(at);
            // The assignment hands over the variable itself, set back to 1, because the first
            // removal may have moved it: a leaf with a single entry has no position 1 left
            // afterwards.
            fresh.Built.RemoveEntryAt(at = 1);
            EXPECT_EQ(Entries(copy), Entries(fresh.Built));
        }
    }
}

TEST(IndexPage, AssignCopiesThePage) {
    TPage page(nullptr), copy(nullptr);
    page.SetUp(4, 2, Descriptor(8, 3, false));
    // The non-unique keys with ids under compression 3 give the copy L and T values to carry over,
    // besides the keys and references.
    Fill(page, PageType::Leaf, LayoutCases()[5].Keys, {7, 8, 9});
    page.SetNextPage(12);
    copy.Assign(page);
    EXPECT_EQ(copy.GetPageNumber(), 4);
    EXPECT_EQ(copy.GetSlot(), 2);
    EXPECT_EQ(copy.GetCount(), 3);
    EXPECT_EQ(copy.GetPackedSize(), page.GetPackedSize());
    EXPECT_EQ(copy.GetNextPage(), 12);
    // The copy counts as changed from the start, so it is due to be written even though nobody has
    // touched its entries.
    EXPECT_TRUE(copy.IsDirty());
    EXPECT_EQ(std::memcmp(copy.GetEntryKey(3), page.GetEntryKey(3), 8), 0);
    EXPECT_EQ(copy.GetEntryRef(3), 9);
}

TEST(IndexPage, PoolKeepsFour) {
    TPageStack pool(nullptr);
    std::vector<TPage*> pages;
    for (int i = 0; i < 6; ++i)
        pages.push_back(pool.Pop());
    // One page goes back with a use and another type still on it. The page popped afterwards must
    // show neither, so callers can rely on a popped page having no uses and the type Root.
    pages[3]->AddUse();
    pages[3]->SetPageType(PageType::Leaf);
    for (TPage* page : pages)
        pool.Push(page);
    // Six pages go back and only MaxPooled are kept, so a pointer to a page that has been pushed
    // must not be used again.
    EXPECT_EQ(pool.Count(), TPageStack::MaxPooled);
    TPage* again = pool.Pop();
    EXPECT_EQ(again->GetUses(), 0);
    EXPECT_EQ(again->GetPageType(), PageType::Root);
    // A popped page belongs to the caller until it is pushed back, so the test returns it before
    // the pool goes out of scope.
    pool.Push(again);
}

}  // namespace
}  // namespace quarne
