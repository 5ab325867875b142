// TQUARNEDataSet: the framework's dataset (platform/data/dataset.h) over one engine cursor.
// It fulfils the record-buffer protocol by calls on the cursor: the ring's buffers hold
// record images, navigation and posts are the cursor's, fields read and write the images
// through the cursor's field access, and keys, ranges and searches use the current index.
// It is never used directly: the table and query components derive from it (through the
// database-aware dataset) and make the cursor in CreateHandle.
//
// Record buffers (one zero-filled block per framework buffer):
//   record image      RecordSize bytes, the cursor's record image
//   calculated fields CalcFieldsSize bytes, one slot per calculated or lookup field
//   info              8 bytes: record number (int32), bookmark flag (uint8), 3 spare
//   bookmark          the cursor's bookmark size
// Key buffers: six of 8 + RecordSize bytes, an 8-byte header (modified flag at 0, field
// count as int32 at 4) and a record image: lookup key, range start, range end, applied range
// start, applied range end, saved key. The key state (dsSetKey) writes into the current one.
//
// Ownership: the dataset owns its cursor (from CreateHandle to DestroyHandle; a result
// cursor belongs to its statement and is only let go of), its buffers and key buffers.
// Threading: one thread at a time, like its cursor. Files: quarne_dataset.h;
// quarne_dataset.cpp (buffers, opening, navigation, editing, block reading);
// quarne_dataset_fields.cpp (field definitions and values, BLOBs, index, keys and ranges,
// filters, searching).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/dataset.h"

namespace quarne {

class TDataCursor;
class TExpToken;
class TFilter;
class TFilterRecordSource;
class TQUARNEBlobStream;

inline constexpr const char* SHandleError = "Error creating table handle.";
inline constexpr const char* SNotEditing = "Table is not in edit or insert mode.";
inline constexpr const char* SNotIndexField = "Field %s is not in the current index.";
inline constexpr const char* SFieldReadOnly = "Field %s cannot be modified.";
inline constexpr const char* SFieldIndexError = "Field index out of range.";
inline constexpr const char* SIndexFieldMissing = "Cannot access index field %s.";

// The roles of the six key buffers.
enum TKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

class TQUARNEDataSet : public platform::TDataSet {
public:
    explicit TQUARNEDataSet(platform::TComponent* owner);
    ~TQUARNEDataSet() override;
    std::string ClassName() const override { return "TQUARNEDataSet"; }

    bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
    void SetAutoDisplayLabels(bool value);
    bool CopyOnAppend() const { return FCopyOnAppend; }
    void SetCopyOnAppend(bool value) { FCopyOnAppend = value; }

    // Active, AutoCalcFields, Filter and Filtered where they differ from their defaults,
    // AutoDisplayLabels and CopyOnAppend always.
    void DefineProperties(platform::TPropertyFiler& filer) override;

    // The engine cursor while open; none while closed.
    TDataCursor* Handle() const { return FCursor.get(); }

    // ---- the framework's operations ----
    int GetRecordCount() const override;
    int GetRecNo() const override;
    void SetRecNo(int recNo) override;
    bool BookmarkValid(const platform::TBookmark& bookmark) override;
    int CompareBookmarks(const platform::TBookmark& bookmark1,
                         const platform::TBookmark& bookmark2) override;
    bool GetCurrentRecord(platform::TRecordBuffer buffer) override;
    bool IsSequenced() const override;
    void SetBlockReadSize(int value) override;
    // Records the block buffer holds while block reading (0 otherwise).
    int32_t BlockCapacity() const { return FBlock.Capacity; }
    void Post() override;
    void Cancel() override;

    // ---- fields (quarne_dataset_fields.cpp) ----
    bool GetFieldData(const platform::TField& field, void* buffer) const override;
    void SetFieldData(platform::TField& field, const void* buffer) override;
    // A data field's value by its number in the active record buffer, in the framework's
    // native form (the engine's stored form except for BCD, a currency amount here, and
    // variable bytes, which carry a 16-bit length before the bytes here).
    bool GetFieldDataByNumber(const platform::TField& field, void* buffer) const;
    // The whole BLOB of field number fieldNo in the active record into data (grown to the
    // size and a quarter when shorter); the bytes read.
    int32_t GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data);
    void CloseBlob(platform::TField& field) override;
    // A TQUARNEBlobStream on field, a BLOB field (quarne_blob_stream.cpp).
    std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField* field,
                                                        platform::TBlobStreamMode mode) override;

    // ---- the current index, keys and ranges (quarne_dataset_fields.cpp) ----
    uint16_t KeySize() const { return FIndex.KeySize; }
    int IndexFieldCount() const { return FIndex.FieldCount; }
    bool IndexCaseInsensitive() const { return FIndex.CaseInsensitive; }
    // The field of the index's i-th field number.
    platform::TField* GetIndexField(int index) const;
    void SetIndexField(int index, platform::TField& source);
    // The fields in order equal the index's leading fields (and, with a string among them,
    // caseInsensitive equals the index's case).
    bool IndexMatchesFields(const std::vector<platform::TField*>& fields, bool caseInsensitive) const;

    // Key editing in the manner of the platform's tables: SetKey starts a new search key,
    // EditKey changes the present one; GotoKey / GotoNearest search for it (Post of the key
    // state happens on the way). FindKey / FindNearest do both with values for the leading
    // index fields. KeyFieldCount: how many leading fields the search uses (0: all set).
    void SetKey();
    void EditKey();
    bool GotoKey();
    void GotoNearest();
    bool FindKey(const std::vector<platform::TVariant>& values);
    void FindNearest(const std::vector<platform::TVariant>& values);
    int KeyFieldCount() const;
    void SetKeyFieldCount(int count);
    // Ranges: the start and end keys are edited like the search key, ApplyRange restricts
    // the view (both ends inclusive), CancelRange lifts it.
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    void CancelRange();
    void SetRange(const std::vector<platform::TVariant>& startValues,
                  const std::vector<platform::TVariant>& endValues);

    // ---- filters and searching (quarne_dataset_fields.cpp) ----
    // Filter and FilterOptions make the expression filter, OnFilterRecord the callback
    // filter (evaluated after it, on its records); Filtered activates both. On an open
    // dataset each change takes effect at once and moves to the first record.
    void SetFilterText(const std::string& value) override;
    void SetFilterOptions(platform::TFilterOptions value) override;
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(const platform::TFilterRecordEvent& value) override;
    // Without Filtered the filters are active for the search only.
    bool FindRecord(bool restart, bool forward) override;
    bool Locate(const std::string& keyFields, const platform::TVariant& keyValues,
                platform::TLocateOptions options) override;
    platform::TVariant Lookup(const std::string& keyFields, const platform::TVariant& keyValues,
                              const std::string& resultFields) override;

protected:
    // ---- what descendants give ----
    // The cursor for opening (not yet open or open); none raises "Error creating table handle.".
    virtual std::unique_ptr<TDataCursor> CreateHandle();
    // Closes and frees the cursor (a result cursor is only let go of).
    virtual void DestroyHandle();
    virtual void DestroyLookupCursor() {}
    // A second cursor on an index whose leading fields are fields; none here.
    virtual TDataCursor* GetLookupCursor(const std::string& fields, bool caseInsensitive) {
        (void)fields;
        (void)caseInsensitive;
        return nullptr;
    }
    // After the cursor is at its beginning: the table applies its index and range.
    virtual void PrepareCursor() {}
    virtual void SetDisplayLabels();
    virtual void SetFieldOrigins();

    // ---- the record-buffer protocol (quarne_dataset.cpp) ----
    platform::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
    platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                   bool doCheck) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return FCursor != nullptr; }
    void InternalFirst() override;
    void InternalLast() override;
    void InternalInitRecord(platform::TRecordBuffer buffer) override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalCancel() override;
    void InternalEdit() override;
    void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
    void InternalRefresh() override;
    void InternalHandleException() override;
    void GetBookmarkData(platform::TRecordBuffer buffer, void* data) const override;
    void SetBookmarkData(platform::TRecordBuffer buffer, const void* data) override;
    platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) const override;
    void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalSetToRecord(platform::TRecordBuffer buffer) override;
    bool GetCanModify() const override { return FCanModify; }
    int GetRecordSize() const override { return FLayout.RecordSize; }
    void DoOnNewRecord() override;
    void BlockReadNext() override;
    void OpenCursor() override;
    void CloseCursor() override;
    void InitRecord(platform::TRecordBuffer buffer) override;
    int GetNextRecords() override;
    int GetPriorRecords() override;

    // ---- fields (quarne_dataset_fields.cpp) ----
    void InternalInitFieldDefs() override;
    // The field definitions from a cursor's field descriptors (the own cursor's, or a
    // temporary one's while the dataset is closed).
    void InitFieldDefsFrom(const TDataCursor& cursor);
    void ClearCalcFields(platform::TRecordBuffer buffer) override;
    bool GetIsIndexField(const platform::TField& field) const override;
    void SetStateFieldValue(platform::TDataSetState state, platform::TField& field,
                            const platform::TVariant& value) override;

    // The buffer field reads and writes go to in the present state; nullptr when there is
    // none (an empty dataset while browsing, an unknown state).
    uint8_t* GetActiveRecordBuffer() const;

    // ---- index, keys and ranges (quarne_dataset_fields.cpp) ----
    uint16_t GetIndexInfo();
    // Selects the cursor's index by name and rebuilds the buffers for its bookmark size; the
    // caller reads the ring again (Resync or First).
    void SwitchToIndex(const std::string& indexName);
    uint8_t* KeyBuffer(TKeyIndex index) { return FKeyBuffers[index].data(); }
    void InitKeyBuffer(TKeyIndex index);
    // The applied range from the range buffers; True when it changed.
    bool SetCursorRange();
    bool ResetCursorRange();
    // The range that follows a master: the index's leading fields take the master fields'
    // values.
    void SetLinkRange(const std::vector<platform::TField*>& masterFields);
    void PostKeyBuffer(bool commit);

    // ---- record info ----
    static int32_t InfoRecNo(const uint8_t* info);

private:
    // A BLOB stream reads and writes the buffer the dataset's state makes current.
    friend class TQUARNEBlobStream;

    struct TBufferLayout {
        uint16_t RecordSize = 0;
        uint16_t InfoOffset = 0;
        uint16_t BookmarkOffset = 0;
        uint16_t BufferSize = 0;
    };
    struct TIndexInfo {
        uint16_t KeySize = 0;
        bool CaseInsensitive = false;
        uint16_t FieldCount = 0;
        std::array<uint16_t, 16> FieldNumbers{};
    };
    struct TBlockRead {
        int32_t Capacity = 0;
        int32_t Position = 0;
        int32_t Count = 0;
        int32_t Total = 0;
        std::vector<uint8_t> Buffer;
    };

    // The state dsFilter over buffer (the field reads and writes of a search go there) for
    // the life of the object.
    class TFilterState {
    public:
        TFilterState(TQUARNEDataSet& dataSet, uint8_t* buffer);
        ~TFilterState();
        TFilterState(const TFilterState&) = delete;
        TFilterState& operator=(const TFilterState&) = delete;

    private:
        TQUARNEDataSet& FDataSet;
        platform::TDataSetState FSavedState;
        uint8_t* FSavedBuffer;
    };

    void ComputeLayout();
    void AllocKeyBuffers();
    void FreeKeyBuffers();
    uint8_t* Info(platform::TRecordBuffer buffer) const { return buffer + FLayout.InfoOffset; }
    uint8_t* CalcPart(uint8_t* buffer) const { return buffer + FLayout.RecordSize; }
    // Key editing: the state dsSetKey over one of the key buffers.
    void StartKeyEdit(TKeyIndex index, bool clear);
    void SetKeyFields(TKeyIndex index, const std::vector<platform::TVariant>& values);
    bool SearchKey(bool nearest);
    // Locate: the search on an index cursor, or the scan without one.
    bool LocateRecord(const std::string& keyFields, const platform::TVariant& keyValues,
                      platform::TLocateOptions options, bool sync);
    bool LocateOnIndex(TDataCursor& cursor, const std::vector<platform::TField*>& fields,
                       const platform::TVariant& keyValues, platform::TLocateOptions options);
    // Without a search cursor: a filter of the fields' equalities on the own cursor,
    // which is left on the first record found.
    bool LocateByFilter(const std::vector<platform::TField*>& fields,
                        const platform::TVariant& keyValues, platform::TLocateOptions options);
    // The bound and prepared tree of the fields' equalities (owned by the caller).
    TExpToken* BuildLocateFilter(const std::vector<platform::TField*>& fields,
                                 const platform::TVariant& keyValues,
                                 platform::TLocateOptions options);

    // The two engine filters: made inactive, activated and deactivated together, and
    // replaced one at a time (the old one dropped from the cursor).
    TFilter* CreateExprFilter(const std::string& text, platform::TFilterOptions options);
    TFilter* CreateFuncFilter();
    void ActivateFilters();
    void DeactivateFilters();
    void ReplaceFilter(TFilter*& slot, TFilter* filter);
    void SetFilterData(const std::string& text, platform::TFilterOptions options);
    // The callback filter's record test: OnFilterRecord over the engine's record, in the
    // state dsFilter; an exception from the handler is shown, not passed on.
    static bool DataSetFilterRecordCallback(void* dataset, TFilterRecordSource& cursor,
                                            const uint8_t* record, int32_t recordNo);

    std::unique_ptr<TDataCursor> FCursor;
    TBufferLayout FLayout;
    TIndexInfo FIndex;
    bool FCanModify = false;
    std::vector<uint8_t> FOldValues;
    std::array<std::vector<uint8_t>, 6> FKeyBuffers;
    TKeyIndex FKeyBuffer = kiLookup;
    uint8_t* FFilterBuffer = nullptr;
    // The cursor's filters behind Filter and OnFilterRecord, or none (the cursor owns them).
    TFilter* FExprFilter = nullptr;
    TFilter* FFuncFilter = nullptr;
    TBlockRead FBlock;
    bool FAutoDisplayLabels = false;
    bool FCopyOnAppend = false;
    int32_t FReadAheadCount = 1;
};

}  // namespace quarne
