#include "server/cursor_requests.h"

namespace quarne::server {

void AddLifeCycleRequests(TCursorRequestTable&) {}

}  // namespace quarne::server
