// STAND-IN: the cursor's calls into filters and the full-text index that the concerns above
// already make: a cursor has no filters and no changed full-text parameters.
#include "engine/session/data_cursor.h"

namespace quarne {

void TDataCursor::DropAllFilters() {
    Filters.clear();
}

void TDataCursor::CopyFiltersFrom(const TDataCursor& /*other*/) {}

void TDataCursor::WriteTextIndexParams() {
    TextIndexParamsChanged = false;
}

}  // namespace quarne
