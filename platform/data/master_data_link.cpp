// TMasterDataLink: the master's link fields and the two calls for the detail.
#include "platform/data/master_data_link.h"

#include <algorithm>

#include "platform/data/dataset.h"

namespace platform {

void TMasterDataLink::SetFieldNames(const std::string& names) {
    if (names == FFieldNames) return;
    FFieldNames = names;
    ActiveChanged();
}

bool TMasterDataLink::DetailListens() const {
    return FDetail->Active() && !FDetail->ComponentState().Contains(csDestroying);
}

void TMasterDataLink::ActiveChanged() {
    FFields.clear();
    if (Active()) {
        try {
            DataSet()->GetFieldList(FFields, FFieldNames);
        } catch (...) {
            FFields.clear();
            throw;
        }
    }
    if (!DetailListens()) return;
    if (Active() && !FFields.empty()) {
        if (OnMasterChange) OnMasterChange(*this);
    } else if (OnMasterDisable) {
        OnMasterDisable(*this);
    }
}

void TMasterDataLink::CheckBrowseMode() {
    if (FDetail->Active()) FDetail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
    // A search key being edited is no record to follow; a link field's new value, another
    // record or a reloaded ring is.
    if (DataSource()->State() == dsSetKey || !FDetail->Active() || FFields.empty()) return;
    if (field != nullptr && std::find(FFields.begin(), FFields.end(), field) == FFields.end())
        return;
    if (OnMasterChange) OnMasterChange(*this);
}

}  // namespace platform
