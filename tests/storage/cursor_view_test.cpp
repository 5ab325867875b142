// The cursor's view alone: the combination of live records and range, the upkeep of one
// record (slots that come into being between stay out of the view), and the natural-order
// walks with their ordinals.
#include "engine/storage/cursor_view.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarne {
namespace {

// A view over slots records: live and in range as given (range empty: no range).
void Fill(TCursorView& view, int32_t slots, const std::vector<int32_t>& live,
          const std::vector<int32_t>& range) {
    view.SetOnBitmaps(true);
    view.SetSlotCount(slots);
    for (TRecordsBitmap* bitmap : {&view.Live(), &view.Range()}) {
        bitmap->SetRecordCount(slots);
        bitmap->ClearAll();
    }
    for (int32_t r : live)
        view.Live().Include(r);
    for (int32_t r : range)
        view.Range().Include(r);
    view.Combine(!range.empty(), static_cast<int32_t>(live.size()));
}

std::vector<int32_t> Forward(const TCursorView& view) {
    std::vector<int32_t> records;
    int32_t recordNo = 0;
    int32_t ordinal = 0;
    if (!view.First(recordNo, ordinal)) return records;
    do {
        EXPECT_EQ(ordinal, static_cast<int32_t>(records.size()) + 1);
        EXPECT_EQ(view.OrdinalOf(recordNo), ordinal);
        records.push_back(recordNo);
    } while (view.Move(recordNo, 1, ordinal));
    return records;
}

TEST(CursorView, CombinesRangeAndLiveAndKeepsThemThroughRecordUpkeep) {
    TCursorView view;
    view.TakeBitmaps();
    Fill(view, 10, {1, 2, 4, 5, 7, 8, 10}, {2, 3, 4, 5, 6, 7});
    EXPECT_EQ(Forward(view), (std::vector<int32_t>{2, 4, 5, 7}));
    EXPECT_EQ(view.GetRecordCount(), 4);

    // An append beyond the slots known: the slots in between exist for no one yet.
    view.IncludeRecord(13, 10, true, true);
    view.Combine(true, 8);
    EXPECT_EQ(Forward(view), (std::vector<int32_t>{2, 4, 5, 7, 13}));
    view.IncludeRecord(3, 13, true, false);  // a record modified out of the range
    view.RemoveRecord(5);
    view.Combine(true, 8);
    EXPECT_EQ(Forward(view), (std::vector<int32_t>{2, 4, 7, 13}));
    EXPECT_EQ(view.GetRecordCount(), 4);

    // Without a range the count is the live count given, not counted again.
    view.Combine(false, 8);
    EXPECT_EQ(Forward(view), (std::vector<int32_t>{1, 2, 3, 4, 7, 8, 10, 13}));
    EXPECT_EQ(view.GetRecordCount(), 8);

    // A rebuild under way shows nothing until the bitmaps are combined again.
    view.SetSlotCount(13);
    EXPECT_EQ(view.GetSlotCount(), 13);
    EXPECT_EQ(view.GetRecordCount(), 0);
    EXPECT_FALSE(view.IsVisible(1));
    view.Combine(false, 8);
    EXPECT_EQ(Forward(view), (std::vector<int32_t>{1, 2, 3, 4, 7, 8, 10, 13}));

    // A further set of records narrows the view, and the count follows.
    TPooledRecordsBitmap even = NewPooledRecordsBitmap();
    even->SetRecordCount(view.GetSlotCount());
    even->ClearAll();
    for (int32_t r = 2; r <= even->GetRecordCount(); r += 2)
        even->Include(r);
    view.Restrict(*even);
    EXPECT_EQ(Forward(view), (std::vector<int32_t>{2, 4, 8, 10}));
    EXPECT_EQ(view.GetRecordCount(), 4);

    view.Clear();
    EXPECT_EQ(view.GetRecordCount(), 0);
    EXPECT_EQ(view.GetSlotCount(), 0);
}

TEST(CursorView, WalksInNaturalOrderFromEitherEnd) {
    TCursorView view;
    EXPECT_FALSE(view.IsVisible(1));  // a remote cursor's view holds no bitmaps
    view.TakeBitmaps();
    Fill(view, 200, {3, 64, 65, 66, 67, 130, 199}, {});

    int32_t recordNo = 0;
    int32_t ordinal = 0;
    ASSERT_TRUE(view.Last(recordNo, ordinal));
    EXPECT_EQ(recordNo, 199);
    EXPECT_EQ(ordinal, 7);
    EXPECT_TRUE(view.Move(recordNo, -3, ordinal));
    EXPECT_EQ(recordNo, 66);
    EXPECT_EQ(ordinal, 4);
    // Running out stops on the last record reached.
    EXPECT_FALSE(view.Move(recordNo, -10, ordinal));
    EXPECT_EQ(recordNo, 3);
    EXPECT_EQ(ordinal, 1);

    struct TNearest {
        int32_t From;
        int32_t Found;
    };
    for (const TNearest& c : std::vector<TNearest>{{1, 3}, {3, 3}, {4, 64}, {100, 130}, {200, 199}})
        EXPECT_EQ(view.Nearest(c.From), c.Found) << "from " << c.From;
    EXPECT_EQ(view.CountRun(64, 10, 1), 3);
    EXPECT_EQ(view.CountRun(67, 10, 2), 3);

    Fill(view, 200, {}, {});
    EXPECT_FALSE(view.First(recordNo, ordinal));
    EXPECT_EQ(view.Nearest(50), 0);
}

TEST(CursorView, ReadAheadSpansReachTheFarthestVisibleRecordInTheWindow) {
    TCursorView view;
    view.TakeBitmaps();
    Fill(view, 200, {3, 64, 65, 66, 67, 130, 199}, {});
    struct TCase {
        int32_t RecordNo;
        int32_t Limit;
        int Direction;
        int32_t Span;
    };
    const TCase cases[] = {
        {3, 100, 1, 64},    // 64..67 within the window, 130 not
        {3, 60, 1, 0},      // nothing until 64
        {3, 61, 1, 61},     // the window's last slot
        {67, 200, 1, 132},  // to 199, the window cut at the slots
        {199, 10, 1, 0},    // the last record
        {130, 70, 2, 66},   // back to 64
        {64, 61, 2, 61},    // back to 3
        {64, 60, 2, 0},
        {3, 5, 2, 0},       // nothing before the first
        {5, 0, 1, 0},       // no window
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.RecordNo << " " << c.Limit << " " << c.Direction);
        EXPECT_EQ(view.SpanAhead(c.RecordNo, c.Limit, c.Direction), c.Span);
    }
}

}  // namespace
}  // namespace quarne
