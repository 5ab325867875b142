#include "server/cursor_requests.h"

namespace quarne::server {

void AddEditingRequests(TCursorRequestTable&) {}

}  // namespace quarne::server
