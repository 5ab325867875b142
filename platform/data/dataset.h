// TDataSet: the framework's dataset, an open view of records that the rest of the system
// reads, moves through and edits without knowing where the records live.
//
// The dataset keeps a ring of record buffers: up to BufferCount records around the current
// one (as many as its widest data link shows), plus one spare buffer that fetching and
// inserting fill before it joins the ring. A descendant supplies the records through the
// record-buffer protocol below (the Internal... operations, GetRecord, the bookmark
// operations); TDataSet decides which buffers to fill, keeps the state machine, raises the
// Before/After events and tells its data sources (data_source.h) of every change.
//
// Cursor contract for descendants: GetRecord moves the descendant's cursor and fills the
// buffer; the dataset remembers which buffer the cursor sits on, and before working on
// another buffer repositions the cursor through InternalSetToRecord (bfCurrent and
// bfInserted buffers), InternalFirst (bfBOF) or InternalLast (bfEOF). After InternalPost the
// cursor stands on the posted record, after InternalDelete on a neighbour or past the end.
// CursorPosChanged forgets the position after the descendant moved on its own.
//
// Ownership: the dataset owns its buffers (AllocRecordBuffer/FreeRecordBuffer); fields and
// data sources are attached, not owned (field.h, data_source.h). A descendant's destructor
// calls Destroying() and Close() first, so that closing still reaches its overrides.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/component.h"
#include "platform/classes/exception.h"
#include "platform/classes/stream.h"
#include "platform/data/database_error.h"

namespace platform {

class TDataSource;
class TField;

enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// The silent exception: an operation stopped on purpose (an error handler answered daAbort).
class EAbort : public Exception {
public:
    using Exception::Exception;
};

inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SOperationAborted = "Operation aborted";

enum TDataSetState : uint8_t {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
    dsOldValue, dsBlockRead, dsInternalCalc,
};

enum TDataEvent : uint8_t {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode, dePropertyChange, deFieldListChange,
    deFocusControl,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

// Resync: rmExact requires the cursor's record to exist ("Record not found" otherwise);
// rmCenter puts it in the middle of the ring instead of keeping its row.
enum TResyncFlag : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncMode = uint8_t;

using TRecordBuffer = uint8_t*;
// Bookmarks have the length the descendant gives (BookmarkSize); empty means none.
using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner);
    ~TDataSet() override;
    std::string ClassName() const override { return "TDataSet"; }

    // Opening and closing.
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return FState != dsInactive; }
    // While a form description is read the value is only remembered (applied in Loaded).
    void SetActive(bool value);
    TDataSetState State() const { return FState; }

    // Navigation. All of them leave edit mode first (CheckBrowseMode) and raise
    // BeforeScroll/AfterScroll. MoveBy returns the distance actually moved; it stops on the
    // first or last record and sets Bof or Eof.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Bof() const { return FBOF; }
    bool Eof() const { return FEOF; }
    bool IsEmpty() const { return FActiveRecord >= FRecordCount; }

    // Editing.
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    // Posts a modified record, cancels an unmodified one; needs an open dataset.
    void CheckBrowseMode();
    // Asks the data links to write their pending values (deUpdateRecord).
    void UpdateRecord();
    bool Modified() const { return FModified; }

    // Re-reads the ring around the cursor's record (see TResyncFlag).
    void Resync(TResyncMode mode);
    // The cursor's position no longer matches any buffer.
    void CursorPosChanged() { FCurrentRecord = -1; }
    // Puts the cursor back on the active record.
    void UpdateCursorPos();

    // Bookmarks and record numbers.
    TBookmark GetBookmark() const;
    void GotoBookmark(const TBookmark& bookmark);
    int BookmarkSize() const { return FBookmarkSize; }
    // 1-based; -1 where the descendant has no record numbers.
    virtual int GetRecNo() const { return -1; }
    virtual void SetRecNo(int recNo) { (void)recNo; }
    int RecNo() const { return GetRecNo(); }
    virtual int GetRecordCount() const { return -1; }
    int RecordCount() const { return GetRecordCount(); }

    // Controls: while disabled, data links hear nothing; EnableControls sends one summary.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }
    // Tells every data source of the event (info: the field of deFieldChange, the distance
    // of deDataSetScroll).
    void DataEvent(TDataEvent event, intptr_t info = 0);

    // Fields.
    const std::vector<TField*>& Fields() const { return FFields; }
    TField* FindField(const std::string& name) const;
    // Raises "Field 'X' not found".
    TField* FieldByName(const std::string& name) const;
    // The field's value in the buffer of the current state: copied to buffer (null: only
    // tested); False when null. The base has no data.
    virtual bool GetFieldData(const TField& field, void* buffer) const;
    virtual void SetFieldData(TField& field, const void* buffer);

    // The ring, as data links see it.
    int BufferCount() const { return FBufferCount; }
    int ActiveRecord() const { return FActiveRecord; }
    int BufferedRecordCount() const { return FRecordCount; }
    TRecordBuffer ActiveBuffer() const;
    // The buffer at the ring's index (0 .. BufferedRecordCount - 1).
    TRecordBuffer Buffer(int index) const;

    // A stream on the BLOB of field in the current buffer; the base has no BLOBs (null).
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

    // The source this dataset follows (a detail's master); none by default.
    virtual TDataSource* GetDataSource() const { return nullptr; }

    int BlockReadSize() const { return FBlockReadSize; }
    virtual void SetBlockReadSize(int value);

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;

protected:
    // The record-buffer protocol.
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) { (void)buffer; }
    virtual void InternalPost() {}
    virtual void InternalDelete() {}
    virtual void InternalCancel() {}
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalHandleException() {}
    virtual void GetBookmarkData(TRecordBuffer buffer, void* data) const = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void InternalGotoBookmark(const void* bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual bool GetCanModify() const { return true; }
    virtual void DoOnNewRecord();
    virtual void BlockReadNext() { MoveBy(1); }

    void SetBookmarkSize(int size) { FBookmarkSize = size; }
    // Fills the calculated values of buffer (OnCalcFields in state dsCalcFields).
    void GetCalcFields(TRecordBuffer buffer);
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    // State changes without events, for the short-lived states; RestoreState undoes one.
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    void SetState(TDataSetState value);
    void CheckActive() const;
    void CheckInactive() const;

    void Loaded() override;

private:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;

    void OpenCursor();
    void CloseCursor();
    void SetBufListSize(int size);
    void FreeBuffers();
    void UpdateBufferCount();
    void SetBufferCount(int value);
    void ClearBuffers();
    void ActivateBuffers();
    void SetCurrentRecord(int index);
    void MoveBuffer(int from, int to);
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void InitRecord(TRecordBuffer buffer);
    void BeginInsertAppend();
    void EndInsertAppend();
    // Runs operation with the cursor on the active record; an EDatabaseError goes to
    // errorEvent, which may ask to fail (rethrow), abort (EAbort) or retry.
    void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& errorEvent);
    void CheckCanModify() const;
    void Fire(const TDataSetNotifyEvent& event) { if (event) event(*this); }
    void AddDataSource(TDataSource* source);
    void RemoveDataSource(TDataSource* source);
    void AddField(TField* field);
    void RemoveField(TField* field);

    TDataSetState FState = dsInactive;
    std::vector<TRecordBuffer> FBuffers;  // the ring, then the spare buffer
    int FBufferCount = 0;
    int FRecordCount = 0;
    int FActiveRecord = 0;
    int FCurrentRecord = -1;
    bool FBOF = true;
    bool FEOF = true;
    bool FModified = false;
    bool FStreamedActive = false;
    int FBookmarkSize = 0;
    int FBlockReadSize = 0;
    TRecordBuffer FCalcBuffer = nullptr;
    int FDisableCount = 0;
    TDataSetState FDisableState = dsInactive;
    TDataEvent FEnableEvent = deDataSetChange;
    std::vector<TDataSource*> FDataSources;
    std::vector<TField*> FFields;
};

}  // namespace platform
