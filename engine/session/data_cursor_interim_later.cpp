// Interim: the cursor's calls into filters, the full-text index and table maintenance,
// which come later. Until then a cursor has no filters, no changed full-text parameters and
// no identity index to rebuild; each function goes when its real version lands.
#include "engine/session/data_cursor.h"

namespace quarne {

// Interim: no filter exists yet.
void TDataCursor::DropAllFilters() {
    Filters.clear();
}

void TDataCursor::CopyFiltersFrom(const TDataCursor& /*other*/) {}

// Interim: nothing changes the parameters yet.
void TDataCursor::WriteTextIndexParams() {
    TextIndexParamsChanged = false;
}

// Interim: a recreated index file keeps its empty identity index.
void TDataCursor::RebuildIdentityIndex() {}

}  // namespace quarne
