#include "server/cursor_requests.h"

namespace quarne::server {

void AddBlobRequests(TCursorRequestTable&) {}

}  // namespace quarne::server
