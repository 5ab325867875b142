// TMemoryDataSet: a dataset over rows kept in memory, built on the framework the way the
// engine's dataset component is: it describes its columns as field definitions, makes
// default fields or binds persistent ones, keeps calculated values in the calculated-fields
// part of its buffers, filters through OnFilterRecord, searches in its spare buffer
// (Locate, Lookup, FindRecord), adds records through InternalAddRecord and follows a master
// through a TMasterDataLink by a range on one column.
//
// Record buffer: the row image (per column a has-value byte and the column's native bytes),
// the calculated-fields part (CalcFieldsSize bytes), then the bookmark flag and the row id
// (the bookmark). Tests reach the rows and the log directly.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/master_data_link.h"
#include "tests/platform_data/field_writes.h"

namespace platform {

// Keeps rows as flat byte images and serves them to the dataset framework through a cursor, FPos,
// that indexes Rows. Opening turns the columns into field definitions and bound fields; GetRecord
// then moves the cursor to the next acceptable row and copies its image into a framework buffer.
// Field reads and writes go to whichever buffer the dataset's state selects, and posting copies
// the edited image back. Filters, ranges and searches use the same field access by switching the
// state to dsFilter and pointing FFilterBuffer at the row under test, so state and buffer have to
// be set and restored together.
struct TColumn {
    std::string Name;
    TFieldType Type;
    int32_t Size = 0;
    bool Required = false;
};

class TMemoryDataSet : public TDataSet {
public:
    // Id serves as the bookmark: it stays with the row, while the row's index shifts when others
    // are inserted or deleted.
    struct Row {
        int32_t Id;
        std::vector<uint8_t> Image;
    };

    TMemoryDataSet(TComponent* owner, std::vector<TColumn> columns)
        : TDataSet(owner), Columns(std::move(columns)) {
        // Lays the columns end to end, one flag byte before each value. For a string of size 10
        // followed by an integer the offsets are 0 and 12 (1 + 11), and the image takes 17 bytes
        // (12 + 1 + 4).
        for (const TColumn& column : Columns) {
            FOffsets.push_back(FImageSize);
            FImageSize += 1 + NativeSize(column);
        }
        // The callbacks capture this, so they are tied to the object's address.
        Link.OnMasterChange = [this](TMasterDataLink& link) { FollowMaster(link); };
        Link.OnMasterDisable = [this](TMasterDataLink&) { LeaveMaster(); };
    }
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
    // this class's InternalClose and FreeRecordBuffer.
    ~TMemoryDataSet() override {
        Destroying();
        Close();
    }

    std::vector<TColumn> Columns;
    std::vector<Row> Rows;
    std::vector<std::string> Log;  // what the protocol was asked, in order
    // Makes InternalOpen throw once the fields exist but before they are bound, to exercise an
    // open that fails halfway.
    bool FailOpenAfterFields = false;
    bool PostChecksRequired = true;  // InternalPost calls the base's
    // The master link: the detail shows the rows whose RangeColumn equals the master's
    // first link field.
    TMasterDataLink Link{this};
    std::string RangeColumn;

    // The loop check comes before the link is touched, so a refused source leaves the old one in
    // place. A null source skips the check and detaches the detail.
    void SetMasterSource(TDataSource* source) {
        if (source != nullptr && IsLinkedTo(source)) DatabaseError(SCircularDataLink, this);
        Link.SetDataSource(source);
    }
    TDataSource* GetDataSource() const override { return Link.DataSource(); }
    // Counts the rows that pass the present range and filter, running the filter handler anew for
    // the rows it reaches; nothing is cached.
    int GetRecordCount() const override {
        int count = 0;
        for (size_t i = 0; i < Rows.size(); ++i) count += AcceptsRow(i) ? 1 : 0;
        return count;
    }

    // False means null or no record to read. A null buffer is allowed and asks just whether there
    // is a value.
    bool GetFieldData(const TField& field, void* buffer) const override {
        const uint8_t* record = StateBuffer();
        if (record == nullptr) return false;
        // A negative number marks a field without a column; its value lies in the calculated part,
        // right behind the row image.
        if (field.FieldNo() < 0) return ReadCalcSlot(record + FImageSize, field, buffer);
        const uint8_t* slot = record + Slot(field);
        if (slot[0] == 0) return false;
        // The field decides how many bytes are copied, while NativeSize decided the slot's room,
        // so the two must agree for the column types in use.
        if (buffer != nullptr)
            std::memcpy(buffer, slot + 1, static_cast<size_t>(field.GetDataSize()));
        return true;
    }
    void SetFieldData(TField& field, const void* buffer) override {
        CheckFieldWrite(*this, field, buffer);
        uint8_t* record = StateBuffer();
        // States such as dsSetKey pass the check above but have no buffer in StateBuffer, so a
        // write in them ends here.
        if (record == nullptr) DatabaseError(SNotEditing, this);
        if (field.FieldNo() < 0) {
            WriteCalcSlot(record + FImageSize, field, buffer);
        } else {
            uint8_t* slot = record + Slot(field);
            const auto size = static_cast<size_t>(field.GetDataSize());
            slot[0] = buffer != nullptr;
            // Zeroing first means that writing null leaves no bytes of the old value in the image.
            std::memset(slot + 1, 0, size);
            if (buffer != nullptr) std::memcpy(slot + 1, buffer, size);
        }
        // Comes last so that listeners, such as a detail following this field, already read the
        // new value.
        AnnounceFieldWrite(*this, field);
    }

    // Filtering applies at once, from the first record.
    void SetFiltered(bool value) override {
        // A pending edit is settled under the old filter, before the new setting can hide its row.
        if (Active()) CheckBrowseMode();
        TDataSet::SetFiltered(value);
        if (Active()) First();
    }
    bool FindRecord(bool restart, bool forward) override;
    bool Locate(const std::string& keyFields, const TVariant& keyValues,
                TLocateOptions options) override;
    TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                    const std::string& resultFields) override;

protected:
    TRecordBuffer AllocRecordBuffer() override {
        // The five extra bytes are the bookmark flag and the four-byte row id. CalcFieldsSize
        // enters into InfoOffset, so it must not change while buffers are allocated.
        return new uint8_t[static_cast<size_t>(InfoOffset() + 5)]{};
    }
    void FreeRecordBuffer(TRecordBuffer& buffer) override {
        delete[] buffer;
        buffer = nullptr;
    }
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override;
    void InternalOpen() override;
    void InternalClose() override {
        Log.push_back("InternalClose");
        // Fields are unbound before default ones are destroyed. Rows are left alone, so the data
        // is there again on the next open.
        BindFields(false);
        if (DefaultFields()) DestroyFields();
        FRangeOn = false;
        FOpened = false;
    }
    bool IsCursorOpen() const override { return FOpened; }
    void InternalInitFieldDefs() override {
        // Clearing first avoids duplicate names on a reopen. Adding in column order gives column i
        // the field number i + 1, which Slot depends on.
        FieldDefs().Clear();
        for (const TColumn& column : Columns)
            FieldDefs().Add(column.Name, column.Type, column.Size, column.Required);
    }
    // Parks the cursor before the first row, so the next gmNext step lands on index 0;
    // InternalLast does the same past the end for gmPrior.
    void InternalFirst() override { FPos = -1; }
    void InternalLast() override { FPos = static_cast<int>(Rows.size()); }
    void InternalInitRecord(TRecordBuffer buffer) override {
        std::memset(buffer, 0, static_cast<size_t>(FImageSize));
        // All flags zero means that the old values of a new record read as null.
        FOldValues.assign(static_cast<size_t>(FImageSize), 0);
    }
    void ClearCalcFields(TRecordBuffer buffer) override {
        std::memset(buffer + FImageSize, 0, static_cast<size_t>(CalcFieldsSize()));
    }
    void InternalEdit() override {
        Log.push_back("InternalEdit");
        // Snapshots the image before changes, for reads in the state dsOldValue.
        FOldValues.assign(ActiveBuffer(), ActiveBuffer() + FImageSize);
    }
    void InternalPost() override {
        Log.push_back("InternalPost");
        if (PostChecksRequired) TDataSet::InternalPost();
        // An edit replaces the image at FPos and keeps the row's Id, so bookmarks to it stay
        // valid. Otherwise the record is new, and a bfEOF flag in its buffer asks for it at the
        // end.
        if (State() == dsEdit)
            Rows[static_cast<size_t>(FPos)].Image.assign(ActiveBuffer(),
                                                         ActiveBuffer() + FImageSize);
        else
            Store(ActiveBuffer(), GetBookmarkFlag(ActiveBuffer()) == bfEOF);
    }
    void InternalAddRecord(TRecordBuffer buffer, bool append) override {
        Log.push_back(append ? "InternalAddRecord append" : "InternalAddRecord insert");
        Store(buffer, append);
    }
    // Afterwards FPos indexes the row that followed, or equals the row count if the last one was
    // deleted.
    void InternalDelete() override { Rows.erase(Rows.begin() + FPos); }
    void InternalRefresh() override { Log.push_back("InternalRefresh"); }
    void GetBookmarkData(TRecordBuffer buffer, void* data) const override {
        std::memcpy(data, buffer + InfoOffset() + 1, 4);
    }
    void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
        std::memcpy(buffer + InfoOffset() + 1, data, 4);
    }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
        return static_cast<TBookmarkFlag>(buffer[InfoOffset()]);
    }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override {
        buffer[InfoOffset()] = flag;
    }
    void InternalGotoBookmark(const void* bookmark) override {
        int32_t id;
        std::memcpy(&id, bookmark, 4);
        // Starts from past the end, so if the id no longer exists a gmCurrent read reports grError
        // instead of some other row.
        FPos = static_cast<int>(Rows.size());
        for (size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].Id == id) FPos = static_cast<int>(i);
    }
    void InternalSetToRecord(TRecordBuffer buffer) override {
        InternalGotoBookmark(buffer + InfoOffset() + 1);
    }

private:
    static int32_t NativeSize(const TColumn& column) {
        switch (column.Type) {
            // A string of size 10 takes 11 bytes.
            case ftString: return column.Size + 1;
            case ftSmallint: case ftBoolean: return 2;
            case ftFloat: case ftCurrency: return 8;
            default: return 4;
        }
    }
    int InfoOffset() const { return FImageSize + CalcFieldsSize(); }
    size_t Slot(const TField& field) const {
        // Field numbers start at 1. The at() call throws for a number without a column; 0 becomes
        // a huge index and is caught too.
        return static_cast<size_t>(FOffsets.at(static_cast<size_t>(field.FieldNo() - 1)));
    }
    // The buffer the present state reads and writes.
    uint8_t* StateBuffer() const {
        switch (State()) {
            // An empty dataset has no current row, so its fields read as null.
            case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
            case dsEdit: case dsInsert: case dsNewValue: return ActiveBuffer();
            case dsCalcFields: return CalcBuffer();
            case dsFilter: return FFilterBuffer;
            case dsOldValue:
                // The cast merely fits the return type; CheckFieldWrite refuses writes in this
                // state.
                return FOldValues.empty() ? nullptr : const_cast<uint8_t*>(FOldValues.data());
            default: return nullptr;
        }
    }
    bool AcceptsRow(size_t index) const;
    bool Matches(const std::vector<TField*>& fields, const TVariant& values,
                 TLocateOptions options) const;
    int FindRow(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);
    void Store(TRecordBuffer buffer, bool append);
    void FollowMaster(TMasterDataLink& link);
    void LeaveMaster();

    int32_t FImageSize = 0;
    std::vector<int32_t> FOffsets;
    std::vector<uint8_t> FOldValues;
    // Ranges from -1 (before the first row) to Rows.size() (past the last); both ends mean no
    // current row.
    int FPos = -1;
    // Counts up without reuse, so the bookmark of a deleted row cannot come to mean a newer one.
    int32_t FNextId = 1;
    bool FOpened = false;
    bool FSearching = false;  // FindRecord filters even while not Filtered
    bool FRangeOn = false;
    TVariant FRangeValue;
    // Mutable because AcceptsRow, a const method, swaps it for the duration of a test.
    mutable uint8_t* FFilterBuffer = nullptr;
    mutable std::vector<uint8_t> FScratch;
};

// ---- opening, reading ----

inline void TMemoryDataSet::InternalOpen() {
    Log.push_back("InternalOpen");
    FOpened = true;
    // Forces the definitions to be built again from Columns, which a test may have changed while
    // the dataset was closed.
    FieldDefs().SetUpdated(false);
    UpdateFieldDefs();
    if (DefaultFields()) CreateFields();
    if (FailOpenAfterFields) DatabaseError("Table is busy", this);
    BindFields(true);
    SetBookmarkSize(4);
    FPos = -1;
    FOldValues.clear();
    // A detail opened under an open master starts in its master's range.
    if (Link.Active() && !Link.Fields().empty()) {
        FRangeOn = true;
        // Takes over the master's present value, so the first records fetched already belong to
        // its range.
        FRangeValue = Link.Fields()[0]->Value();
    }
}

inline TGetResult TMemoryDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
    const int size = static_cast<int>(Rows.size());
    if (mode == gmCurrent) {
        if (FPos < 0 || FPos >= size || !AcceptsRow(static_cast<size_t>(FPos))) return grError;
    } else {
        const int step = mode == gmNext ? 1 : -1;
        // Steps until a row is accepted or an end is reached. With DeptId values 20, 10, 20, 10
        // and a range on 10, a gmNext from -1 rejects index 0 and stops at 1. The clamp keeps
        // repeated reads past an end from drifting further away.
        do {
            FPos = std::clamp(FPos + step, -1, size);
        } while (FPos >= 0 && FPos < size && !AcceptsRow(static_cast<size_t>(FPos)));
        if (FPos < 0) return grBOF;
        if (FPos >= size) return grEOF;
    }
    const Row& row = Rows[static_cast<size_t>(FPos)];
    std::memcpy(buffer, row.Image.data(), row.Image.size());
    buffer[InfoOffset()] = bfCurrent;
    std::memcpy(buffer + InfoOffset() + 1, &row.Id, 4);
    // Runs after the image is in place, since calculated values are worked out from the record's
    // other fields.
    GetCalcFields(buffer);
    return grOK;
}

// The row as the filter and the range see it: its image in the filter buffer, read in the
// state dsFilter.
inline bool TMemoryDataSet::AcceptsRow(size_t index) const {
    auto* self = const_cast<TMemoryDataSet*>(this);
    FScratch.assign(static_cast<size_t>(InfoOffset() + 5), 0);
    std::memcpy(FScratch.data(), Rows[index].Image.data(), Rows[index].Image.size());
    // The previous buffer is saved, not just cleared, because FindRow may have its own buffer set
    // when this is called.
    uint8_t* savedBuffer = FFilterBuffer;
    FFilterBuffer = FScratch.data();
    const TDataSetState saved = self->SetTempState(dsFilter);
    bool accept = true;
    try {
        // The range goes first, so the filter handler sees just the rows within it.
        if (FRangeOn)
            accept = FieldByName(RangeColumn)->Value() == FRangeValue;
        if (accept && (Filtered() || FSearching) && OnFilterRecord())
            OnFilterRecord()(*self, accept);
    } catch (...) {
        // A throwing filter handler must not leave the dataset in dsFilter, so state and buffer
        // are put back before the exception goes on.
        self->RestoreState(saved);
        FFilterBuffer = savedBuffer;
        throw;
    }
    self->RestoreState(saved);
    FFilterBuffer = savedBuffer;
    return accept;
}

inline void TMemoryDataSet::Store(TRecordBuffer buffer, bool append) {
    const Row row{FNextId++, std::vector<uint8_t>(buffer, buffer + FImageSize)};
    // Either way FPos ends on the new row. Inserting with FPos 1 puts it at index 1 and moves the
    // old one to 2; in an empty table FPos is -1 and is raised to 0 first.
    if (append || FPos >= static_cast<int>(Rows.size())) {
        Rows.push_back(row);
        FPos = static_cast<int>(Rows.size()) - 1;
    } else {
        FPos = std::max(FPos, 0);
        Rows.insert(Rows.begin() + FPos, row);
    }
}

// ---- searching ----

inline bool TMemoryDataSet::Matches(const std::vector<TField*>& fields, const TVariant& values,
                                    TLocateOptions options) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        // A value that is no array is compared with every field, so a key of several fields needs
        // an array with one element for each.
        const TVariant wanted = values.IsArray() ? values.Element(static_cast<int>(i)) : values;
        TVariant have = fields[i]->Value();
        const bool noCase = options.Contains(loCaseInsensitive);
        // Cuts the stored text to the length of the wanted one: "Sales" sought by "Sa" is compared
        // as "Sa". A null stays as it is.
        if (options.Contains(loPartialKey) && wanted.VarType() == TVarType::varString &&
            !have.IsClear())
            have = TVariant(have.AsString().substr(0, wanted.AsString().size()));
        if (TVariant::Compare(have, wanted, noCase) != TVariantRelationship::vrEqual)
            return false;
    }
    return true;
}

// The first row (from the start) whose fields hold the values, read in the spare buffer.
inline int TMemoryDataSet::FindRow(const std::string& keyFields, const TVariant& keyValues,
                                   TLocateOptions options) {
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    for (size_t i = 0; i < Rows.size(); ++i) {
        // Rows hidden by the range or the active filter cannot be found.
        if (!AcceptsRow(i)) continue;
        std::memcpy(TempBuffer(), Rows[i].Image.data(), Rows[i].Image.size());
        FFilterBuffer = TempBuffer();
        const TDataSetState saved = SetTempState(dsFilter);
        const bool match = Matches(fields, keyValues, options);
        RestoreState(saved);
        if (match) return static_cast<int>(i);
    }
    return -1;
}

inline bool TMemoryDataSet::Locate(const std::string& keyFields, const TVariant& keyValues,
                                   TLocateOptions options) {
    Log.push_back("Locate " + keyFields);
    DoBeforeScroll();
    // FindRow leaves FPos alone, so a failed search keeps the current record; by then the
    // before-scroll event has fired, without an after-scroll to match.
    const int row = FindRow(keyFields, keyValues, options);
    if (row < 0) return false;
    FPos = row;
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
}

inline TVariant TMemoryDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                                       const std::string& resultFields) {
    Log.push_back("Lookup " + keyFields + " -> " + resultFields);
    const int row = FindRow(keyFields, keyValues, {});
    if (row < 0) return TVariant::Null();
    std::memcpy(TempBuffer(), Rows[static_cast<size_t>(row)].Image.data(),
                static_cast<size_t>(FImageSize));
    // Calculated fields are worked out for the found row first, so they can be among the result
    // fields. FPos does not move, so the current record stays.
    const TDataSetState saved = SetTempState(dsCalcFields);
    CalculateFields(TempBuffer());
    const TVariant result = FieldValues(resultFields);
    RestoreState(saved);
    return result;
}

inline bool TMemoryDataSet::FindRecord(bool restart, bool forward) {
    CheckBrowseMode();
    DoBeforeScroll();
    SetFound(false);
    // Puts the cursor on the active record, the starting point of a search that does not restart.
    UpdateCursorPos();
    CursorPosChanged();
    if (restart) FPos = forward ? -1 : static_cast<int>(Rows.size());
    FSearching = true;
    // Reading into the spare buffer keeps the active record intact if nothing is found.
    TRecordBuffer scratch = TempBuffer();
    const TGetResult result = GetRecord(scratch, forward ? gmNext : gmPrior, false);
    // Switched off before Resync, so the surrounding records are fetched under the normal filter
    // setting.
    FSearching = false;
    if (result == grOK) {
        Resync(rmExact | rmCenter);
        SetFound(true);
        DoAfterScroll();
    }
    return Found();
}

// ---- following a master ----

inline void TMemoryDataSet::FollowMaster(TMasterDataLink& link) {
    Log.push_back("MasterChange");
    // A pending edit is settled while its row is still in the old range.
    CheckBrowseMode();
    FRangeOn = true;
    // Needs at least one resolved link field; further ones play no part in the range.
    FRangeValue = link.Fields()[0]->Value();
    First();
}

inline void TMemoryDataSet::LeaveMaster() {
    Log.push_back("MasterDisable");
    CheckBrowseMode();
    // FRangeValue may keep its old value, as it is not looked at while the range is off.
    FRangeOn = false;
    First();
}

}  // namespace platform
