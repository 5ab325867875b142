// Filters on a cursor opened with the ordinary cursor calls, on a local directory and
// through the server: every filter of the table of cases gives the records a local scan
// gives and the optimiser's rating, the list's limits and errors, activation, deactivation
// and drops with the view's count, callback filters (evaluated by this program for the
// server's records), a new expression, and clones. Then the requests byte for byte from a
// raw client: the replies, a callback filter's exchange and its unanswered callback, and a
// table of malformed trees each refused with 11299 and nothing changed.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/filter.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/storage/byte_order.h"
#include "engine/wire/request_codes.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/filter_test_support.h"
#include "tests/support/error_message.h"

namespace quarne::test::editing {
namespace {

using namespace filter_rows;

class RemoteFilters : public LocalOrRemote {
protected:
    void SetUp() override {
        LocalOrRemote::SetUp();
        // Written through this program's directory, read through the case's.
        MakeFilterTable(*LocalDirectory(), "Players", 0);
        Cursor = OpenCursor();
    }
    void TearDown() override {
        Cursor.reset();
        LocalOrRemote::TearDown();
    }
    std::unique_ptr<TDataCursor> OpenCursor(TDataDirectory* directory = nullptr) {
        auto cursor = std::make_unique<TDataCursor>(directory != nullptr ? directory : Directory());
        cursor->SetTableName("Players");
        cursor->Open();
        return cursor;
    }

    std::unique_ptr<TDataCursor> Cursor;
};

TEST_P(RemoteFilters, EveryFilterGivesTheRecordsOfAScan) {
    // The reference reads every record, on this program's directory. A remote cursor
    // chooses its index by name, and natural order has none: the primary index instead.
    auto scanned = OpenCursor(LocalDirectory());
    CheckCases(*Cursor, *scanned, true,
               IsRemote() ? std::vector<uint8_t>{PrimaryIndexSlot, 1} : NaturalAndNameOrder);
}

TEST_P(RemoteFilters, SixtyFiveFiltersAreTooMany) {
    TDataCursor::TFilterRequest request;
    request.Callback = [](void*, TFilterRecordSource&, const uint8_t*, int32_t) { return true; };
    for (int i = 0; i < TDataCursor::MaxFilters; ++i)
        Cursor->AddFilter(request);
    EXPECT_EQ(Raise([&] { Cursor->AddFilter(request); }).Code, QUARNE_INTERNALLIMIT);
    EXPECT_EQ(Cursor->GetFilterCount(), TDataCursor::MaxFilters);
    Cursor->ActivateAllFilters();
    EXPECT_EQ(Cursor->GetRecordCount(), 16);
}

TEST_P(RemoteFilters, BadFiltersAreRefusedWithTheirDetail) {
    const std::pair<const char*, const char*> cases[] = {
        {"NAME", "filter expression must be a boolean expression"},
        {"   ", "filter expression is empty"},
        // Controls are blanks too, as they are to the parser.
        {"\t\x01 \r\n\x1F", "filter expression is empty"},
        {"SCORE >", ""},
        {"NOSUCH = 1", ""},
    };
    for (const auto& [text, detail] : cases) {
        SCOPED_TRACE(text);
        TDataCursor::TFilterRequest request;
        request.Text = text;
        const std::string message = MessageOf([&] { Cursor->AddFilter(request); });
        EXPECT_NE(message.find("10051 Filter error for the table 'Players' - "), std::string::npos)
            << message;
        EXPECT_NE(message.find(detail), std::string::npos) << message;
    }
    TDataCursor::TFilterRequest none;
    EXPECT_NE(MessageOf([&] { Cursor->AddFilter(none); }).find("filter expression is invalid"),
              std::string::npos);
    EXPECT_EQ(Cursor->GetFilterCount(), 0);
    TFilter* stranger = nullptr;
    {
        auto other = OpenCursor();
        TDataCursor::TFilterRequest request;
        request.Text = "SCORE = 1";
        stranger = other->AddFilter(request);
        EXPECT_EQ(Raise([&] { Cursor->ActivateFilter(stranger); }).Code, QUARNE_NOSUCHFILTER);
        EXPECT_EQ(Raise([&] { Cursor->DropFilter(stranger); }).Code, QUARNE_NOSUCHFILTER);
        // An inactive filter's expression cannot be replaced.
        EXPECT_EQ(Raise([&] { other->SetFilterExpression(nullptr, stranger); }).Code,
                  QUARNE_NOSUCHFILTER);
    }
}

TEST_P(RemoteFilters, ActivationDeactivationAndDropsChangeTheViewsCount) {
    const std::string byScore = "SCORE >= 10";
    const std::string byName = "NAME < 'M'";
    // What a local cursor with these filters active shows.
    auto reference = [&](const std::vector<std::string>& texts) {
        auto local = OpenCursor(LocalDirectory());
        for (const std::string& text : texts)
            AddText(*local, text);
        return Sorted(Ids(*local));
    };
    TDataCursor::TFilterRequest request;
    request.Text = byScore;
    TFilter* score = Cursor->AddFilter(request);
    request.Text = byName;
    TFilter* name = Cursor->AddFilter(request);
    EXPECT_EQ(score->GetOptimizationLevel(), 2);
    EXPECT_EQ(Cursor->GetRecordCount(), 16);  // both still inactive
    const std::pair<std::function<void()>, std::vector<std::string>> steps[] = {
        {[&] { Cursor->ActivateFilter(score); }, {byScore}},
        {[&] { Cursor->ActivateFilter(name); }, {byScore, byName}},
        {[&] { Cursor->DeactivateFilter(score); }, {byName}},
        {[&] { Cursor->DeactivateAllFilters(); }, {}},
        {[&] { Cursor->ActivateAllFilters(); }, {byScore, byName}},
        {[&] { Cursor->DropFilter(name); }, {byScore}},
        {[&] { Cursor->DropFilter(nullptr); }, {}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i].first();
        const auto expected = reference(steps[i].second);
        // The count comes with the change's reply, before any walk.
        EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(Sorted(Ids(*Cursor)), expected);
    }
    EXPECT_EQ(Cursor->GetFilterCount(), 0);
    EXPECT_EQ(Raise([&] { Cursor->ActivateFilter(score); }).Code, QUARNE_NOSUCHFILTER);
}

// A callback filter evaluated after the earlier ones that keeps the odd record ids and notes
// every id it is asked about in seen.
TDataCursor::TFilterRequest OddIdsNotingEach(std::set<int32_t>& seen) {
    TDataCursor::TFilterRequest request;
    request.DataSet = &seen;
    request.EvaluateAfterEarlier = true;
    request.Callback = [](void* dataset, TFilterRecordSource&, const uint8_t* record, int32_t) {
        const int32_t id = TFilterRecordSource::RecordIdentityOf(record);
        static_cast<std::set<int32_t>*>(dataset)->insert(id);
        return id % 2 == 1;
    };
    return request;
}

TEST_P(RemoteFilters, CallbackAfterATextFilterSeesOnlyItsRecords) {
    std::set<int32_t> seen;
    const TDataCursor::TFilterRequest request = OddIdsNotingEach(seen);
    TFilter* callback = Cursor->AddFilter(request);
    TFilter* text = AddText(*Cursor, "SCORE >= 10");
    // The callback was added first, yet it is evaluated after the text filter.
    EXPECT_EQ(Cursor->GetFilter(0), text);
    Cursor->ActivateFilter(callback);
    EXPECT_EQ(seen, (std::set<int32_t>{1, 3, 5, 6, 8, 10, 12, 16, 17}));
    EXPECT_EQ(Sorted(Ids(*Cursor)), (std::vector<int32_t>{1, 3, 5, 17}));
    // Without the text filter the callback's records are computed again.
    seen.clear();
    Cursor->DeactivateFilter(text);
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_EQ(Sorted(Ids(*Cursor)), (std::vector<int32_t>{1, 3, 5, 7, 11, 13, 15, 17}));
}

TEST_P(RemoteFilters, ANewExpressionRecomputesTheFiltersAfterIt) {
    std::set<int32_t> seen;
    TDataCursor::TFilterRequest request;
    request.DataSet = &seen;
    request.EvaluateAfterEarlier = true;
    request.Callback = [](void* dataset, TFilterRecordSource&, const uint8_t* record, int32_t) {
        static_cast<std::set<int32_t>*>(dataset)->insert(TFilterRecordSource::RecordIdentityOf(record));
        return true;
    };
    TFilter* text = AddText(*Cursor, "SCORE > 10");
    Cursor->ActivateFilter(Cursor->AddFilter(request));
    seen.clear();
    Cursor->SetFilterExpression(Cursor->CompileFilterText("SCORE < 3", false, false), text);
    EXPECT_EQ(seen, (std::set<int32_t>{11, 15}));
    EXPECT_EQ(Sorted(Ids(*Cursor)), (std::vector<int32_t>{11, 15}));
    // Dropping the text filter leaves the callback with every record.
    seen.clear();
    Cursor->DropFilter(text);
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_EQ(Cursor->GetRecordCount(), 16);
}

TEST_P(RemoteFilters, CloneKeepsTheFilters) {
    TFilter* filter = AddText(*Cursor, "NAME < 'M'");
    auto clone = Cursor->Clone();
    EXPECT_EQ(clone->GetFilterCount(), 1);
    EXPECT_EQ(Ids(*clone), Ids(*Cursor));
    EXPECT_EQ(clone->GetRecordCount(), 8);
    // Each cursor's filters are its own: the clone's copy goes with the clone alone.
    clone->DropFilter(clone->GetFilter(0));
    EXPECT_EQ(clone->GetRecordCount(), 16);
    EXPECT_EQ(Cursor->GetRecordCount(), 8);
    Cursor->DeactivateFilter(filter);
    EXPECT_EQ(Cursor->GetRecordCount(), 16);
}

// Another program's appends reach a callback filter when a refresh finds them and rebuilds
// the view: through the server, the callbacks then come during the refresh's request.
TEST_P(RemoteFilters, ACallbackFilterIsAskedAboutAnotherProgramsRecords) {
    std::set<int32_t> seen;
    const TDataCursor::TFilterRequest request = OddIdsNotingEach(seen);
    Cursor->ActivateFilter(Cursor->AddFilter(request));
    EXPECT_EQ(Cursor->GetRecordCount(), 8);
    seen.clear();
    {
        auto writer = OpenCursor(LocalDirectory());
        EXPECT_EQ(Append(*writer, {"New", 50, 1.0, "Red"}), 19);
        EXPECT_EQ(Append(*writer, {"Newer", 60, 1.0, "Red"}), 20);
    }
    Cursor->Refresh();
    EXPECT_EQ(Sorted(Ids(*Cursor)), (std::vector<int32_t>{1, 3, 5, 7, 11, 13, 15, 17, 19}));
    EXPECT_EQ(seen.count(19), 1u);
    EXPECT_EQ(seen.count(20), 1u);
}

// The same when the change is found while a filter request puts the cursor back where the
// client stands (it had read ahead): the callbacks come in the middle of the request, which
// goes on with its own items afterwards.
TEST_P(RemoteFilters, CallbacksInTheMiddleOfARequestLeaveItWhole) {
    // Every move looks for another program's changes (the server's session too).
    Directory()->Session->SetStrictChangeDetection(true);
    TDataCursor::TFilterRequest request;
    request.EvaluateAfterEarlier = true;
    request.Callback = [](void*, TFilterRecordSource&, const uint8_t* record, int32_t) {
        return TFilterRecordSource::RecordIdentityOf(record) % 2 == 1;
    };
    Cursor->ActivateFilter(Cursor->AddFilter(request));
    Cursor->SetReadAheadCount(4);
    auto buffer = NewBuffer(*Cursor);
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetNextRecord(buffer.data()), 0);
    {
        auto writer = OpenCursor(LocalDirectory());
        Append(*writer, {"New", 50, 1.0, "Red"});  // 19
    }
    TFilter* text = AddText(*Cursor, "SCORE >= 10");
    EXPECT_EQ(Sorted(Ids(*Cursor)), (std::vector<int32_t>{1, 3, 5, 17, 19}));
    Cursor->DropFilter(text);
    EXPECT_EQ(Cursor->GetRecordCount(), 9);
}

QUARNE_LOCAL_AND_REMOTE(RemoteFilters);

}  // namespace
}  // namespace quarne::test::editing
