// A short corruption run: a valid index file with trees in every key compression gets a few
// hundred seeded random damages, in its header and its pages. Opening, walking, searching,
// inserting, deleting and writing back must then succeed or end in 8961 or 8965, never in a
// crash, a hang or another error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "tests/storage/index_test_support.h"

namespace quarne {
namespace {

using test::Definition;
using test::FieldDescriptor;
using test::TKey;
using test::TTestIndexCursor;

constexpr uint8_t Slots = 4;

// Keys are 522 bytes long whatever the (possibly damaged) key size says, so a comparison
// never reads past them.
TKey CorruptionKey(uint32_t v, uint16_t keySize) {
    TKey key(MaxIndexKeySize, 0);
    key[0] = static_cast<uint8_t>(v % 7);
    for (int i = 1; i < 40 && i < keySize; ++i)
        key[i] = static_cast<uint8_t>(0x30 + i % 9);
    StoreU32BE(&key[std::min<int>(40, keySize - 4)], v);
    if (keySize >= 4) StoreU32BE(&key[keySize - 4], v);
    return key;
}

class IndexCorruption : public test::TIndexFileTest {
protected:
    void SetUp() override {
        test::TIndexFileTest::SetUp();
        Table.FieldDescriptors = {FieldDescriptor(1, "Id", FieldType::Integer, 4)};
        File->CreateFile();
        File->AddPrimaryIndex(Definition("", 120, {1}, 1, 0));
        File->AddSecondaryIndex(Definition("Leading", 120, {1}, 0, 1));
        File->AddSecondaryIndex(Definition("Trailing", 120, {1}, 0, 2));
        File->AddSecondaryIndex(Definition("Both", 120, {1}, 1, 3));
        for (uint8_t slot = 0; slot < Slots; ++slot) {
            TTestIndexCursor cursor(*File, slot);
            for (uint32_t v = 1; v <= 400; ++v)
                cursor.InsertKey(CorruptionKey(v, 120), v);
        }
        Flush();
        File->Close();
        Pristine = ReadFileBytes(File->FileName, 0, 1 << 24);
    }

    // Everything the table and the cursor do with the file, each step allowed to fail
    // with a damage code.
    void Exercise(std::mt19937& random) {
        File->Open();
        for (uint8_t slot = 0; slot < Slots; ++slot) {
            Guarded([&] { Walk(slot); });
            const uint16_t keySize = File->GetIndexDescriptor(slot).KeySize;
            TTestIndexCursor cursor(*File, slot);
            for (int i = 0; i < 6; ++i) {
                const uint32_t v = std::uniform_int_distribution<uint32_t>(1, 450)(random);
                const TKey key = CorruptionKey(v, keySize);
                Guarded([&] { cursor.KeyInTree(key); });
                Guarded([&] {
                    if (v > 400) {
                        cursor.InsertKey(key, static_cast<int32_t>(v));
                    } else {
                        cursor.DeleteKey(key);
                    }
                });
            }
        }
        Guarded([&] { Flush(); });
        Guarded([&] { File->TrimCache(); });
        EXPECT_EQ(File->CountPagesInUse(), 0);
        File->DiscardPages(false);
        File->Close();
    }

    template <typename F>
    void Guarded(F&& step) {
        try {
            step();
        } catch (const EEngineError& e) {
            ++Failures[e.ErrorCode];
            if (e.ErrorCode != QUARNE_INDEXCORRUPT && e.ErrorCode != QUARNE_HEADERCORRUPT) {
                ADD_FAILURE() << "engine error " << e.ErrorCode << ": " << e.what();
            }
        }
    }

    // Every page reachable from the root and along each level's chain, each visited once.
    void Walk(uint8_t slot) {
        TTestIndexCursor cursor(*File, slot);
        bool retry = false;
        TPage* root = File->GetRootPage(cursor, retry);
        if (root == nullptr) return;
        std::vector<int32_t> pending = {root->GetPageNumber()};
        File->ReleasePage(root);
        std::set<int32_t> seen;
        while (!pending.empty()) {
            const int32_t number = pending.back();
            pending.pop_back();
            if (!seen.insert(number).second) continue;
            ASSERT_LE(static_cast<int32_t>(seen.size()), File->GetPageCount());
            TPage* page = nullptr;
            ASSERT_TRUE(File->GetPage(cursor, number, false, page));
            TTestIndexCursor::Hold hold(*File, page);
            if (page->GetNextPage() != 0) pending.push_back(page->GetNextPage());
            if (page->IsLeaf() || page->GetPageType() == PageType::RawData) continue;
            for (int32_t i = 1; i <= page->GetCount(); ++i) {
                pending.push_back(page->GetEntryRef(i));
            }
        }
    }

    std::vector<uint8_t> Pristine;
    std::map<uint16_t, int> Failures;
};

TEST_F(IndexCorruption, DamageEndsInAnEngineError) {
    ASSERT_GT(Pristine.size(), 20u * 4096);
    const int64_t pages = static_cast<int64_t>(Pristine.size()) / 4096;
    std::mt19937 random(4242);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<uint8_t> bytes = Pristine;
        const int damages = std::uniform_int_distribution<int>(1, 6)(random);
        for (int d = 0; d < damages; ++d) {
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            int64_t offset;
            if (kind < 2) {
                // The header: descriptors, counters, anywhere.
                offset = std::uniform_int_distribution<int64_t>(0, 4095)(random);
            } else {
                const int64_t page = std::uniform_int_distribution<int64_t>(1, pages - 1)(random);
                // Page headers and the first entries, where damage matters most.
                const int64_t within = kind < 6
                                           ? std::uniform_int_distribution<int64_t>(0, 12)(random)
                                           : std::uniform_int_distribution<int64_t>(0, 700)(random);
                offset = page * 4096 + within;
            }
            if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
                bytes[static_cast<size_t>(offset)] ^=
                    static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(random));
            } else {
                bytes[static_cast<size_t>(offset)] =
                    static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
            }
        }
        WriteFileBytes(File->FileName, 0, bytes);
        ASSERT_EQ(::truncate(File->FileName.c_str(), static_cast<off_t>(bytes.size())), 0);
        try {
            Exercise(random);
        } catch (const EEngineError& e) {
            // Opening: a damaged header.
            EXPECT_EQ(e.ErrorCode, QUARNE_HEADERCORRUPT) << e.what();
            ++Failures[e.ErrorCode];
            File->Close();
        }
        if (HasFatalFailure()) return;
    }
    // The run did find damage of both kinds.
    EXPECT_GT(Failures[QUARNE_HEADERCORRUPT], 0);
    EXPECT_GT(Failures[QUARNE_INDEXCORRUPT], 0);
}

}  // namespace
}  // namespace quarne
