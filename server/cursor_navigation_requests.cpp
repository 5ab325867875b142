#include "server/cursor_requests.h"

namespace quarne::server {

void AddNavigationRequests(TCursorRequestTable&) {}

}  // namespace quarne::server
