// The B-tree against a model: seeded random inserts and deletes (duplicates, ascending and
// descending runs, range deletes that empty whole pages, emptying the index) checked
// against a std::multimap for every key compression, unique and non-unique, ascending and
// descending indexes. After each batch the whole tree is walked: order, subtree counts,
// page types and fill, both-way level links, packed sizes, and the free chain together with
// the tree covering every page exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "tests/storage/index_test_support.h"

namespace quarne {
namespace {

using test::TKey;
using test::TTestIndexCursor;

// One parameter row of the suite. Compression runs from 0 (plain leaves) to 3, and KeySize is the
// full stored key, including the four id bytes that end each key of a non-unique index.
struct TConfig {
    uint8_t Compression;
    bool Unique;
    bool Descending;
    uint16_t KeySize;
    // Turns off the checks of stored subtree counts in Walk; the keys are still summed from the
    // leaves up.
    bool NoCounts;
};

// googletest needs a distinct, alphanumeric name for each parameter, so every field that tells two
// rows apart goes in. The first row becomes Mode0UniqueAscK300.
std::string ConfigName(const testing::TestParamInfo<TConfig>& info) {
    const TConfig& c = info.param;
    return "Mode" + std::to_string(c.Compression) + (c.Unique ? "Unique" : "NonUnique") +
           (c.Descending ? "Desc" : "Asc") + "K" + std::to_string(c.KeySize) +
           (c.NoCounts ? "NoCounts" : "");
}

// Orders the model as the index orders its keys. The length comes from the first key alone, so
// both must be equally long; MakeKey gives all keys of one configuration the same size.
struct TKeyLess {
    bool Descending;
    bool operator()(const TKey& a, const TKey& b) const {
        const int r = std::memcmp(a.data(), b.data(), a.size());
        return Descending ? r > 0 : r < 0;
    }
};

using TModel = std::multimap<TKey, int32_t, TKeyLess>;

// The packed size of a compressed leaf, worked out from the layout independently of TPage.
int32_t ExpectedPackedSize(const std::vector<TKey>& keys, uint8_t mode, bool unique) {
    int32_t total = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const TKey& key = keys[i];
        const int k = static_cast<int>(key.size());
        int L = 0;
        // L is the prefix shared with the previous key of the page, capped at 254. The first key
        // has no predecessor and is stored with L = 0.
        if ((mode == 1 || mode == 3) && i > 0) {
            while (L < k && L < 254 && key[L] == keys[i - 1][L])
                ++L;
        }
        auto zeros = [&](int from, int to) {  // trailing zeros of key[from, to)
            int t = 0;
            while (to - 1 - t >= from && t < 254 && key[to - 1 - t] == 0)
                ++t;
            return t;
        };
        int T = 0;
        if (mode == 2) {
            T = zeros(0, unique ? k : k - 4);
        } else if (mode == 3) {
            // Zeros are counted only after the shared prefix, so no byte is saved twice. In a
            // non-unique index the run must end before the id; with fewer than five bytes left
            // after the prefix, nothing precedes the id and T stays 0.
            if (unique) {
                T = zeros(L, k);
            } else if (k - L >= 5) {
                T = zeros(L, k - 4);
            }
        }
        // Each entry costs its remaining key bytes plus 5 bytes in modes 1 and 2, or 6 in mode 3.
        // A unique 24-byte key in mode 3 with L = 8 and T = 3 takes 24 - 3 - 8 + 6 = 19. Mode 0
        // would fall into the last branch, so callers must leave it out.
        total += mode == 1 ? k - L + 5 : mode == 2 ? k - T + 5 : k - T - L + 6;
    }
    return total;
}

// Applies each change to the index through Cursor and to Model, then has CheckTree compare the
// two. No two keys in Model are equal: a unique index skips duplicates and a non-unique one ends
// each key with a fresh id, so deleting by key hits exactly one record.
class IndexTreeModel : public test::TIndexFileTest, public testing::WithParamInterface<TConfig> {
protected:
    void SetUp() override {
        test::TIndexFileTest::SetUp();
        Config = GetParam();
        File->CreateFile();
        TIndexDescriptor d = test::Definition("Model", Config.KeySize, {}, Config.Unique ? 1 : 0,
                                              Config.Compression);
        d.Descending = Config.Descending ? 1 : 0;
        d.NoSubtreeCount = Config.NoCounts ? 1 : 0;
        File->AddSecondaryIndex(d);
        Cursor = std::make_unique<TTestIndexCursor>(*File, 1);
        Cursor->SetDescending(Config.Descending);
        // The sort direction lives in the comparator object, so the model has to be replaced to
        // change it, and that must happen while it is still empty.
        Model = TModel(TKeyLess{Config.Descending});
        // A fixed seed per configuration makes a failing run repeat exactly.
        Random.seed(1000 + Config.Compression * 17 + Config.KeySize + (Config.Unique ? 7 : 0) +
                    (Config.Descending ? 3 : 0));
    }
    void TearDown() override {
        // The cursor holds a reference to File, which the base TearDown destroys, so it has to go
        // first.
        Cursor.reset();
        test::TIndexFileTest::TearDown();
    }

    int UserBytes() const { return Config.KeySize - (Config.Unique ? 0 : 4); }

    // Keys of one group of 32 values share a long prefix (or a long zero tail), so every
    // compression finds something to save, up to its 254-byte caps on long keys.
    TKey MakeKey(uint32_t v, uint32_t id) const {
        const int u = UserBytes();
        TKey key(Config.KeySize, 0);
        const uint32_t group = v >> 5;
        // With 300 user bytes, v = 40 is in group 1 and gets a 280-byte prefix, beyond the 254
        // cap. v = 100 is in group 3 and gets 8 bytes, which leaves at least 279 zeros at the end.
        // Either way four bytes remain for v.
        const int prefix = group % 3 == 0 ? std::min(8, u - 4) : std::max(0, u - 20);
        for (int i = 0; i < prefix; ++i) {
            key[i] = static_cast<uint8_t>(0x41 + (group * 7 + i * 13) % 50);
        }
        // The value is stored high byte first, so byte order matches numeric order among keys with
        // the same prefix.
        key[prefix] = static_cast<uint8_t>(v >> 24);
        key[prefix + 1] = static_cast<uint8_t>(v >> 16);
        key[prefix + 2] = static_cast<uint8_t>(v >> 8);
        key[prefix + 3] = static_cast<uint8_t>(v);
        // The tail is 0, 3, 6 or 9 nonzero bytes, picked by a hash of v, so the trailing zero runs
        // differ in length between neighbours. The loop bound keeps it off the id: with 20 user
        // bytes and an 8-byte prefix, a tail of 9 is cut to 8.
        const int tail = static_cast<int>((v * 2654435761u >> 28) % 4) * 3;
        for (int j = 0; j < tail && prefix + 4 + j < u; ++j) {
            key[prefix + 4 + j] = static_cast<uint8_t>(1 + (v * 31 + j) % 200);
        }
        if (!Config.Unique) {
            // The id also goes high byte first, so keys with equal user bytes sort by insertion
            // order, or by its reverse in a descending index.
            key[Config.KeySize - 4] = static_cast<uint8_t>(id >> 24);
            key[Config.KeySize - 3] = static_cast<uint8_t>(id >> 16);
            key[Config.KeySize - 2] = static_cast<uint8_t>(id >> 8);
            key[Config.KeySize - 1] = static_cast<uint8_t>(id);
        }
        return key;
    }

    // One insert as the table's key upkeep does it: a unique index refuses a duplicate.
    void Insert(uint32_t v) {
        const uint32_t id = ++NextId;
        const TKey key = MakeKey(v, id);
        // The duplicate is detected in the model and never reaches InsertKey; the tree is only
        // asked to confirm that it holds the key. The id is used up all the same.
        if (Config.Unique && Model.count(key) != 0) {
            ASSERT_TRUE(Cursor->KeyInTree(key));
            return;
        }
        Cursor->InsertKey(key, static_cast<int32_t>(id));
        Model.emplace(key, static_cast<int32_t>(id));
    }

    // Takes a position in index order, which must be below Model.size(). The model entry is erased
    // last because DeleteKey reads the key through its iterator.
    void EraseAt(size_t index) {
        auto it = std::next(Model.begin(), static_cast<std::ptrdiff_t>(index));
        ASSERT_TRUE(Cursor->DeleteKey(it->first));
        Model.erase(it);
    }

    void EraseRandom() {
        if (Model.empty()) return;
        EraseAt(std::uniform_int_distribution<size_t>(0, Model.size() - 1)(Random));
    }

    uint32_t RandomValue() {
        // The wide range keeps refused duplicates rare in a unique index, while the narrow one
        // makes user bytes repeat often in a non-unique one.
        return std::uniform_int_distribution<uint32_t>(0, Config.Unique ? 20000 : 300)(Random);
    }

    // The whole tree against the model.
    void CheckTree() {
        // Walk only adds to these collections, so results of an earlier check must be cleared
        // first.
        TreePages.clear();
        Levels.clear();
        Links.clear();
        Entries.clear();
        LeafDepth = -1;
        const int32_t root = File->GetIndexDescriptor(1).RootPage;
        if (Model.empty()) {
            EXPECT_EQ(root, 0);
        } else {
            ASSERT_NE(root, 0);
            const int32_t keys = Walk(root, 0, nullptr);
            EXPECT_EQ(keys, static_cast<int32_t>(Model.size()));
        }
        ASSERT_EQ(Entries.size(), Model.size());
        size_t i = 0;
        for (const auto& [key, record] : Model) {
            ASSERT_TRUE(Entries[i].first == key) << "entry " << i;
            ASSERT_EQ(Entries[i].second, record) << "entry " << i;
            ++i;
        }
        for (const auto& level : Levels) {
            for (size_t j = 0; j < level.size(); ++j) {
                // Walk visits children left to right, so each level lists its pages in key order.
                // Neighbours must link to each other both ways, and the outer links are 0.
                EXPECT_EQ(Links[level[j]].first, j == 0 ? 0 : level[j - 1]);
                EXPECT_EQ(Links[level[j]].second, j + 1 == level.size() ? 0 : level[j + 1]);
            }
        }
        // The free chain and the tree hold every page of the file exactly once.
        std::set<int32_t> freePages;
        int32_t next = File->GetIndexDescriptor(1).FreeHead;
        while (next != 0) {
            // Bounds the loop, and the insert below stops at the first repeated page, so a damaged
            // chain fails the test instead of hanging it.
            ASSERT_LE(static_cast<int32_t>(freePages.size()), File->GetPageCount());
            ASSERT_TRUE(freePages.insert(next).second) << "free chain cycle at " << next;
            ASSERT_EQ(TreePages.count(next), 0u) << "page " << next << " free and in use";
            TPage* page = nullptr;
            ASSERT_TRUE(File->GetPage(*Cursor, next, true, page));
            next = page->GetNextPage();
            File->ReleasePage(page);
        }
        // The two sets are disjoint by the check above, so equal totals mean that no page is lost.
        EXPECT_EQ(static_cast<int32_t>(TreePages.size() + freePages.size()), File->GetPageCount());
        // No page stays in use after an operation.
        EXPECT_EQ(File->CountPagesInUse(), 0);
    }

    // Checks one page and its subtree and returns the number of keys found in its leaves. firstKey
    // is the parent's key for this page, null for the root. It returns a value, so googletest's
    // ASSERT macros can't be used here and failures don't stop the walk.
    int32_t Walk(int32_t number, int depth, const uint8_t* firstKey) {
        EXPECT_TRUE(TreePages.insert(number).second) << "page " << number << " twice";
        // A page reached twice is reported but still walked, so this limit is what ends the
        // recursion if child references form a cycle.
        if (depth > 20) {
            ADD_FAILURE() << "too deep";
            return 0;
        }
        TPage* page = Cursor->Fetch(number);
        if (page == nullptr) return 0;
        // The page stays held while its children are walked, which keeps the entry key passed down
        // as firstKey readable.
        TTestIndexCursor::Hold hold(*File, page);
        EXPECT_EQ(page->GetUses(), 1);
        const bool root = depth == 0;
        const bool leaf = page->IsLeaf();
        EXPECT_EQ(page->GetPageType(), root ? (leaf ? PageType::RootLeaf : PageType::Root)
                                            : (leaf ? PageType::Leaf : PageType::Interior));
        EXPECT_GT(page->GetCount(), 0);
        if (static_cast<int>(Levels.size()) <= depth) Levels.resize(depth + 1);
        Levels[depth].push_back(number);
        Links[number] = {page->GetPriorPage(), page->GetNextPage()};
        if (firstKey != nullptr) {
            EXPECT_EQ(std::memcmp(page->GetEntryKey(1), firstKey, Config.KeySize), 0)
                << "first key of page " << number;
        }
        // The root may hold few keys, and compressed leaves fill by bytes rather than by entry
        // count, so neither has to be half full.
        if (!root && !page->IsCompressedLeaf()) {
            EXPECT_GE(page->GetCount(), page->GetMaxKeys() / 2) << "underfull page " << number;
        }
        if (!page->IsCompressedLeaf()) {
            EXPECT_LE(page->GetCount(), page->GetMaxKeys());
        }
        if (leaf) {
            if (LeafDepth < 0) LeafDepth = depth;
            EXPECT_EQ(depth, LeafDepth) << "leaves at different depths";
            std::vector<TKey> keys;
            for (int32_t i = 1; i <= page->GetCount(); ++i) {
                const uint8_t* k = page->GetEntryKey(i);
                keys.emplace_back(k, k + Config.KeySize);
                Entries.emplace_back(keys.back(), page->GetEntryRef(i));
                if (page->IsCompressedLeaf()) {
                    EXPECT_LE(page->GetEntryLeading(i), 254);
                    EXPECT_LE(page->GetEntryTrailing(i), 254);
                }
            }
            if (Config.Compression != 0) {
                EXPECT_EQ(page->GetPackedSize(),
                          ExpectedPackedSize(keys, Config.Compression, Config.Unique));
                EXPECT_LE(page->GetPackedSize(), IndexPageDataSize);
            } else {
                EXPECT_EQ(page->GetPackedSize(), 0);
            }
            return page->GetCount();
        }
        EXPECT_EQ(page->GetPackedSize(), 0);
        int32_t sum = 0;
        for (int32_t i = 1; i <= page->GetCount(); ++i) {
            // The count comes from walking the child, not from the stored value, so a wrong stored
            // count can't hide itself further up.
            const int32_t keys = Walk(page->GetEntryRef(i), depth + 1, page->GetEntryKey(i));
            if (!Config.NoCounts) {
                EXPECT_EQ(page->GetSubtreeCount(i), keys) << "count of entry " << i;
            }
            sum += keys;
        }
        if (!Config.NoCounts) {
            EXPECT_EQ(page->GetKeyCount(), sum);
        }
        return sum;
    }

    TConfig Config{};
    std::unique_ptr<TTestIndexCursor> Cursor;
    // The ascending comparator is only a placeholder until SetUp knows the direction.
    TModel Model{TKeyLess{false}};
    std::mt19937 Random;
    uint32_t NextId = 0;
    std::set<int32_t> TreePages;
    std::vector<std::vector<int32_t>> Levels;
    std::map<int32_t, std::pair<int32_t, int32_t>> Links;
    std::vector<std::pair<TKey, int32_t>> Entries;
    int LeafDepth = -1;
};

TEST_P(IndexTreeModel, MatchesMultimap) {
    constexpr int BatchSize = 220;
    // Random mixes, then ascending and descending runs of values.
    for (int batch = 0; batch < 6; ++batch) {
        for (int i = 0; i < BatchSize; ++i) {
            // Three steps in four insert, so the tree grows while deletes are mixed in.
            if (std::uniform_int_distribution<int>(0, 3)(Random) == 0) {
                EraseRandom();
            } else {
                Insert(RandomValue());
            }
        }
        CheckTree();
        // A failed ASSERT leaves only the helper it stands in, so the test has to stop itself
        // here.
        if (HasFatalFailure()) return;
    }
    uint32_t v = RandomValue();
    for (int i = 0; i < BatchSize * 2; ++i)
        Insert(v + static_cast<uint32_t>(i));
    CheckTree();
    if (HasFatalFailure()) return;
    // The offset of 440 keeps the descending run from wrapping below zero: the last value is v -
    // 439, at least 1.
    v = RandomValue() + static_cast<uint32_t>(BatchSize) * 2;
    for (int i = 0; i < BatchSize * 2; ++i)
        Insert(v - static_cast<uint32_t>(i));
    CheckTree();
    if (HasFatalFailure()) return;
    const int32_t fullPages = File->GetPageCount();

    // Range deletes: a third of the keys in order, emptying whole pages.
    for (int batch = 0; batch < 2; ++batch) {
        const size_t run = Model.size() / 3;
        // Each erase moves the next key into position start, so the same index removes a
        // contiguous run. With 900 keys, run is 300 and start at most 600, still valid for the
        // last erase, when 601 keys remain.
        const size_t start = std::uniform_int_distribution<size_t>(0, Model.size() - run)(Random);
        for (size_t i = 0; i < run; ++i)
            EraseAt(start);
        CheckTree();
        if (HasFatalFailure()) return;
    }
    // Empty the index: its root goes, every page is on the free chain.
    while (!Model.empty())
        EraseRandom();
    CheckTree();
    if (HasFatalFailure()) return;
    EXPECT_EQ(File->GetIndexDescriptor(1).RootPage, 0);
    // Deleting returns pages to the free chain and does not shorten the file.
    EXPECT_EQ(File->GetPageCount(), fullPages);

    // Refill: the file grows only once the free chain is used up.
    const int32_t pages = File->GetPageCount();
    for (int i = 0; i < BatchSize * 4; ++i) {
        Insert(RandomValue());
        // pages keeps the size from before the refill, so once the file has grown the check
        // repeats after every further insert.
        if (File->GetPageCount() > pages) {
            ASSERT_EQ(File->GetIndexDescriptor(1).FreeHead, 0) << "file grew with free pages";
        }
    }
    CheckTree();
    if (HasFatalFailure()) return;

    // Everything written and read back from the file, unpacked again.
    Flush();
    File->Close();
    File->Open();
    CheckTree();
}

std::vector<TConfig> Configs() {
    std::vector<TConfig> configs;
    const uint16_t sizes[] = {300, 24, 110};
    int n = 0;
    for (uint8_t mode = 0; mode < 4; ++mode) {
        for (bool unique : {true, false}) {
            for (bool descending : {false, true}) {
                // Sizes rotate with a period of three over four rows per mode, so each mode meets
                // all three key sizes without running every combination.
                configs.push_back({mode, unique, descending, sizes[n % 3], false});
                ++n;
            }
        }
    }
    // Interior entries without subtree counts, as the full-text index keeps them.
    configs.push_back({3, false, false, 68, true});
    configs.push_back({0, true, false, 40, true});
    return configs;
}

INSTANTIATE_TEST_SUITE_P(AllModes, IndexTreeModel, testing::ValuesIn(Configs()), ConfigName);

}  // namespace
}  // namespace quarne
