// The remote cursor's filters: the server holds each filter, evaluates it (a callback
// filter by asking this client for every record it tests) and keeps the view; the cursor
// keeps its list with the server's handles.
#include <memory>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/filter.h"
#include "engine/session/data_cursor.h"
#include "engine/session/remote_client.h"
#include "engine/session/remote_client_cursor.h"
#include "engine/session/remote_items.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"

namespace quarne {

namespace {

// The server versions that change what a filter request carries.
constexpr int64_t ArgumentListsVersion = 30400;
constexpr int64_t EstimateVersion = 31100;

// The tree in the form the server reads.
std::vector<uint8_t> SerializedTree(const TExpToken& tree, int64_t version) {
    std::vector<uint8_t> bytes;
    if (version >= ArgumentListsVersion) {
        WriteTokenTreeWithLists(&tree, bytes);
        return bytes;
    }
    // The older form rewrites the tree it links: the filter keeps its own.
    TTokenTreePtr linked(CopyTokenTree(&tree));
    LinkArgumentChains(linked.get());
    WriteTokenTree(linked.get(), bytes);
    return bytes;
}

}  // namespace

uint32_t TRemoteClientCursor::SendExpressionFilter(const TExpToken& tree,
                                                   const TFilterOptions& options, uint8_t& level) {
    const int64_t version = Cursor.GetServerVersion();
    const std::vector<uint8_t> bytes = SerializedTree(tree, version);
    const auto size = static_cast<uint32_t>(bytes.size());
    BeginRequest(REQUEST_ADDEXPRFILTER);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    WriteValue<uint32_t>(size);
    WriteValueItem(bytes.data(), size);
    WriteValue<uint8_t>(options.OwnsTree ? 1 : 0);
    WriteValue<uint8_t>(options.EvaluateAfterEarlier ? 1 : 0);
    WriteValue<uint8_t>(options.UseKeyCounts ? 1 : 0);
    if (version >= EstimateVersion) WriteValue<uint8_t>(options.Estimate ? 1 : 0);
    Exchange();
    TReplyItems items(Client.Wire());
    const auto handle = items.Value<uint32_t>();
    level = items.Value<uint8_t>();
    // Handle 0 names every filter of the cursor; the levels are 0, 1 and 2.
    if (handle == 0 || level > 2) items.Broken();
    return handle;
}

void TRemoteClientCursor::AddFilter(TFilter& filter) {
    const TFilterOptions& options = filter.GetOptions();
    if (!filter.IsCallback()) {
        uint8_t level = 0;
        filter.SetRemoteHandle(SendExpressionFilter(*filter.GetTree(), options, level));
        filter.SetOptimizationLevel(level);
        return;
    }
    BeginRequest(REQUEST_ADDCALLBACKFILTER);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    WriteValue<uint8_t>(options.EvaluateAfterEarlier ? 1 : 0);
    WriteValue<uint8_t>(options.UseKeyCounts ? 1 : 0);
    if (Cursor.GetServerVersion() >= EstimateVersion) WriteValue<uint8_t>(options.Estimate ? 1 : 0);
    Exchange();
    TReplyItems items(Client.Wire());
    const auto handle = items.Value<uint32_t>();
    if (handle == 0) items.Broken();
    filter.SetRemoteHandle(handle);
    filter.SetOptimizationLevel(0);
}

void TRemoteClientCursor::ChangeFilter(uint16_t code, uint32_t handle) {
    BeginRequest(code);
    WritePositionItems();
    WriteValue<uint32_t>(handle);
    Exchange();
    ReadCursorState();
}

void TRemoteClientCursor::DropFilter(TFilter* filter) {
    ChangeFilter(REQUEST_DROPFILTER, filter != nullptr ? filter->GetRemoteHandle() : 0);
}

void TRemoteClientCursor::SetFilterActivity(TFilter* filter, bool active) {
    ChangeFilter(active ? REQUEST_ACTIVATEFILTER : REQUEST_DEACTIVATEFILTER,
                 filter != nullptr ? filter->GetRemoteHandle() : 0);
}

void TRemoteClientCursor::SetFilterExpression(TExpToken* tree, TFilter* filter) {
    // A filter without a tree would be a callback filter the server cannot ask about.
    if (tree == nullptr) Cursor.RaiseError(QUARNE_INVALIDFILTER, {}, {}, "filter expression is invalid");
    uint8_t level = 0;
    const uint32_t handle = SendExpressionFilter(*tree, filter->GetOptions(), level);
    try {
        ChangeFilter(REQUEST_ACTIVATEFILTER, handle);
    } catch (...) {
        // The old filter stays; the new one goes again.
        try {
            ChangeFilter(REQUEST_DROPFILTER, handle);
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    ChangeFilter(REQUEST_DROPFILTER, filter->GetRemoteHandle());
    filter->SetExpression(tree);
    filter->SetRemoteHandle(handle);
    filter->SetOptimizationLevel(level);
}

void TRemoteClientCursor::MirrorFilters(TDataCursor& clone) const {
    for (const auto& source : Cursor.Filters) {
        TFilterOptions options = source->GetOptions();
        TTokenTreePtr tree;
        if (!source->IsCallback()) {
            tree.reset(CopyTokenTree(source->GetTree()));
            clone.RetargetColumns(tree.get(), Cursor);
            options.OwnsTree = true;
        }
        auto copy = std::make_unique<TFilter>(clone, tree.get(), source->GetDataSet(),
                                              source->GetCallback(), options, false);
        (void)tree.release();
        copy->SetRemoteHandle(source->GetRemoteHandle());
        copy->SetOptimizationLevel(source->GetOptimizationLevel());
        copy->SetActive(source->IsActive());
        clone.Filters.Add(std::move(copy));
    }
}

}  // namespace quarne
