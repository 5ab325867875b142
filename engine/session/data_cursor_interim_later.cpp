// STAND-IN: the cursor's calls into filters, the full-text index and table maintenance that
// the concerns above already make: a cursor has no filters, no changed full-text parameters
// and no identity index to rebuild.
#include "engine/session/data_cursor.h"

namespace quarne {

void TDataCursor::DropAllFilters() {
    Filters.clear();
}

void TDataCursor::CopyFiltersFrom(const TDataCursor& /*other*/) {}

void TDataCursor::WriteTextIndexParams() {
    TextIndexParamsChanged = false;
}

// A recreated index file keeps its empty identity index.
void TDataCursor::RebuildIdentityIndex() {}

}  // namespace quarne
