// The life of the session's table cursors: made on a database, opened on one of its tables
// (asking the client for an encrypted table's password), closed, cloned and freed. A SELECT's
// result cursor is neither opened, closed nor freed by the client: it goes with its
// statement.
#include <memory>
#include <string>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"
#include "server/result_cursor.h"
#include "server/server_session.h"

namespace quarne::server {

namespace {

void RefuseResultCursor(const TCursorRequest& request) {
    if (request.Session.IsResultCursor(request.Handle))
        throw EMalformedRequest("a result cursor goes with its statement");
}

// Whether the client reads the table information with this open: it counts its own opens
// of the table, which are this session's table cursors on it.
bool InformationSent(const TServerSession& session, const TDataCursor& cursor) {
    return cursor.IsResultCursor() != cursor.IsSqlSource() ||
           session.OrdinaryOpensOf(cursor.GetTable()) == 1;
}

void CreateCursor(TCursorRequest& request) {
    TDataDirectory* directory = request.Session.DirectoryOf(request.Channel.ReadValue<uint32_t>());
    EndOfRequest(request.Channel);
    const uint32_t handle = request.Session.AddCursor(directory, std::make_unique<TDataCursor>(directory));
    request.Channel.WriteValue<uint32_t>(handle);
}

void OpenCursor(TCursorRequest& request) {
    RefuseResultCursor(request);
    TServerChannel& channel = request.Channel;
    TDataCursor& cursor = *request.Cursor;
    const std::string name = channel.ReadText();
    const bool exclusive = TCursorItems::ReadFlag(channel);
    const bool readOnly = TCursorItems::ReadFlag(channel);
    const bool inMemory = TCursorItems::ReadFlag(channel);
    EndOfRequest(channel);
    cursor.CheckClosed();
    CheckTableNameInFolder(request.Session, *cursor.GetDirectory(), name);
    cursor.SetTableName(name);
    cursor.SetExclusive(exclusive);
    cursor.SetReadOnly(readOnly);
    cursor.SetInMemory(inMemory);
    {
        const TCursorPasswordAsk password(cursor, channel, *request.Session.EngineSession());
        cursor.Open();
    }
    channel.BeginReply(0);  // after any callback
    TResultCursor::WriteOpen(channel, cursor, InformationSent(request.Session, cursor));
}

void CloseCursor(TCursorRequest& request) {
    RefuseResultCursor(request);
    EndOfRequest(request.Channel);
    request.Cursor->Close(false);
}

void FreeCursor(TCursorRequest& request) {
    RefuseResultCursor(request);
    EndOfRequest(request.Channel);
    request.Session.DropCursor(request.Handle);
}

void CloneCursor(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    TCursorItems::TakePosition(channel, *request.Cursor);
    EndOfRequest(channel);
    // The table is open already: the clone needs no password.
    std::unique_ptr<TDataCursor> copy = request.Cursor->Clone();
    TDataCursor& clone = *copy;
    const uint32_t handle =
        request.Session.AddCursor(request.Session.DirectoryOfCursor(request.Handle), std::move(copy));
    channel.WriteValue<uint32_t>(handle);
    TResultCursor::WriteOpen(channel, clone, InformationSent(request.Session, clone));
}

}  // namespace

void AddLifeCycleRequests(TCursorRequestTable& table) {
    table.AddSessionRequest(REQUEST_CREATECURSOR, &CreateCursor);
    table.AddCursorRequest(REQUEST_OPENCURSOR, &OpenCursor);
    table.AddCursorRequest(REQUEST_CLOSECURSOR, &CloseCursor);
    table.AddCursorRequest(REQUEST_FREECURSOR, &FreeCursor);
    table.AddCursorRequest(REQUEST_CLONECURSOR, &CloneCursor);
}

}  // namespace quarne::server
