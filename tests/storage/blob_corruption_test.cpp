// Seeded random damage to the header and block headers of a valid BLOB file: every read ends
// in an engine error or the value as saved, and changes made on the damaged file fail
// cleanly, never with a crash, a hang or an access out of bounds.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "tests/storage/blob_test_support.h"

namespace quarne {
namespace {

using test::TBlobTest;
using test::TFakeBlobCursor;

constexpr uint16_t Z = 64;

struct TValue {
    int32_t Id;
    int32_t First;
    std::vector<uint8_t> Data;
};

class BlobCorruptionTest : public TBlobTest {
protected:
    // A valid file with values of one and several blocks, a value rewritten shorter (its
    // freed tail still carries its id) and a freed value, so the free chain is not empty.
    std::vector<TValue> BuildValidFile(const std::string& path) {
        std::vector<TValue> values;
        TBlobFile file(Table);
        file.FileName = path;
        file.SetBlockSize(Z);
        file.CreateFile();
        TFakeBlobCursor cursor(file);
        int32_t id = 1;
        for (size_t size : {1, 45, 46, 47, 200, 700, 3, 93}) {
            std::vector<uint8_t> data = test::Pattern(size, static_cast<uint32_t>(id));
            values.push_back({id, SaveValue(cursor, id, data), data});
            ++id;
        }
        TValue& shortened = values[5];
        shortened.Id = id++;
        shortened.Data.resize(150);
        SaveValue(cursor, shortened.Id, shortened.Data, shortened.First);
        SaveValue(cursor, values[4].Id, {}, values[4].First);
        values.erase(values.begin() + 4);
        Flush(file);
        file.Close();
        return values;
    }
};

TEST_F(BlobCorruptionTest, DamagedFilesEndInAnEngineErrorOrACorrectRead) {
    const std::vector<TValue> values = BuildValidFile(Dir.File("V.BLB"));
    const std::vector<uint8_t> original = test::ReadFileBytes(Dir.File("V.BLB"));
    const int32_t blockCount = static_cast<int32_t>((original.size() - 512) / Z);
    ASSERT_GT(blockCount, 20);

    std::mt19937 random(20240611);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const int32_t linkValues[] = {0, -1, 1, blockCount, blockCount + 1, INT32_MAX, INT32_MIN};
    const int32_t headerValues[] = {0, -1, 1, blockCount, blockCount + 2, 2000000000};
    const uint16_t usedValues[] = {0, 1, Z - 18, Z - 17, 0xFFFF};
    int errors = 0;
    int correct = 0;

    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE(run);
        std::vector<uint8_t> bytes = original;
        int64_t cut = -1;
        for (uint32_t k = 0, n = 1 + pick(3); k < n; ++k) {
            uint8_t* block = bytes.data() + 512 + static_cast<size_t>(pick(blockCount)) * Z;
            switch (pick(8)) {
                case 0:  // any byte of the header's fields
                    bytes[pick(18)] = static_cast<uint8_t>(random());
                    break;
                case 1:
                    StoreI32LE(bytes.data() + (pick(2) == 0 ? 9 : 13), headerValues[pick(6)]);
                    break;
                case 2:
                case 3:  // any byte of a block's header
                    block[pick(18)] = static_cast<uint8_t>(random());
                    break;
                case 4: {  // a link, id or total size of a block
                    const int offsets[] = {0, 4, 10, 14};
                    const int32_t value = pick(2) == 0 ? linkValues[pick(7)]
                                                       : static_cast<int32_t>(pick(blockCount + 3));
                    StoreI32LE(block + offsets[pick(4)], value);
                    break;
                }
                case 5:
                    StoreU16LE(block + 8, usedValues[pick(5)]);
                    break;
                case 6:  // a link to a block of the same file
                    StoreI32LE(block + 4 * pick(2), static_cast<int32_t>(1 + pick(blockCount)));
                    break;
                default:  // cut the file
                    cut = pick(static_cast<uint32_t>(bytes.size()));
                    break;
            }
        }
        if (cut >= 0) bytes.resize(static_cast<size_t>(cut));
        const std::string name = Dir.File("C" + std::to_string(run) + ".BLB");
        test::WriteFileBytes(name, bytes);

        // Every third run as an exclusive table that has written, where a read may stop
        // at the end of the file.
        Table.Written = run % 3 == 0;
        TBlobFile file(Table);
        file.FileName = name;
        file.Exclusive = run % 3 == 0;
        file.SetBlockSize(Z);
        try {
            file.Open();
        } catch (const EEngineError&) {
            ++errors;
            continue;
        }
        TFakeBlobCursor cursor(file);
        try {
            file.Verify();
        } catch (const EEngineError&) {
        }
        for (const TValue& value : values) {
            try {
                EXPECT_EQ(LoadValue(cursor, value.Id, value.First), value.Data) << value.Id;
                ++correct;
            } catch (const EEngineError&) {
                ++errors;
            }
        }
        // Changes on the damaged file.
        const TValue& target = values[run % values.size()];
        try {
            SaveValue(cursor, 1000 + run, test::Pattern(10 + 37 * (run % 9)), target.First);
        } catch (const EEngineError&) {
        }
        try {
            int32_t first = values[(run + 1) % values.size()].First;
            file.FreeBlobChain(&cursor, first, run % 2 == 0, values[(run + 1) % values.size()].Id);
        } catch (const EEngineError&) {
        }
        try {
            for (int i = 0; i < 3; ++i)
                file.ReleaseBlock(file.NewBlock(&cursor));
            Flush(file);
        } catch (const EEngineError&) {
        }
        file.Close();
    }
    EXPECT_GT(errors, 50);
    EXPECT_GT(correct, 50);
}

}  // namespace
}  // namespace quarne
