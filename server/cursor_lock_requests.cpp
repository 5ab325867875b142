#include "server/cursor_requests.h"

namespace quarne::server {

void AddLockRequests(TCursorRequestTable&) {}

}  // namespace quarne::server
