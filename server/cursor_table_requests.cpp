#include "server/cursor_requests.h"

namespace quarne::server {

void AddTableRequests(TCursorRequestTable&) {}

}  // namespace quarne::server
