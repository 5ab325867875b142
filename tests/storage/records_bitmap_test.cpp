#include "engine/storage/records_bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/storage/engine_errors.h"

namespace quarne {
namespace {

// The plain model: members[r] for records 1..n (index 0 unused).
using TModel = std::vector<bool>;

int ModelCount(const TModel& m, int from, int to) {
    int count = 0;
    for (int r = std::max(from, 1); r <= to && r < static_cast<int>(m.size()); ++r)
        count += m[r];
    return count;
}

// Record by record, the way the walk is defined.
bool ModelForward(const TModel& m, int32_t& position, int32_t count, int32_t& ordinal) {
    const int n = static_cast<int>(m.size()) - 1;
    if (position + 1 > n) return false;
    if (count < 1) return true;
    for (int r = std::max(position + 1, 1); r <= n; ++r) {
        if (!m[r]) continue;
        position = r;
        ++ordinal;
        if (--count == 0) return true;
    }
    return false;
}

bool ModelBackward(const TModel& m, int32_t& position, int32_t count, int32_t& ordinal) {
    const int n = static_cast<int>(m.size()) - 1;
    if (position - 1 < 1) return false;
    if (count < 1) return true;
    for (int r = std::min(position - 1, n); r >= 1; --r) {
        if (!m[r]) continue;
        position = r;
        --ordinal;
        if (--count == 0) return true;
    }
    return false;
}

int ModelRunForward(const TModel& m, int r, int limit) {
    int run = 0;
    for (int x = std::max(r + 1, 1); x < static_cast<int>(m.size()) && m[x] && run < limit; ++x) {
        ++run;
    }
    return run;
}

int ModelRunBackward(const TModel& m, int r, int limit) {
    int run = 0;
    const int n = static_cast<int>(m.size()) - 1;
    for (int x = std::min(r - 1, n); x >= 1 && m[x] && run < limit; --x)
        ++run;
    return run;
}

// Fills a bitmap of n records whose bits above n (and beyond the words in use) are junk,
// then sets the members of a random model.
TModel FillRandom(TRecordsBitmap& bitmap, int32_t n, double density, std::mt19937& random) {
    bitmap.SetRecordCount(n);
    bitmap.SetAll();
    std::bernoulli_distribution member(density);
    TModel model(n + 1, false);
    for (int r = 1; r <= n; ++r) {
        model[r] = member(random);
        if (!model[r]) bitmap.Exclude(r);
    }
    return model;
}

void ExpectMatches(const TRecordsBitmap& bitmap, const TModel& model) {
    const int n = static_cast<int>(model.size()) - 1;
    ASSERT_EQ(bitmap.GetRecordCount(), n);
    for (int r = -1; r <= n + 1; ++r) {
        ASSERT_EQ(bitmap.IsSet(r), r >= 1 && r <= n && model[r]) << "record " << r;
    }
    const int count = ModelCount(model, 1, n);
    EXPECT_EQ(bitmap.CountSet(), count);
    EXPECT_EQ(bitmap.AnySet(), count > 0);
    EXPECT_TRUE(bitmap.HasAtLeast(count));
    EXPECT_FALSE(bitmap.HasAtLeast(count + 1));
}

void ExpectSameWalks(const TRecordsBitmap& bitmap, const TModel& model, std::mt19937& random) {
    const int n = static_cast<int>(model.size()) - 1;
    int before = 0;
    for (int r = -1; r <= n + 2; ++r) {
        ASSERT_EQ(bitmap.CountSetBefore(r), before) << r;
        if (r >= 1 && r <= n) before += model[r];
    }
    const int total = before;
    std::uniform_int_distribution<int> anyPosition(-1, n + 2);
    std::uniform_int_distribution<int> anyCount(0, total + 3);
    for (int i = 0; i < 300; ++i) {
        const int start = i < 4 ? std::vector<int>{0, 1, n, n + 1}[i] : anyPosition(random);
        // Small steps (the common next/prior), then anything up to past the end.
        const int count = i % 3 == 0 ? 1 + i % 5 : anyCount(random);
        int32_t position = start, ordinal = 1000, expectPosition = start, expectOrdinal = 1000;
        bool done = bitmap.MoveForward(position, count, ordinal);
        ASSERT_EQ(done, ModelForward(model, expectPosition, count, expectOrdinal))
            << "forward from " << start << " by " << count;
        ASSERT_EQ(position, expectPosition) << "forward from " << start << " by " << count;
        ASSERT_EQ(ordinal, expectOrdinal) << "forward from " << start << " by " << count;

        position = expectPosition = start;
        ordinal = expectOrdinal = 1000;
        done = bitmap.MoveBackward(position, count, ordinal);
        ASSERT_EQ(done, ModelBackward(model, expectPosition, count, expectOrdinal))
            << "backward from " << start << " by " << count;
        ASSERT_EQ(position, expectPosition) << "backward from " << start << " by " << count;
        ASSERT_EQ(ordinal, expectOrdinal) << "backward from " << start << " by " << count;

        const int limit = 1 + i % 70;
        ASSERT_EQ(bitmap.CountRunForward(start, limit), ModelRunForward(model, start, limit))
            << "run after " << start;
        ASSERT_EQ(bitmap.CountRunBackward(start, limit), ModelRunBackward(model, start, limit))
            << "run before " << start;
    }
}

// Sizes at and around word edges, and some not a multiple of 32.
const int32_t Sizes[] = {1, 10, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 1000, 2049, 5003};

TEST(RecordsBitmap, SmallExample) {
    TRecordsBitmap bitmap;
    bitmap.SetRecordCount(40);
    for (int r : {1, 33, 40})
        bitmap.Include(r);
    EXPECT_EQ(bitmap.CountSet(), 3);
    EXPECT_EQ(bitmap.CountSetBefore(40), 2);
    EXPECT_EQ(bitmap.CountSetBefore(1), 0);

    int32_t position = 1, ordinal = 1;
    EXPECT_TRUE(bitmap.MoveForward(position, 2, ordinal));
    EXPECT_EQ(position, 40);
    EXPECT_EQ(ordinal, 3);
    position = 1, ordinal = 1;
    EXPECT_FALSE(bitmap.MoveForward(position, 3, ordinal));
    EXPECT_EQ(position, 40);
    EXPECT_EQ(ordinal, 3);
    // From the last record there is nothing to visit.
    EXPECT_FALSE(bitmap.MoveForward(position, 1, ordinal));
    EXPECT_EQ(position, 40);
    EXPECT_EQ(ordinal, 3);

    position = 1, ordinal = 1;
    EXPECT_FALSE(bitmap.MoveBackward(position, 1, ordinal));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(ordinal, 1);
    position = 33, ordinal = 2;
    EXPECT_TRUE(bitmap.MoveBackward(position, 1, ordinal));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(ordinal, 1);
    // Going to the last record, as the cursor does: from n + 1 one step back.
    position = 41, ordinal = 4;
    EXPECT_TRUE(bitmap.MoveBackward(position, 1, ordinal));
    EXPECT_EQ(position, 40);
    EXPECT_EQ(ordinal, 3);
}

TEST(RecordsBitmap, WalkPastTheEndStopsOnTheLastMember) {
    TRecordsBitmap bitmap;
    bitmap.SetRecordCount(100);
    bitmap.SetAll();
    for (int r = 65; r <= 100; ++r)
        bitmap.Exclude(r);
    int32_t position = 0, ordinal = 0;
    EXPECT_FALSE(bitmap.MoveForward(position, 1000, ordinal));
    EXPECT_EQ(position, 64);
    EXPECT_EQ(ordinal, 64);
    // Ones words passed whole still land on the exact member.
    position = 0, ordinal = 0;
    EXPECT_TRUE(bitmap.MoveForward(position, 33, ordinal));
    EXPECT_EQ(position, 33);
    EXPECT_EQ(ordinal, 33);
    position = 101, ordinal = 65;
    EXPECT_TRUE(bitmap.MoveBackward(position, 64, ordinal));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(ordinal, 1);
}

TEST(RecordsBitmap, RandomSetsAgreeWithTheModel) {
    std::mt19937 random(20240611);
    for (int32_t n : Sizes) {
        for (double density : {0.02, 0.5, 0.97}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " density " << density);
            TRecordsBitmap bitmap;
            const TModel model = FillRandom(bitmap, n, density, random);
            ExpectMatches(bitmap, model);
            ExpectSameWalks(bitmap, model, random);
        }
    }
}

// A bitmap from ClearAll holds a few members as a list of record numbers: every count and
// walk must be the bits' answer, through includes in any order and repeats, excludes, ANDs
// and ORs with either form, and once it has grown into bits.
TEST(RecordsBitmap, FewMembersHeldAsAListAgreeWithTheModel) {
    std::mt19937 random(41);
    for (int32_t n : {10, 129, 5003, 100000}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        TRecordsBitmap bitmap;
        bitmap.SetRecordCount(n);
        bitmap.SetAll();
        bitmap.ClearAll();
        ASSERT_TRUE(bitmap.IsList());
        TModel model(n + 1, false);
        std::uniform_int_distribution<int32_t> anyRecord(1, n);
        for (int i = 0; i < 40; ++i) {
            const int32_t r = anyRecord(random);
            bitmap.Include(r);
            bitmap.Include(r);
            model[r] = true;
        }
        for (int i = 0; i < 10; ++i) {
            const int32_t r = anyRecord(random);
            bitmap.Exclude(r);
            model[r] = false;
        }
        EXPECT_TRUE(bitmap.IsList());
        ExpectMatches(bitmap, model);
        ExpectSameWalks(bitmap, model, random);

        // AND with bits and a list stays a list; the bits' own answer for the same sets.
        TRecordsBitmap other;
        const TModel half = FillRandom(other, n, 0.5, random);
        TRecordsBitmap asBits;
        asBits.Assign(other);
        bitmap.AndWith(other);
        for (int r = 1; r <= n; ++r)
            model[r] = model[r] && half[r];
        EXPECT_TRUE(bitmap.IsList());
        ExpectMatches(bitmap, model);
        asBits.AndWith(bitmap);
        EXPECT_TRUE(asBits.IsList());
        ExpectMatches(asBits, model);
        ExpectMatches(other, half);  // the operand shared no change

        // OR of two lists, then past the list's limit: bits, with the same members.
        TRecordsBitmap more;
        more.SetRecordCount(n);
        more.ClearAll();
        for (int i = 0; i < 3; ++i) {
            const int32_t r = anyRecord(random);
            more.Include(r);
            model[r] = true;
        }
        bitmap.OrWith(more);
        ExpectMatches(bitmap, model);
        for (int32_t r = 1; r <= n; r += 3) {
            bitmap.Include(r);
            model[r] = true;
        }
        EXPECT_EQ(bitmap.IsList(), n <= 3 * 64);
        ExpectMatches(bitmap, model);
        ExpectSameWalks(bitmap, model, random);
        bitmap.Invert();
        EXPECT_FALSE(bitmap.IsList());
        for (int r = 1; r <= n; ++r)
            model[r] = !model[r];
        ExpectMatches(bitmap, model);
    }
}

// KeepMembersWhere visits exactly the members, in ascending order, and takes out those it
// is told to, in bits and in a list, on words shared with a copy (which keeps its members)
// and with counts before a record already asked for (which then follow the change).
TEST(RecordsBitmap, KeepingMembersWhereATestSaysSoVisitsEachMemberOnce) {
    std::mt19937 random(12);
    for (int32_t n : Sizes) {
        for (bool list : {false, true}) {
            SCOPED_TRACE(testing::Message() << "n " << n << (list ? " list" : " bits"));
            TRecordsBitmap bitmap;
            TModel model(n + 1, false);
            if (list) {
                bitmap.SetRecordCount(n);
                bitmap.ClearAll();
                std::uniform_int_distribution<int32_t> anyRecord(1, n);
                for (int i = 0; i < 20; ++i) {
                    const int32_t r = anyRecord(random);
                    bitmap.Include(r);
                    model[r] = true;
                }
                ASSERT_TRUE(bitmap.IsList());
            } else {
                model = FillRandom(bitmap, n, 0.6, random);
            }
            TRecordsBitmap copy;
            copy.Assign(bitmap);
            const TModel before = model;
            (void)bitmap.CountSetBefore(n);
            std::vector<int32_t> visited;
            bitmap.KeepMembersWhere([&](int32_t r) {
                visited.push_back(r);
                const bool keep = r % 3 != 0;
                if (!keep) model[r] = false;
                return keep;
            });
            std::vector<int32_t> members;
            for (int32_t r = 1; r <= n; ++r)
                if (before[r]) members.push_back(r);
            EXPECT_EQ(visited, members);
            ExpectMatches(bitmap, model);
            ExpectSameWalks(bitmap, model, random);
            ExpectMatches(copy, before);
        }
    }
}

TEST(RecordsBitmap, AListKeepsMembersAboveTheCountAsBitsDo) {
    TRecordsBitmap bitmap;
    bitmap.SetRecordCount(1000);
    bitmap.ClearAll();
    bitmap.Include(900);
    bitmap.Include(3);
    bitmap.SetRecordCount(500);
    EXPECT_EQ(bitmap.CountSet(), 1);
    int32_t position = 0, ordinal = 0;
    EXPECT_FALSE(bitmap.MoveForward(position, 2, ordinal));
    EXPECT_EQ(position, 3);
    bitmap.SetRecordCount(1000);
    EXPECT_TRUE(bitmap.IsSet(900));
    bitmap.SetRecordCount(0);
    bitmap.SetRecordCount(1000);
    EXPECT_EQ(bitmap.CountSet(), 0);
}

TEST(RecordsBitmap, CopiesShareTheirWordsUntilOneWrites) {
    std::mt19937 random(7);
    TRecordsBitmap source;
    const TModel model = FillRandom(source, 5003, 0.5, random);
    TRecordsBitmap first, second;
    first.Assign(source);
    second.Assign(first);
    // Each writer gets words of its own; the others keep theirs.
    first.Include(2);
    first.Exclude(3);
    TModel firstModel = model;
    firstModel[2] = true;
    firstModel[3] = false;
    second.Invert();
    TModel secondModel = model;
    for (size_t r = 1; r < secondModel.size(); ++r)
        secondModel[r] = !secondModel[r];
    source.AndWith(first);
    TModel sourceModel = model;
    sourceModel[3] = false;
    ExpectMatches(first, firstModel);
    ExpectMatches(second, secondModel);
    ExpectMatches(source, sourceModel);
    {
        TRecordsBitmap gone;
        gone.Assign(source);
    }  // the last copy gives up its share: the source's words stay
    source.Include(1);
    sourceModel[1] = true;
    ExpectMatches(source, sourceModel);
    // A shared buffer that grows is copied, not moved under the other user.
    TRecordsBitmap grown;
    grown.Assign(source);
    grown.SetRecordCount(100000);
    grown.Include(99999);
    ExpectMatches(source, sourceModel);
    EXPECT_TRUE(grown.IsSet(99999));
    EXPECT_EQ(grown.CountSetBefore(5004), source.CountSet());
}

// Counts before a record kept with the words (blocks of 32,768 records) must follow every
// write, of this bitmap or of one sharing its words.
TEST(RecordsBitmap, CountsBeforeARecordFollowWrites) {
    std::mt19937 random(3);
    TRecordsBitmap a;
    TModel model = FillRandom(a, 200000, 0.5, random);
    const auto before = [&](const TModel& m, int r) { return ModelCount(m, 1, r - 1); };
    EXPECT_EQ(a.CountSetBefore(150000), before(model, 150000));
    TRecordsBitmap b;
    b.Assign(a);
    EXPECT_EQ(b.CountSetBefore(190000), before(model, 190000));
    a.Include(5);
    a.Exclude(40000);
    TModel changed = model;
    changed[5] = true;
    changed[40000] = false;
    for (int r : {2, 32769, 40001, 100000, 199999, 200001})
        EXPECT_EQ(a.CountSetBefore(r), before(changed, r)) << r;
    EXPECT_EQ(b.CountSetBefore(190000), before(model, 190000));
    b.Invert();
    EXPECT_EQ(b.CountSetBefore(100001), 100000 - before(model, 100001));
    ExpectMatches(a, changed);
}

// A full bitmap knows its counts without counting: they must follow every later write, in
// the bitmap and in a copy sharing its words, whatever buffer it had before.
TEST(RecordsBitmap, AFullBitmapsCountsFollowWrites) {
    const auto before = [](const TModel& m, int r) { return ModelCount(m, 1, r - 1); };
    for (const int32_t oldCount : {0, 100, 70000, 300000}) {
        std::mt19937 random(static_cast<unsigned>(oldCount) + 7);
        TRecordsBitmap a;
        FillRandom(a, oldCount, 0.3, random);  // junk the new form must not show
        if (oldCount == 100) a.ClearAll();     // a list
        a.SetAllRecords(200000);
        TModel model(200001, true);
        model[0] = false;
        ExpectMatches(a, model);
        for (int r : {1, 2, 32768, 32769, 32770, 100000, 200000, 200001, 250000})
            ASSERT_EQ(a.CountSetBefore(r), before(model, r)) << oldCount << " " << r;
        TRecordsBitmap copy;
        copy.Assign(a);
        // Writes that change nothing (a member included, a non-member excluded) keep the
        // counts known, in the bitmap and in the copy sharing its words.
        a.Include(7);
        copy.Exclude(250000);
        for (int r : {1, 8, 32769, 70000, 200001}) {
            EXPECT_EQ(a.CountSetBefore(r), before(model, r)) << oldCount << " " << r;
            EXPECT_EQ(copy.CountSetBefore(r), before(model, r)) << oldCount << " " << r;
        }
        a.Exclude(3);
        a.Exclude(40000);
        a.Exclude(3);
        model[3] = model[40000] = false;
        for (int r : {4, 40000, 40001, 150000, 200001})
            EXPECT_EQ(a.CountSetBefore(r), before(model, r)) << oldCount << " " << r;
        EXPECT_EQ(copy.CountSetBefore(150000), 149999);
        a.SetAll();
        copy.Exclude(100000);
        EXPECT_EQ(a.CountSetBefore(150000), 149999);
        EXPECT_EQ(copy.CountSetBefore(150000), 149998);
        a.SetAllRecords(0);
        EXPECT_EQ(a.GetRecordCount(), 0);
        EXPECT_EQ(a.CountSetBefore(10), 0);
    }
}

// Set in full until a write: SetAll then changes nothing, and a copy sharing the words
// keeps knowing it after the other side wrote.
TEST(RecordsBitmap, ASetInFullBitmapKnowsItUntilItsFirstWrite) {
    TRecordsBitmap a;
    EXPECT_FALSE(a.IsSetInFull());
    a.SetAllRecords(100000);
    EXPECT_TRUE(a.IsSetInFull());
    TRecordsBitmap copy;
    copy.Assign(a);
    a.Include(5);
    a.SetAll();
    EXPECT_TRUE(a.IsSetInFull());
    EXPECT_TRUE(copy.IsSetInFull());
    copy.Exclude(7);
    EXPECT_FALSE(copy.IsSetInFull());
    EXPECT_TRUE(a.IsSetInFull());
    EXPECT_EQ(a.CountSetBefore(10), 9);
    EXPECT_EQ(copy.CountSetBefore(10), 8);
    EXPECT_TRUE(a.IsSet(7));
    copy.SetAll();
    EXPECT_TRUE(copy.IsSet(7));
    EXPECT_EQ(copy.CountSetBefore(70000), 69999);
    a.SetAllRecords(50);
    a.Exclude(3);
    EXPECT_FALSE(a.IsSetInFull());
    a.SetAll();
    EXPECT_TRUE(a.IsSet(3));
    EXPECT_EQ(a.CountSet(), 50);
    a.ClearAll();
    EXPECT_FALSE(a.IsSetInFull());
    a.SetRecordCount(0);
    EXPECT_FALSE(a.IsSetInFull());
}

TEST(RecordsBitmap, PartialCountsAcrossBlocksAndSwaps) {
    // Members far apart in a bitmap of several counting blocks, junk above the count.
    TRecordsBitmap a;
    a.SetRecordCount(100000);
    a.ClearAll();
    const int32_t members[] = {1, 64, 32768, 32769, 65537, 99999, 100000};
    for (int32_t r : members)
        a.Include(r);
    a.SetRecordCount(99999);  // 100000 stays set above the count
    EXPECT_TRUE(a.AnySet());
    EXPECT_EQ(a.CountSet(), 6);
    for (int64_t n : {-1, 0, 1, 3, 5, 6})
        EXPECT_TRUE(a.HasAtLeast(n)) << n;
    EXPECT_FALSE(a.HasAtLeast(7));

    TRecordsBitmap b;
    b.SetRecordCount(10);
    b.Include(3);
    a.Swap(b);
    EXPECT_EQ(a.GetRecordCount(), 10);
    EXPECT_EQ(a.CountSet(), 1);
    EXPECT_TRUE(a.IsSet(3));
    EXPECT_EQ(b.GetRecordCount(), 99999);
    EXPECT_EQ(b.CountSet(), 6);
    EXPECT_TRUE(b.IsSet(99999));

    TRecordsBitmap empty;
    EXPECT_FALSE(empty.AnySet());
    EXPECT_FALSE(empty.HasAtLeast(1));
    EXPECT_TRUE(empty.HasAtLeast(0));
}

TEST(RecordsBitmap, HasAtLeastAcrossItsCountingSteps) {
    // Bits form, members at both ends of the words on either side of each place where one
    // counting step of HasAtLeast ends and the next begins, and junk above the count.
    constexpr int32_t n = 100000 - 5;
    constexpr int32_t lastWord = (n - 1) / 64;
    for (const int32_t word : {0, 7, 8, 23, 24, 55, 56, 119, 120, 247, 248, 503, 504, 1015,
                               1016, 1527, 1528, lastWord - 1, lastWord}) {
        TRecordsBitmap bitmap;
        bitmap.SetRecordCount(n + 60);
        bitmap.SetAll();
        bitmap.Invert();
        ASSERT_FALSE(bitmap.IsList());
        bitmap.Include(n + 30);
        bitmap.SetRecordCount(n);
        int64_t count = 0;
        for (const int32_t r : {word * 64 + 1, word * 64 + 64}) {
            if (r > n) continue;
            bitmap.Include(r);
            ++count;
        }
        ASSERT_EQ(bitmap.CountSet(), count) << word;
        EXPECT_TRUE(bitmap.HasAtLeast(count)) << word;
        EXPECT_FALSE(bitmap.HasAtLeast(count + 1)) << word;
        bitmap.Include(n);
        EXPECT_TRUE(bitmap.HasAtLeast(count + 1)) << word;
        EXPECT_FALSE(bitmap.HasAtLeast(count + 2)) << word;
    }
}

TEST(RecordsBitmap, WordEdges) {
    for (int32_t n : {64, 65, 96, 130}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        std::mt19937 random(n);
        TRecordsBitmap bitmap;
        bitmap.SetRecordCount(n);
        TModel model(n + 1, false);
        for (int r : {31, 32, 33, 64, 65}) {
            bitmap.Include(r);
            if (r <= n) model[r] = true;
        }
        ExpectMatches(bitmap, model);
        ExpectSameWalks(bitmap, model, random);
        bitmap.Exclude(32);
        model[32] = false;
        ExpectMatches(bitmap, model);
        ExpectSameWalks(bitmap, model, random);
    }
}

TEST(RecordsBitmap, AndOrNotWordWise) {
    std::mt19937 random(77);
    for (int32_t n : Sizes) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        TRecordsBitmap a, b, c;
        const TModel ma = FillRandom(a, n, 0.5, random);
        // The other operand may cover more records than this one.
        const TModel mbLong = FillRandom(b, n + 40, 0.5, random);
        const TModel mb(mbLong.begin(), mbLong.begin() + n + 1);

        c.Assign(a);
        ExpectMatches(c, ma);
        c.AndWith(b);
        TModel expect(n + 1, false);
        for (int r = 1; r <= n; ++r)
            expect[r] = ma[r] && mb[r];
        ExpectMatches(c, expect);
        ExpectSameWalks(c, expect, random);

        c.Assign(a);
        c.OrWith(b);
        for (int r = 1; r <= n; ++r)
            expect[r] = ma[r] || mb[r];
        ExpectMatches(c, expect);

        c.Assign(a);
        c.Invert();
        for (int r = 1; r <= n; ++r)
            expect[r] = !ma[r];
        ExpectMatches(c, expect);
        ExpectSameWalks(c, expect, random);
    }
}

TEST(RecordsBitmap, ShorterOtherOperandCountsAsNonMembersBeyondItsEnd) {
    TRecordsBitmap a, b;
    a.SetRecordCount(200);
    a.SetAll();
    b.SetRecordCount(70);
    b.SetAll();  // junk above record 70 must not leak in
    b.Exclude(5);
    a.AndWith(b);
    EXPECT_EQ(a.CountSet(), 69);
    EXPECT_FALSE(a.IsSet(71));
    EXPECT_TRUE(a.IsSet(70));

    TRecordsBitmap c, empty;
    c.SetRecordCount(100);
    b.Include(5);
    c.OrWith(b);
    EXPECT_EQ(c.CountSet(), 70);
    c.AndWith(empty);
    EXPECT_EQ(c.CountSet(), 0);
}

TEST(RecordsBitmap, JunkAboveTheCountIsNeverCounted) {
    TRecordsBitmap bitmap;
    bitmap.SetRecordCount(10);
    bitmap.SetAll();
    EXPECT_EQ(bitmap.GetCapacity(), 256u);
    EXPECT_EQ(bitmap.CountSet(), 10);
    EXPECT_EQ(bitmap.CountSetBefore(50), 10);
    EXPECT_FALSE(bitmap.IsSet(11));
    int32_t position = 10, ordinal = 10;
    EXPECT_FALSE(bitmap.MoveForward(position, 1, ordinal));
    position = 5, ordinal = 5;
    EXPECT_FALSE(bitmap.MoveForward(position, 6, ordinal));
    EXPECT_EQ(position, 10);
    EXPECT_EQ(bitmap.CountRunForward(0, 100), 10);
    EXPECT_EQ(bitmap.CountRunBackward(500, 100), 10);

    // Growing shows what the new records' bits held.
    bitmap.SetRecordCount(20);
    EXPECT_EQ(bitmap.CountSet(), 20);
    EXPECT_TRUE(bitmap.IsSet(20));

    bitmap.SetRecordCount(33);
    bitmap.ClearAll();
    bitmap.Invert();
    EXPECT_EQ(bitmap.CountSet(), 33);
    position = 100, ordinal = 0;
    EXPECT_TRUE(bitmap.MoveBackward(position, 1, ordinal));
    EXPECT_EQ(position, 33);
}

TEST(RecordsBitmap, RecordCountGrowsAndShrinksInBlocks) {
    TRecordsBitmap bitmap;
    EXPECT_EQ(bitmap.GetCapacity(), 0u);
    EXPECT_FALSE(bitmap.IsSet(1));
    EXPECT_EQ(bitmap.CountSet(), 0);
    int32_t position = 0, ordinal = 0;
    EXPECT_FALSE(bitmap.MoveForward(position, 1, ordinal));
    EXPECT_FALSE(bitmap.MoveBackward(position, 1, ordinal));

    bitmap.SetRecordCount(2048);  // 256 bytes exactly
    EXPECT_EQ(bitmap.GetCapacity(), 256u);
    EXPECT_EQ(bitmap.GetBitCount(), 2048);
    EXPECT_EQ(bitmap.GetWordCount(), 64);
    bitmap.Include(2048);
    bitmap.Include(1);
    bitmap.SetRecordCount(2049);
    EXPECT_EQ(bitmap.GetCapacity(), 512u);
    EXPECT_EQ(bitmap.GetBitCount(), 2080);
    EXPECT_EQ(bitmap.GetWordCount(), 65);
    EXPECT_FALSE(bitmap.IsSet(2049));  // new bytes come zero-filled
    EXPECT_EQ(bitmap.CountSet(), 2);

    // Shrinking keeps the buffer and the bits; growing back shows them again.
    bitmap.SetRecordCount(100);
    EXPECT_EQ(bitmap.GetCapacity(), 512u);
    EXPECT_EQ(bitmap.CountSet(), 1);
    bitmap.SetRecordCount(2048);
    EXPECT_TRUE(bitmap.IsSet(2048));

    bitmap.SetRecordCount(2048);  // same count: nothing happens
    EXPECT_EQ(bitmap.CountSet(), 2);
    bitmap.SetRecordCount(0);
    EXPECT_EQ(bitmap.GetCapacity(), 0u);
    EXPECT_EQ(bitmap.GetWordCount(), 0);
    bitmap.SetRecordCount(-4);
    EXPECT_EQ(bitmap.GetRecordCount(), 0);

    bitmap.SetRecordCount(64);
    EXPECT_EQ(bitmap.CountSet(), 0);  // the freed buffer came back zeroed
    EXPECT_THROW(bitmap.SetRecordCount(TRecordsBitmap::MaxRecordCount + 1), EEngineError);
    EXPECT_EQ(bitmap.GetRecordCount(), 64);
}

TEST(RecordsBitmap, RecordsOutsideTheRangeAreIgnored) {
    TRecordsBitmap bitmap;
    bitmap.SetRecordCount(40);
    bitmap.Include(0);
    bitmap.Include(-7);
    bitmap.Include(41);
    bitmap.Include(INT32_MIN);
    EXPECT_EQ(bitmap.CountSet(), 0);
    EXPECT_FALSE(bitmap.IsSet(0));
    bitmap.SetAll();
    bitmap.Exclude(0);
    bitmap.Exclude(41);
    EXPECT_EQ(bitmap.CountSet(), 40);
    EXPECT_FALSE(bitmap.IsSet(INT32_MAX));

    int32_t position = 3, ordinal = 3;
    EXPECT_TRUE(bitmap.MoveForward(position, 0, ordinal));
    EXPECT_EQ(position, 3);
    EXPECT_TRUE(bitmap.MoveBackward(position, -2, ordinal));
    EXPECT_EQ(position, 3);
    position = INT32_MAX;
    EXPECT_FALSE(bitmap.MoveForward(position, 1, ordinal));
    position = INT32_MIN;
    EXPECT_FALSE(bitmap.MoveBackward(position, 1, ordinal));
}

TEST(RecordsBitmap, AssignCopiesCountAndBits) {
    TRecordsBitmap source, copy;
    source.SetRecordCount(5000);
    source.Include(4999);
    source.Include(7);
    copy.SetRecordCount(10);
    copy.SetAll();
    copy.Assign(source);
    EXPECT_EQ(copy.GetRecordCount(), 5000);
    EXPECT_EQ(copy.GetCapacity(), source.GetCapacity());
    EXPECT_EQ(copy.CountSet(), 2);
    EXPECT_TRUE(copy.IsSet(4999));
    copy.Assign(copy);
    EXPECT_EQ(copy.CountSet(), 2);

    TRecordsBitmap empty;
    copy.Assign(empty);
    EXPECT_EQ(copy.GetRecordCount(), 0);
    EXPECT_EQ(copy.CountSet(), 0);
}

TEST(RecordsBitmap, PoolHandsOutAndTakesBack) {
    CreateRecordsBitmapPool();
    ASSERT_NE(RecordsBitmapPool(), nullptr);
    TRecordsBitmapStack& pool = *RecordsBitmapPool();
    EXPECT_EQ(pool.Count(), 0);

    TRecordsBitmap* bitmap = NewRecordsBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetRecordCount(), 0);
    bitmap->SetRecordCount(300);
    bitmap->SetAll();
    TRecordsBitmap* kept = bitmap;
    ReleaseRecordsBitmap(bitmap);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(pool.Count(), 1);
    ReleaseRecordsBitmap(bitmap);  // nil does nothing
    EXPECT_EQ(pool.Count(), 1);

    // The same object comes back, cleared, with its count and buffer.
    bitmap = NewRecordsBitmap();
    EXPECT_EQ(bitmap, kept);
    EXPECT_EQ(bitmap->GetRecordCount(), 300);
    EXPECT_EQ(bitmap->GetCapacity(), 256u);
    EXPECT_EQ(bitmap->CountSet(), 0);
    EXPECT_EQ(pool.Count(), 0);
    ReleaseRecordsBitmap(bitmap);

    // Last in, first out; no more than 64 are kept (the 65th is freed; ASan sees leaks).
    std::vector<TRecordsBitmap*> many;
    for (int i = 0; i < 66; ++i)
        many.push_back(NewRecordsBitmap());
    EXPECT_EQ(many[0], kept);
    for (auto*& b : many)
        ReleaseRecordsBitmap(b);
    EXPECT_EQ(pool.Count(), TRecordsBitmapStack::MaxFree);
    TRecordsBitmap* last = NewRecordsBitmap();
    EXPECT_EQ(pool.Count(), TRecordsBitmapStack::MaxFree - 1);
    ReleaseRecordsBitmap(last);

    {
        TPooledRecordsBitmap guard = NewPooledRecordsBitmap();
        EXPECT_EQ(pool.Count(), TRecordsBitmapStack::MaxFree - 1);
    }
    EXPECT_EQ(pool.Count(), TRecordsBitmapStack::MaxFree);

    FreeRecordsBitmapPool();
    EXPECT_EQ(RecordsBitmapPool(), nullptr);
    // Without a pool bitmaps are plain objects.
    bitmap = NewRecordsBitmap();
    ASSERT_NE(bitmap, nullptr);
    ReleaseRecordsBitmap(bitmap);
    EXPECT_EQ(bitmap, nullptr);
    FreeRecordsBitmapPool();
}

}  // namespace
}  // namespace quarne
