#include "server/cursor_requests.h"

namespace quarne::server {

void AddTextIndexRequests(TCursorRequestTable&) {}

}  // namespace quarne::server
