#include "server/cursor_requests.h"

namespace quarne::server {

void AddFilterRequests(TCursorRequestTable&) {}

}  // namespace quarne::server
