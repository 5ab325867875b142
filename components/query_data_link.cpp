/*
 * Opening, moving or reloading the master ends in RefreshQuery, while CheckBrowseMode is passed
 * straight on to the query.
 */
#include "components/query_data_link.h"

#include "components/quarne_query.h"
#include "platform/classes/scope_exit.h"

namespace quarne {

void TQUARNEQueryDataLink::ActiveChanged() {
    if (FQuery.Active()) RefreshQuery();
}

void TQUARNEQueryDataLink::CheckBrowseMode() {
    if (FQuery.Active()) FQuery.CheckBrowseMode();
}

void TQUARNEQueryDataLink::RecordChanged(platform::TField* field) {
    // A null field stands for a change of the whole record; an edit of one field does not rerun
    // the query.
    if (field == nullptr && FQuery.Active()) RefreshQuery();
}

platform::TDataSet* TQUARNEQueryDataLink::GetDetailDataSet() const {
    return &FQuery;
}

void TQUARNEQueryDataLink::RefreshQuery() {
    FQuery.DisableControls();
    // The guard enables the controls again on the early return below and when Close or Open
    // throws.
    platform::TScopeExit enable([this] { FQuery.EnableControls(); });
    platform::TDataSet* master = DataSet();
    if (master == nullptr || !master->Active() || master->State() == platform::dsSetKey) return;
    FQuery.Close();
    FQuery.Open();
}

}  // namespace quarne
