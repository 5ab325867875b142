// The cursor requests the server serves, by request code. A cursor request names its
// cursor by the handle its first item carries; the dispatcher reads that handle, finds the
// session's cursor for it (a table cursor the client opened, or a SELECT's result cursor)
// and runs the request's handler on it. The session-level requests that make cursors
// (REQUEST_CREATECURSOR takes a database handle) are handlers of the second kind, which get
// no cursor.
//
// Each area of the cursor's requests registers its handlers in a file of its own (the
// Add...Requests functions below); TCursorRequestTable::Served() holds them all, built
// once. A handler reads its items from the request, checks every length, count and handle
// before it uses them (EMalformedRequest for a malformed request: answered 11299, nothing
// changed), does the work through the session's engine cursor, and writes its reply items.
// An engine error it raises goes to the client as the reply's result with its context.
//
// Handlers run on the connection's thread, inside the engine gate.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/wire/server_channel.h"

namespace quarne {
class TDataCursor;
class TDataDirectory;
}

namespace quarne::server {

class TServerSession;

// What a handler works with: the request (its cursor handle already read, for a cursor
// request), the session that sent it, and the cursor.
struct TCursorRequest {
    uint16_t Code;
    TServerChannel& Channel;
    TServerSession& Session;
    // The request's cursor; nullptr for a session-level request.
    TDataCursor* Cursor;
    // The cursor's handle (0 for a session-level request).
    uint32_t Handle;
};

using TCursorRequestHandler = void (*)(TCursorRequest& request);

class TCursorRequestTable {
public:
    // The table of every request the server serves on cursors.
    static const TCursorRequestTable& Served();

    // A request whose first item is a cursor's handle.
    void AddCursorRequest(uint16_t code, TCursorRequestHandler handler);
    // A request that names no cursor of its own.
    void AddSessionRequest(uint16_t code, TCursorRequestHandler handler);

    struct TEntry {
        TCursorRequestHandler Handler = nullptr;
        bool NamesCursor = false;
    };
    // The entry of code (no handler when the code is not served here).
    TEntry Find(uint16_t code) const { return code < Entries.size() ? Entries[code] : TEntry{}; }

private:
    std::array<TEntry, 256> Entries{};
};

// The areas' registrations, each in its own file.
void AddLifeCycleRequests(TCursorRequestTable& table);   // cursor_life_requests.cpp
void AddNavigationRequests(TCursorRequestTable& table);  // cursor_navigation_requests.cpp
void AddKeyRequests(TCursorRequestTable& table);         // cursor_key_requests.cpp
void AddEditingRequests(TCursorRequestTable& table);     // cursor_editing_requests.cpp
void AddLockRequests(TCursorRequestTable& table);        // cursor_lock_requests.cpp
void AddBlobRequests(TCursorRequestTable& table);        // cursor_blob_requests.cpp
void AddTextIndexRequests(TCursorRequestTable& table);   // cursor_text_requests.cpp
void AddFilterRequests(TCursorRequestTable& table);      // cursor_filter_requests.cpp
void AddTableRequests(TCursorRequestTable& table);       // cursor_table_requests.cpp

// Throws EMalformedRequest when items follow the request's last.
void EndOfRequest(TServerChannel& channel);

// A table name never leaves its database's folder: one with "/", "\\" or ".." is refused
// with 11299 and the session's user, the database and the name as context.
void CheckTableNameInFolder(const TServerSession& session, const TDataDirectory& directory,
                            const std::string& name);

}  // namespace quarne::server
