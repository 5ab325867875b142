// TDataSet: the framework's dataset, an open view of records that the rest of the system
// reads, moves through and edits without knowing where the records live.
//
// The dataset keeps a ring of record buffers: up to BufferCount records around the current
// one (as many as its widest data link shows), plus one spare buffer (TempBuffer) that
// fetching and inserting fill before it joins the ring, and that searching descendants use
// as scratch. A descendant supplies the records through the record-buffer protocol below
// (the Internal... operations, GetRecord, the bookmark operations); TDataSet decides which
// buffers to fill, keeps the state machine, raises the Before/After events and tells its
// data sources (data_source.h) of every change.
//
// Cursor contract for descendants: GetRecord moves the descendant's cursor and fills the
// buffer; the dataset remembers which buffer the cursor sits on, and before working on
// another buffer repositions the cursor through InternalSetToRecord (bfCurrent and
// bfInserted buffers), InternalFirst (bfBOF) or InternalLast (bfEOF). After InternalPost and
// InternalAddRecord the cursor stands on the posted record, after InternalDelete on a
// neighbour or past the end. CursorPosChanged forgets the position after the descendant
// moved on its own.
//
// Fields: the dataset owns its field definitions (FieldDefs). Opened without persistent
// fields it makes one field per definition (DefaultFields, CreateFields) and frees them at
// close. A descendant's InternalOpen fills the definitions, calls CreateFields when
// DefaultFields, then BindFields(true); its InternalClose calls BindFields(false) and, with
// default fields, DestroyFields. Binding numbers the data fields from their definitions and
// lays out the calculated and lookup fields in the calculated-fields part of each record
// buffer (CalcFieldsSize bytes, one slot per field: see ReadCalcSlot). A descendant's
// GetRecord calls GetCalcFields for every record it fills.
//
// Field writes: TField::SetData hands every write to SetFieldData; the descendant decides
// there whether the state allows it (the write states, read-only fields, calculated fields
// only in their slots), calls TField::Validate before it stores a data field's value, and
// announces deFieldChange, which recalculates (AutoCalcFields) and fires the field's
// OnChange.
//
// Ownership: the dataset owns its buffers (AllocRecordBuffer/FreeRecordBuffer), its field
// definitions and its default fields; persistent fields and data sources are attached, not
// owned (field.h, data_source.h). A descendant's destructor calls Destroying() and Close()
// first, so that closing still reaches its overrides.
//
// Files: dataset.h; dataset.cpp (states, ring, navigation, editing, events),
// dataset_fields.cpp (definitions, default fields, binding, calculated and lookup values,
// field lists and values, searching seams). Master/detail links: master_data_link.h.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/component.h"
#include "platform/classes/exception.h"
#include "platform/classes/stream.h"
#include "platform/data/database_error.h"
#include "platform/data/field_defs.h"
#include "platform/data/variant.h"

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
inline constexpr const char* SAbstractError = "Abstract Error";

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

// A set of values of a small enumeration, as the framework's option sets are.
template <typename E>
class TOptionSet {
public:
    TOptionSet() = default;
    TOptionSet(std::initializer_list<E> values) {
        for (E value : values) Include(value);
    }
    bool Contains(E value) const { return (Bits & Bit(value)) != 0; }
    void Include(E value) { Bits |= Bit(value); }
    void Exclude(E value) { Bits &= ~Bit(value); }
    bool Empty() const { return Bits == 0; }
    bool operator==(const TOptionSet&) const = default;

private:
    static uint32_t Bit(E value) { return 1u << static_cast<unsigned>(value); }
    uint32_t Bits = 0;
};

// Filter: foCaseInsensitive compares strings without regard to case; foNoPartialCompare
// takes a trailing "*" of a string literally instead of as "starts with".
enum TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TOptionSet<TFilterOption>;
// Locate: loPartialKey matches a string field that starts with the value.
enum TLocateOption : uint8_t { loCaseInsensitive, loPartialKey };
using TLocateOptions = TOptionSet<TLocateOption>;

using TRecordBuffer = uint8_t*;
// Bookmarks have the length the descendant gives (BookmarkSize); empty means none.
using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

class TDataSet : public TComponent, public TDefsOwner {
public:
    explicit TDataSet(TComponent* owner);
    ~TDataSet() override;
    std::string ClassName() const override { return "TDataSet"; }

    // Opening and closing.
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return FState != dsInactive; }
    // While a form description is read the value is only remembered (applied in Loaded).
    // An open that fails closes the cursor again (CloseCursor) and re-raises.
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
    // Leaves edit mode, has the descendant re-read its data (InternalRefresh) and reloads
    // the ring around the current record, also when the refresh fails.
    void Refresh();

    // Editing.
    void Edit();
    void Insert();
    void Append();
    // Virtual: a dataset with more edit states of its own (key editing) ends them here too.
    virtual void Post();
    virtual void Cancel();
    void Delete();
    // Insert or Append, the values given to the fields in field-list order (SetFields), and
    // a post through InternalAddRecord with the usual post events. A value that the fields
    // refuse cancels the new record; a failing add leaves it in insert mode, as Post does.
    void InsertRecord(const std::vector<TVariant>& values);
    void AppendRecord(const std::vector<TVariant>& values);
    // Assigns values to the first fields of the field list (AsVariant; unassigned and null
    // clear); more values than fields raises "Field index out of range".
    void SetFields(const std::vector<TVariant>& values);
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
    // Whether the bookmark still leads to a record; the base knows none.
    virtual bool BookmarkValid(const TBookmark& bookmark);
    // Negative, 0 or positive as bookmark1 stands before, on or after bookmark2; the base
    // orders nothing (0).
    virtual int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);
    // Copies the current record (not an inserted or edited buffer) into buffer; the base has
    // none (False).
    virtual bool GetCurrentRecord(TRecordBuffer buffer);
    // Whether record numbers follow the records' order (RecNo may be set); True in the base.
    virtual bool IsSequenced() const { return true; }
    // 1-based; -1 where the descendant has no record numbers.
    virtual int GetRecNo() const { return -1; }
    virtual void SetRecNo(int recNo) { (void)recNo; }
    int RecNo() const { return GetRecNo(); }
    virtual int GetRecordCount() const { return -1; }
    int RecordCount() const { return GetRecordCount(); }
    // Bytes of a record as the descendant keeps it; 0 in the base.
    int RecordSize() const { return GetRecordSize(); }

    // Controls: while disabled, data links hear nothing; EnableControls sends one summary.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount != 0; }
    // Tells every data source of the event (info: the field of deFieldChange and
    // deFocusControl, the distance of deDataSetScroll). A field change of a data field
    // marks the record modified and, with AutoCalcFields, recalculates the active record;
    // outside dsSetKey it fires the field's OnChange. A property change marks the field
    // definitions not updated.
    void DataEvent(TDataEvent event, intptr_t info = 0);

    // Field definitions: filled by the descendant (InitFieldDefs) when updated while marked
    // not updated.
    TFieldDefs& FieldDefs() { return FFieldDefs; }
    const TFieldDefs& FieldDefs() const { return FFieldDefs; }
    void UpdateFieldDefs() { FFieldDefs.Update(); }

    // Fields.
    const std::vector<TField*>& Fields() const { return FFields; }
    TField* FindField(const std::string& name) const;
    // Raises "Field 'X' not found".
    TField* FieldByName(const std::string& name) const;
    // Appends the fields of a ";"-separated list to list, in the list's order; an unknown
    // (or empty) name raises "Field 'X' not found".
    void GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const;
    void CheckFieldNames(const std::string& fieldNames) const;
    // The value of one field, or for a list of several the array of their values.
    TVariant FieldValues(const std::string& fieldNames) const;
    // Several fields take the array's elements in order.
    void SetFieldValues(const std::string& fieldNames, const TVariant& value);
    // True from an open without persistent fields until the close: the fields are the
    // dataset's own, made from the definitions.
    bool DefaultFields() const { return FLayout.DefaultFields; }
    // Bytes of the calculated-fields part of a record buffer (0 while not bound).
    int CalcFieldsSize() const { return FLayout.CalcFieldsSize; }
    // The field's value in the buffer of the current state: copied to buffer (null: only
    // tested); False when null. The base has no data.
    virtual bool GetFieldData(const TField& field, void* buffer) const;
    // Writes the field's value (null buffer: null) into the buffer of the current state.
    // The base has no data and stores nothing.
    virtual void SetFieldData(TField& field, const void* buffer);
    // With AutoCalcFields a change of a data field in the active record recalculates it;
    // without, the calculated fields are computed only as records are read. True by default.
    bool AutoCalcFields() const { return FAutoCalcFields; }
    void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }

    // The ring, as data links see it.
    int BufferCount() const { return FBufferCount; }
    int ActiveRecord() const { return FActiveRecord; }
    int BufferedRecordCount() const { return FRecordCount; }
    TRecordBuffer ActiveBuffer() const;
    // The buffer at the ring's index (0 .. BufferedRecordCount - 1).
    TRecordBuffer Buffer(int index) const;

    // A stream on the BLOB of field in the current buffer; the base has no BLOBs (null).
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    // Lets go of what the descendant holds open for the field's BLOB; nothing in the base.
    virtual void CloseBlob(TField& field) { (void)field; }

    // Filtering. The setters are the descendant's seams: the base only stores the values,
    // a descendant that filters applies them (and moves to the first record).
    const std::string& Filter() const { return FFilter.Text; }
    bool Filtered() const { return FFilter.Filtered; }
    TFilterOptions FilterOptions() const { return FFilter.Options; }
    const TFilterRecordEvent& OnFilterRecord() const { return FFilter.OnFilterRecord; }
    virtual void SetFilterText(const std::string& value) { FFilter.Text = value; }
    virtual void SetFiltered(bool value) { FFilter.Filtered = value; }
    virtual void SetFilterOptions(TFilterOptions value) { FFilter.Options = value; }
    virtual void SetOnFilterRecord(const TFilterRecordEvent& value) {
        FFilter.OnFilterRecord = value;
    }
    // Moves to the next record (forward) or the prior one that the filter accepts, from the
    // first or last with restart; True when one was found. The base finds nothing.
    virtual bool FindRecord(bool restart, bool forward);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    // The result of the last FindRecord of a descendant that records it (SetFound).
    bool Found() const { return FFound; }

    // Searching. The field list is ";"-separated; values is the value of a single field or
    // the array of the values of several (TVariant::Array). Locate moves to the first match;
    // Lookup leaves the position and gives the value of resultFields (an array for
    // several), Null when nothing matches. The base finds nothing: False and Null.
    virtual bool Locate(const std::string& keyFields, const TVariant& keyValues,
                        TLocateOptions options);
    virtual TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                            const std::string& resultFields);

    // The source this dataset follows (a detail's master); none by default.
    virtual TDataSource* GetDataSource() const { return nullptr; }
    // The fields by which this dataset follows its master, pairwise: master fields and the
    // own fields they select. The base follows none (both lists come back empty).
    virtual void GetDetailLinkFields(std::vector<TField*>& masterFields,
                                     std::vector<TField*>& detailFields);
    // True when dataSource watches this dataset or one that follows it through a chain of
    // masters: making this dataset follow dataSource would close a loop.
    bool IsLinkedTo(const TDataSource* dataSource) const;

    int BlockReadSize() const { return FBlockReadSize; }
    virtual void SetBlockReadSize(int value);

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;

    // TDefsOwner: the dataset names the errors of its definitions and fills its field
    // definitions through InitFieldDefs.
    const TComponent* DefsComponent() const override { return this; }
    void UpdateDefs(TDefCollection& defs) override;
    void DefChanged(TDefCollection& defs) override { (void)defs; }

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
    // The base checks the required fields (CheckRequiredFields); a descendant that does not
    // call it posts without that check.
    virtual void InternalPost() { CheckRequiredFields(); }
    virtual void InternalDelete() {}
    virtual void InternalCancel() {}
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    // Stores buffer as a new record (InsertRecord, AppendRecord) and leaves the cursor on it.
    // The base cannot add records: "Abstract Error".
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
    // Re-reads what the descendant caches of its records; nothing in the base.
    virtual void InternalRefresh() {}
    virtual void InternalHandleException() {}
    virtual void GetBookmarkData(TRecordBuffer buffer, void* data) const = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    virtual void InternalGotoBookmark(const void* bookmark) = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual bool GetCanModify() const { return true; }
    // Whether field is one of the current index's fields; the base has no index.
    virtual bool GetIsIndexField(const TField& field) const {
        (void)field;
        return false;
    }
    virtual int GetRecordSize() const { return 0; }
    virtual void DoOnNewRecord();
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void BlockReadNext() { MoveBy(1); }

    // Opening: remembers whether the dataset has persistent fields (DefaultFields), calls
    // InternalOpen, sizes the ring and reads the first records. Closing frees the ring and
    // calls InternalClose. A descendant wraps both to make and free its cursor.
    virtual void OpenCursor();
    virtual void CloseCursor();
    // A new record: InternalInitRecord, ClearCalcFields, bookmark flag bfInserted.
    virtual void InitRecord(TRecordBuffer buffer);
    // Fill the ring after (before) its last (first) record up to BufferCount records;
    // the number of records read.
    virtual int GetNextRecords();
    virtual int GetPriorRecords();

    // Field definitions: InitFieldDefs fills them when they are updated. The base asks
    // InternalInitFieldDefs while the cursor is open and leaves them as they are otherwise;
    // a dataset that can describe its fields while closed overrides InitFieldDefs.
    virtual void InitFieldDefs();
    virtual void InternalInitFieldDefs() {}
    // One field per definition of a known type (not ftUnknown), owned by the dataset, of the
    // class the definition's type takes (typed_fields.h); DestroyFields frees every field of
    // the list.
    virtual void CreateFields();
    virtual void DestroyFields();
    // Binding: each data field takes the field number of the definition of its name ("Field
    // 'X' not found" when there is none; a type or size that does not fit the definition is
    // refused); each calculated or lookup field gets field number -1 and the next Offset in
    // the calculated-fields part, which grows by 1 + DataSize; lookup fields check their
    // lookup information and open their lookup dataset. Unbinding clears numbers and sizes.
    void BindFields(bool binding);
    // "Field 'X' must have a value" (its display name) for the first required, writable data
    // field that is null.
    void CheckRequiredFields();

    // Calculated values. ClearCalcFields clears the calculated-fields part of buffer (the
    // base has none). GetCalcFields, for a dataset with calculated, lookup or internal
    // calculated fields, fills buffer's in the temporary state dsCalcFields; CalculateFields
    // does it in the present state (as a field change does, so that the calculated fields
    // announce their new values): ClearCalcFields, the lookup values, then OnCalcFields, with
    // CalcBuffer at buffer. A descendant's Lookup reads its result fields so, in dsCalcFields
    // over TempBuffer.
    virtual void ClearCalcFields(TRecordBuffer buffer) { (void)buffer; }
    virtual void GetCalcFields(TRecordBuffer buffer);
    virtual void CalculateFields(TRecordBuffer buffer);
    // A change of a data field of a dataset with internal calculated fields (fkInternalCalc)
    // asks for this instead of CalculateFields; nothing in the base.
    virtual void RefreshInternalCalcFields(TRecordBuffer buffer) { (void)buffer; }
    TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
    // The spare buffer after the ring's records.
    TRecordBuffer TempBuffer() const;

    // A calculated or lookup field's slot in the calculated-fields part (calcPart points at
    // its start): a has-value byte at the field's Offset, then its DataSize bytes.
    // ReadCalcSlot copies the value to buffer (null: only tested) and answers whether there
    // is one; WriteCalcSlot stores buffer, or no value for a null buffer.
    static bool ReadCalcSlot(const uint8_t* calcPart, const TField& field, void* buffer);
    static void WriteCalcSlot(uint8_t* calcPart, const TField& field, const void* buffer);

    // A field's value in another state (dsOldValue, dsNewValue): the state is taken for the
    // read or write only. Calculated and lookup fields have none (Null; writes ignored).
    virtual TVariant GetStateFieldValue(TDataSetState state, TField& field);
    virtual void SetStateFieldValue(TDataSetState state, TField& field, const TVariant& value);

    // Frees the ring's buffers and makes BufferCount + 1 new ones of the descendant's present
    // size, all empty (Resync fills them again): for a descendant whose buffer layout
    // changed while open (another index, another bookmark size).
    void RebuildBuffers();

    void SetFound(bool value) { FFound = value; }
    void SetBookmarkSize(int size) { FBookmarkSize = size; }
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

    // What binding works out about the fields of an open dataset.
    struct TFieldLayout {
        bool DefaultFields = false;
        bool InternalCalcFields = false;
        int CalcFieldsSize = 0;
    };
    struct TFilterSettings {
        std::string Text;
        bool Filtered = false;
        TFilterOptions Options;
        TFilterRecordEvent OnFilterRecord;
    };

    void AbandonOpen();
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
    void BeginInsertAppend();
    void EndInsertAppend();
    void AddRecord(const std::vector<TVariant>& values, bool append);
    void FieldChanged(TField& field);
    void BindField(TField& field);
    // Runs operation with the cursor on the active record; an EDatabaseError goes to
    // errorEvent, which may ask to fail (rethrow), abort (EAbort) or retry.
    void CheckOperation(const std::function<void()>& operation,
                        const TDataSetErrorEvent& errorEvent);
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
    bool FAutoCalcFields = true;
    bool FFound = false;
    int FBookmarkSize = 0;
    int FBlockReadSize = 0;
    TRecordBuffer FCalcBuffer = nullptr;
    int FDisableCount = 0;
    TDataSetState FDisableState = dsInactive;
    TDataEvent FEnableEvent = deDataSetChange;
    std::vector<TDataSource*> FDataSources;
    std::vector<TField*> FFields;
    TFieldDefs FFieldDefs{this};
    TFieldLayout FLayout;
    TFilterSettings FFilter;
};

}  // namespace platform
