// The execution of SELECT: live results and canned result tables.
#include "engine/sql/parser/data_query.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

TDataCursor* TDataQuery::ExecSelect() {
    RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {}, {}, {}, {}, {}, "SELECT statements are not supported yet");
}

}  // namespace quarne
