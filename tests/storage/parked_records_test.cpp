// The parked images of a transaction's records: what is held is exactly what was parked and
// not removed, whatever the order, and the ascending walk visits it in number order.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "engine/storage/parked_records.h"

namespace quarne::test {
namespace {

constexpr uint16_t Size = 13;

// The bytes follow from the record number, so an image handed back for a neighbouring number fails
// the comparison.
std::vector<uint8_t> ImageOf(int32_t n) {
    std::vector<uint8_t> image(Size);
    for (uint16_t i = 0; i < Size; ++i)
        image[i] = static_cast<uint8_t>(n * 7 + i);
    return image;
}

// Checks the store against the model by count, ascending walk and Find. Only the model's keys
// matter; a std::map yields them sorted, so the walk's order is compared as well. An ASSERT that
// fails here leaves this helper, not the calling test.
void ExpectHolds(const TParkedRecords& store, const std::map<int32_t, bool>& model) {
    ASSERT_EQ(store.Count(), model.size());
    std::vector<int32_t> walked;
    for (TParkedRecords::TAscending walk(store); !walk.AtEnd(); walk.Next()) {
        walked.push_back(walk.Number());
        ASSERT_EQ(std::memcmp(walk.Image(), ImageOf(walk.Number()).data(), Size), 0)
            << walk.Number();
    }
    std::vector<int32_t> expected;
    for (const auto& entry : model)
        expected.push_back(entry.first);
    EXPECT_EQ(walked, expected);
    // Zero is the highest number of an empty store.
    EXPECT_EQ(store.Highest(), expected.empty() ? 0 : expected.back());
    for (int32_t n : expected) {
        const uint8_t* image = store.Find(n);
        ASSERT_NE(image, nullptr) << n;
        EXPECT_EQ(std::memcmp(image, ImageOf(n).data(), Size), 0) << n;
    }
}

TEST(ParkedRecords, HoldExactlyWhatWasParkedAndNotRemovedInAnyOrder) {
    TParkedRecords store;
    store.SetRecordSize(Size);
    std::map<int32_t, bool> model;
    // Consecutive appends, numbers far apart, both ends of a block, then random changes.
    std::vector<int32_t> numbers;
    for (int32_t n = 1; n <= 300; ++n)
        numbers.push_back(n);
    for (int32_t n : {1000, 1023, 1024, 1087, 2000000000, 63, 64, 65})
        numbers.push_back(n);
    // 63, 64 and 65 are already among the first 300, so the guard skips them and 305 records are
    // parked, each number once.
    for (int32_t n : numbers)
        if (!model.count(n)) {
            store.Park(n, ImageOf(n).data());
            model[n] = true;
        }
    ExpectHolds(store, model);
    // Absent numbers next to held ones: 999 lies just below 1000, and 366 lies past the end of the
    // consecutive run.
    EXPECT_EQ(store.Find(999), nullptr);
    EXPECT_EQ(store.Find(66 + 300), nullptr);
    EXPECT_FALSE(store.Remove(999));

    // The fixed seed repeats the same changes on every run. Each step toggles one number from 1 to
    // 1500, so 2000000000 is never drawn and stays the highest.
    std::mt19937 random(7);
    for (int step = 0; step < 5000; ++step) {
        const int32_t n = 1 + static_cast<int32_t>(random() % 1500);
        if (model.count(n)) {
            EXPECT_TRUE(store.Remove(n));
            model.erase(n);
        } else {
            store.Park(n, ImageOf(n).data());
            model[n] = true;
        }
    }
    ExpectHolds(store, model);
    // Emptied blocks go back one by one; Clear gives back the rest.
    for (auto it = model.begin(); it != model.end();) {
        EXPECT_TRUE(store.Remove(it->first));
        it = model.erase(it);
        // Removal goes from the lowest number up, so the ten highest remain for the check and for
        // Clear.
        if (model.size() == 10) break;
    }
    ExpectHolds(store, model);
    store.Clear();
    EXPECT_TRUE(store.Empty());
    EXPECT_EQ(store.BlockBytes(), 0u);
    EXPECT_TRUE(TParkedRecords::TAscending(store).AtEnd());
}

TEST(ParkedRecords, ConsecutiveRecordsCostAboutTheirImages) {
    TParkedRecords store;
    store.SetRecordSize(60);
    std::vector<uint8_t> image(60, 1);
    for (int32_t n = 1; n <= 64000; ++n)
        store.Park(n, image.data());
    // The images take 64000 * 60 = 3,840,000 bytes and the limit is 3,904,000, which leaves less
    // than one byte of overhead per record.
    EXPECT_LT(store.BlockBytes(), size_t{64000} * 61);
}

}  // namespace
}  // namespace quarne::test
