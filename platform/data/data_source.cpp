// TDataSource and TDataLink: passing a dataset's events on to its watchers.
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/database_error.h"
#include "platform/data/field.h"

namespace platform {

// ---- TDataLink ----

TDataLink::~TDataLink() { SetDataSource(nullptr); }

// FDataSource is not assigned here: RemoveDataLink clears it and AddDataLink sets it. A link moved
// between two active sources therefore goes inactive in between, and ActiveChanged runs twice.
void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
    if (source != nullptr) source->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const {
    return FDataSource == nullptr ? nullptr : FDataSource->DataSet();
}

int TDataLink::ActiveRecord() const {
    // While the dataset is in dsSetKey the window offset does not apply, and the link reports row
    // 0.
    if (!FActive || FDataSource->State() == dsSetKey) return 0;
    return DataSet()->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(int value) {
    if (!FActive) return;
    // Moving within the window moves the dataset.
    DataSet()->MoveBy(value - ActiveRecord());
}

int TDataLink::RecordCount() const {
    if (!FActive) return 0;
    return std::min(DataSet()->BufferedRecordCount(), FBufferCount);
}

void TDataLink::SetBufferCount(int value) {
    value = std::max(value, 1);
    if (value == FBufferCount) return;
    FBufferCount = value;
    // The dataset adjusts its ring first, because UpdateRange places the window by the number of
    // records buffered.
    if (TDataSet* dataSet = DataSet()) {
        if (dataSet->Active()) dataSet->UpdateBufferCount();
        if (FActive) UpdateRange();
    }
}

bool TDataLink::Edit() {
    // FEditing is not set here. It changes when the dataset's new state comes back through
    // UpdateState, so the result is false if the dataset did not enter an editing state.
    if (FActive && !FEditing) DataSet()->Edit();
    return FEditing;
}

void TDataLink::UpdateRecord() {
    // While UpdateData writes control values into the record, DataEvent holds back RecordChanged,
    // so the control is not refreshed from a half-written record. The flag is cleared on an
    // exception too, or the link would stay deaf to field changes.
    FUpdating = true;
    try {
        UpdateData();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

void TDataLink::UpdateState() {
    const bool active = FDataSource != nullptr && FDataSource->State() != dsInactive;
    // Activity is settled before editing, so EditingChanged finds the link's active flag and
    // window already up to date.
    SetActive(active);
    const TDataSetState state = active ? FDataSource->State() : dsInactive;
    SetEditing(state == dsEdit || state == dsInsert);
}

void TDataLink::SetActive(bool value) {
    if (value == FActive) return;
    // The flag and window are set before ActiveChanged runs, so an override can already read
    // ActiveRecord and RecordCount.
    FActive = value;
    FFirstRecord = 0;
    if (value) UpdateRange();
    ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
    if (value == FEditing) return;
    FEditing = value;
    EditingChanged();
}

// Requires a dataset. Moves the window no further than needed: with 5 rows from record 0 and
// active record 7 of 10 buffered, the lower bound is 7 - 5 + 1 = 3, so the window starts at 3 and
// the active record is its row 4.
void TDataLink::UpdateRange() {
    const TDataSet* dataSet = DataSet();
    const int active = dataSet->ActiveRecord();
    const int highest = std::max(0, dataSet->BufferedRecordCount() - FBufferCount);
    FFirstRecord = std::clamp(FFirstRecord, std::max(0, active - FBufferCount + 1),
                              std::max(active, 0));
    // Keeps the window from running past the buffered records: with 6 buffered and 5 rows it
    // starts at 1 at the latest.
    FFirstRecord = std::min(FFirstRecord, highest);
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
    // Handled before the FActive test, since this event is what makes an inactive link active. The
    // other events are dropped while the link is inactive.
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!FActive) return;
    switch (event) {
        case deFieldChange:
        case deRecordChange:
            if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
            break;
        case deDataSetScroll:
            // The ring shifted by info records: the window follows the records it shows.
            FFirstRecord += static_cast<int>(info);
            UpdateRange();
            DataSetScrolled(static_cast<int>(info));
            break;
        case deDataSetChange:
            UpdateRange();
            DataSetChanged();
            break;
        case deLayoutChange:
            UpdateRange();
            LayoutChanged();
            break;
        case deUpdateRecord: UpdateRecord(); break;
        case deCheckBrowseMode: CheckBrowseMode(); break;
        case deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
        default: break;
    }
}

// ---- TDataSource ----

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
    // Comes before the detaching so that the state change it causes does not raise OnStateChange
    // on a source being destroyed.
    Destroying();
    SetDataSet(nullptr);
    while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
    // Walk up the chain of masters: reaching this source again would make a loop.
    for (const TDataSet* current = dataSet; current != nullptr;) {
        // A detail dataset's GetDataSource is the source it follows. If dataset D follows this
        // source, D cannot also be what this source shows, and the first step finds that.
        const TDataSource* master = current->GetDataSource();
        if (master == this) return true;
        current = master == nullptr ? nullptr : master->DataSet();
    }
    return false;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    // Checked before anything is changed, so a refused dataset leaves the present link intact.
    if (dataSet != nullptr && IsLinkedTo(dataSet)) DatabaseError(SCircularDataLink, this);
    if (FDataSet != nullptr) {
        FDataSet->RemoveDataSource(this);
        FDataSet->RemoveFreeNotification(this);
    }
    FDataSet = dataSet;
    if (FDataSet != nullptr) {
        FDataSet->FreeNotification(this);
        FDataSet->AddDataSource(this);
    }
    UpdateState();
}

void TDataSource::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    // The dataset takes itself out before it goes; this only forgets it.
    if (operation == opRemove && component == FDataSet) {
        // Cleared before UpdateState, which would otherwise ask the departing dataset for its
        // state.
        FDataSet = nullptr;
        UpdateState();
    }
    TComponent::Notification(component, operation);
}

void TDataSource::UpdateState() {
    // A disabled source reports dsInactive even over an open dataset, which turns its links
    // inactive as well.
    const TDataSetState state =
        FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive;
    if (state == FState) return;
    // Stored before the links are told, because each link reads State() back from this source.
    FState = state;
    // The walk uses a copy, since a link's handler may attach or detach links and so change
    // FDataLinks.
    const std::vector<TDataLink*> links = FDataLinks;
    for (TDataLink* link : links) link->UpdateState();
    if (OnStateChange && !ComponentState().Contains(csDestroying)) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (FState == dsInactive) return;
    const std::vector<TDataLink*> links = FDataLinks;
    // Links come before the source's own events, so on deUpdateRecord the controls have written
    // their values by the time OnUpdateData runs.
    for (TDataLink* link : links) link->DataEvent(event, info);
    switch (event) {
        case deFieldChange:
            if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
            break;
        case deRecordChange: case deDataSetChange: case deDataSetScroll: case deLayoutChange:
            if (OnDataChange) OnDataChange(*this, nullptr);
            break;
        case deUpdateRecord:
            if (OnUpdateData) OnUpdateData(*this);
            break;
        default: break;
    }
}

void TDataSource::AddDataLink(TDataLink* link) {
    FDataLinks.push_back(link);
    link->FDataSource = this;
    // The ring is fitted to the new link's BufferCount before the link becomes active and places
    // its window in it.
    if (FDataSet != nullptr && FDataSet->Active()) FDataSet->UpdateBufferCount();
    link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
    // Taken off the list first, so the buffer count worked out below no longer includes this link.
    std::erase(FDataLinks, link);
    link->FDataSource = nullptr;
    link->UpdateState();
    if (FDataSet != nullptr && FDataSet->Active()) FDataSet->UpdateBufferCount();
}

}  // namespace platform
