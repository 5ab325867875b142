// STAND-IN: the cursor's calls into table maintenance that the concerns above already make:
// a cursor has no identity index to rebuild.
#include "engine/session/data_cursor.h"

namespace quarne {

// A recreated index file keeps its empty identity index.
void TDataCursor::RebuildIdentityIndex() {}

}  // namespace quarne
