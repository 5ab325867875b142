/*
 * Maps request codes to handlers in one table and holds two checks that handlers share. The first
 * call of Served runs every area's registration; later calls return the same finished table. The
 * checks return quietly for a good request and otherwise end it by an exception, so handlers call
 * them before changing anything.
 */
#include "server/cursor_requests.h"

#include "engine/session/data_directory.h"
#include "engine/storage/engine_errors.h"
#include "server/server_session.h"

namespace quarne::server {

const TCursorRequestTable& TCursorRequestTable::Served() {
    // A local static is initialised once even when several threads arrive together; the others
    // wait until it is built.
    static const TCursorRequestTable table = [] {
        TCursorRequestTable built;
        AddLifeCycleRequests(built);
        AddNavigationRequests(built);
        AddKeyRequests(built);
        AddEditingRequests(built);
        AddLockRequests(built);
        AddBlobRequests(built);
        AddTextIndexRequests(built);
        AddFilterRequests(built);
        AddTableRequests(built);
        return built;
    }();
    return table;
}

void TCursorRequestTable::AddCursorRequest(uint16_t code, TCursorRequestHandler handler) {
    // A code of 256 or more throws std::out_of_range here, and registering a code again replaces
    // its earlier entry.
    Entries.at(code) = {handler, true};
}

void TCursorRequestTable::AddSessionRequest(uint16_t code, TCursorRequestHandler handler) {
    Entries.at(code) = {handler, false};
}

void EndOfRequest(TServerChannel& channel) {
    if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
}

void CheckTableNameInFolder(const TServerSession& session, const TDataDirectory& directory,
                            const std::string& name) {
    // Two dots are refused anywhere in the name, so "a..b" fails just as "../b" does.
    if (name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos)
        RaiseErrorWithContext(QUARNE_REMOTEINVREQUEST, {}, session.User(), directory.Name, name, {}, {},
                              "A table name holds no path");
}

}  // namespace quarne::server
