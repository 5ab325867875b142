// TDataSource and TDataLink: how controls and detail datasets watch a dataset.
//
// A dataset tells its data sources of every data event (DataEvent); a data source passes
// the events on to its data links and raises its own OnDataChange/OnUpdateData. A data link
// is active while its source is enabled and the source's dataset is open; it sees the
// dataset's ring of record buffers through a window of its own BufferCount records
// (ActiveRecord and RecordCount are relative to that window), and the dataset keeps at least
// as many buffers as its largest link asks for.
//
// Ownership: neither owns the other. A data source detaches from its dataset and from its
// links when destroyed, a link from its source, a dataset from its sources; so any of them
// may be freed first. Files: data_source.h/.cpp; the dataset side is dataset.h; the links
// through which detail datasets follow their masters are in master_data_link.h.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/classes/component.h"
#include "platform/data/dataset.h"

namespace platform {

class TDataSource;
class TField;

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* source);
    // The watched dataset: the source's, none without a source.
    TDataSet* DataSet() const;

    bool Active() const { return FActive; }
    bool Editing() const { return FEditing; }
    // Index of the dataset's active record within this link's window; 0 while inactive.
    int ActiveRecord() const;
    void SetActiveRecord(int value);
    // Records the window holds: the dataset's buffered records, at most BufferCount.
    int RecordCount() const;
    int BufferCount() const { return FBufferCount; }
    // At least 1; the dataset grows its ring to the largest link's count.
    void SetBufferCount(int value);

    // Brings the dataset into edit mode (Edit), True when it is there afterwards.
    bool Edit();
    // Asks the dataset to write pending control values (deUpdateRecord), then post them.
    void UpdateRecord();

    // Entry point of the data source; descendants override the notifications below.
    virtual void DataEvent(TDataEvent event, intptr_t info);

protected:
    virtual void ActiveChanged() {}
    virtual void CheckBrowseMode() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int distance) { (void)distance; DataSetChanged(); }
    virtual void EditingChanged() {}
    virtual void FocusControl(TField* field) { (void)field; }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField* field) { (void)field; }
    virtual void UpdateData() {}

private:
    friend class TDataSource;

    void UpdateState();
    void SetActive(bool value);
    void SetEditing(bool value);
    // Keeps the dataset's active record inside the window, the window inside the ring.
    void UpdateRange();

    TDataSource* FDataSource = nullptr;
    int FFirstRecord = 0;
    int FBufferCount = 1;
    bool FActive = false;
    bool FEditing = false;
    bool FUpdating = false;
};

using TDataChangeEvent = std::function<void(TDataSource& sender, TField* field)>;
using TSourceNotifyEvent = std::function<void(TDataSource& sender)>;

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;
    std::string ClassName() const override { return "TDataSource"; }

    TDataSet* DataSet() const { return FDataSet; }
    // Raises "Circular datalinks are not allowed" when dataSet is linked to this source.
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    // The dataset's state while enabled and attached, dsInactive otherwise.
    TDataSetState State() const { return FState; }
    const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }
    bool IsLinkedTo(const TDataSet* dataSet) const;

    TSourceNotifyEvent OnStateChange;
    TDataChangeEvent OnDataChange;
    TSourceNotifyEvent OnUpdateData;

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataSet;
    friend class TDataLink;

    // Called by the dataset for each event it announces.
    void DataEvent(TDataEvent event, intptr_t info);
    void UpdateState();
    void AddDataLink(TDataLink* link);
    void RemoveDataLink(TDataLink* link);

    TDataSet* FDataSet = nullptr;
    std::vector<TDataLink*> FDataLinks;
    TDataSetState FState = dsInactive;
    bool FEnabled = true;
};

}  // namespace platform
