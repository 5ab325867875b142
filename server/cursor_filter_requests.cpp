// The filters a client puts on its cursors. Each filter the client adds gets a handle of its
// cursor (kept in the filter itself, so a filter that goes with its cursor leaves nothing
// behind, and a clone's copies answer to the same handles); the SQL engine's own filters of
// a result cursor have none and are never the client's to change. Handle 0 in a drop,
// activation or deactivation means every filter the client added.
//
// An expression filter's tree is read and checked by TFilterTree (filter_tree.h) before the
// cursor sees it; a callback filter asks the client about each record (filter_callback.h).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/expr/filter.h"
#include "engine/session/data_cursor.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"
#include "server/filter_callback.h"
#include "server/filter_tree.h"
#include "server/result_cursor.h"

namespace quarne::server {

namespace {

// The filters of the cursor that its client added.
std::vector<TFilter*> ClientFilters(const TDataCursor& cursor) {
    std::vector<TFilter*> filters;
    for (int i = 0; i < cursor.GetFilterCount(); ++i)
        if (cursor.GetFilter(i)->GetRemoteHandle() != 0) filters.push_back(cursor.GetFilter(i));
    return filters;
}

TFilter* ClientFilter(const TDataCursor& cursor, uint32_t handle) {
    for (TFilter* filter : ClientFilters(cursor))
        if (filter->GetRemoteHandle() == handle) return filter;
    throw EMalformedRequest("a handle that is no filter of this cursor");
}

uint32_t NewFilterHandle(const TDataCursor& cursor) {
    uint32_t highest = 0;
    for (const TFilter* filter : ClientFilters(cursor)) highest = std::max(highest, filter->GetRemoteHandle());
    if (highest == UINT32_MAX) throw EMalformedRequest("no filter handle left");
    return highest + 1;
}

// The options after the tree or the cursor's handle: evaluate after the earlier ones, use
// key counts, and from clients that know servers of 31100 on the estimate flag, the last.
void ReadOptions(TServerChannel& channel, TDataCursor::TFilterRequest& request) {
    request.EvaluateAfterEarlier = channel.ReadValue<uint8_t>() != 0;
    request.UseKeyCounts = channel.ReadValue<uint8_t>() != 0;
    if (!channel.AtEnd()) request.Estimate = channel.ReadValue<uint8_t>() != 0;
    EndOfRequest(channel);
}

// The filter takes the cursor's next handle, which goes to the client.
uint32_t Register(TDataCursor& cursor, TFilter& filter, TServerChannel& channel) {
    const uint32_t handle = NewFilterHandle(cursor);
    filter.SetRemoteHandle(handle);
    channel.WriteValue<uint32_t>(handle);
    return handle;
}

void AddExpressionFilter(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    const auto size = channel.ReadValue<uint32_t>();
    if (channel.NextItemLength() != size) throw EMalformedRequest("a tree of another size than announced");
    const std::string bytes = channel.ReadBytes();
    // The tree read here is the server's own, whatever the client does with its copy.
    (void)channel.ReadValue<uint8_t>();
    TDataCursor::TFilterRequest filter;
    ReadOptions(channel, filter);
    filter.Tree = TFilterTree::Read(reinterpret_cast<const uint8_t*>(bytes.data()), size, cursor).release();
    filter.OwnsTree = true;
    TFilter* added = cursor.AddFilter(filter);
    Register(cursor, *added, channel);
    channel.WriteValue<uint8_t>(added->GetOptimizationLevel());
}

void AddCallbackFilter(TCursorRequest& request) {
    TDataCursor& cursor = *request.Cursor;
    TDataCursor::TFilterRequest filter;
    ReadOptions(request.Channel, filter);
    filter.Callback = &TFilterCallback::AskClient;
    Register(cursor, *cursor.AddFilter(filter), request.Channel);
}

// Drop, activate and deactivate: the position items, then the filter's handle (0: all of
// the client's); the reply is the cursor's state.
void ChangeFilter(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::TakePosition(channel, cursor);
    const auto handle = channel.ReadValue<uint32_t>();
    EndOfRequest(channel);
    std::vector<TFilter*> filters;
    if (handle != 0)
        filters.push_back(ClientFilter(cursor, handle));
    else if (ClientFilters(cursor).size() == static_cast<size_t>(cursor.GetFilterCount()))
        filters.push_back(nullptr);  // every filter of the cursor is the client's: at once
    else
        filters = ClientFilters(cursor);
    for (TFilter* filter : filters) {
        if (request.Code == REQUEST_DROPFILTER)
            cursor.DropFilter(filter);
        else if (request.Code == REQUEST_ACTIVATEFILTER)
            cursor.ActivateFilter(filter);
        else
            cursor.DeactivateFilter(filter);
    }
    TResultCursor::WriteState(channel, cursor);
}

void GetOptimizationLevel(TCursorRequest& request) {
    const auto handle = request.Channel.ReadValue<uint32_t>();
    EndOfRequest(request.Channel);
    request.Channel.WriteValue<uint8_t>(ClientFilter(*request.Cursor, handle)->GetOptimizationLevel());
}

}  // namespace

void AddFilterRequests(TCursorRequestTable& table) {
    table.AddCursorRequest(REQUEST_ADDEXPRFILTER, &AddExpressionFilter);
    table.AddCursorRequest(REQUEST_ADDCALLBACKFILTER, &AddCallbackFilter);
    table.AddCursorRequest(REQUEST_DROPFILTER, &ChangeFilter);
    table.AddCursorRequest(REQUEST_ACTIVATEFILTER, &ChangeFilter);
    table.AddCursorRequest(REQUEST_DEACTIVATEFILTER, &ChangeFilter);
    table.AddCursorRequest(REQUEST_GETFILTEROPTIMIZELEVEL, &GetOptimizationLevel);
}

}  // namespace quarne::server
