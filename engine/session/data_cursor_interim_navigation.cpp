// Interim: the least of navigation, keys and ranges that the cursor's life cycle and locks
// call, so that a cursor opens, clones, locks and closes before index navigation exists.
// Each function here is replaced by its real version in the navigation and key files and
// then removed from this file. None of them reads an index page.
#include <cstring>

#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/string_utils.h"

namespace quarne {

// Interim: plain unsigned byte order, without languages or descending fields.
int TDataCursor::CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) {
    const int result = length == 0 ? 0 : std::memcmp(a, b, length);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// Interim: no read-ahead.
int32_t TDataCursor::CountVisibleAhead(int32_t /*count*/, int /*direction*/) {
    return 1;
}

void TDataCursor::LoadIndexDescriptor() {
    FreeIndexFields();
    if (Table == nullptr || IndexSlot == NaturalOrderSlot || IndexSlot >= IndexSlotCount) {
        IndexDescriptor = TIndexDescriptor{};
        return;
    }
    IndexDescriptor = Table->GetIndexDescriptor(IndexSlot);
    const int count = std::min<int>(IndexDescriptor.FieldCount, MaxIndexFields);
    for (int k = 0; k < count; ++k) {
        TFieldDescriptor field;
        if (Table->GetFieldDescriptorByNumber(IndexDescriptor.FieldNumbers[static_cast<size_t>(k)],
                                              field))
            IndexFields.push_back(field);
    }
}

void TDataCursor::FreeIndexFields() {
    IndexFields.clear();
}

void TDataCursor::SelectIndexSlot(uint8_t slot) {
    IndexSlot = slot;
    if (IsNaturalOrder()) ViewOnBitmaps = true;
    LoadIndexDescriptor();
}

// Interim: no re-find of the current record.
void TDataCursor::SwitchIndex(uint8_t slot) {
    if (slot == IndexSlot && Opened) return;
    RangeActive = false;
    SelectIndexSlot(slot);
    RefreshView();
}

void TDataCursor::SetIndexName(const std::string& name) {
    if (SameText(TrimBlanks(name), IndexDescriptor.Name) && !IsNaturalOrder()) return;
    if (Table == nullptr) RaiseError(QUARNE_INVALIDINDEXNAME, {}, name);
    const std::string wanted = TrimBlanks(name);
    for (int slot = 0; slot <= Table->GetIndexCount(); ++slot) {
        if (!SameText(Table->GetIndexDescriptor(static_cast<uint8_t>(slot)).Name, wanted)) continue;
        SwitchIndex(static_cast<uint8_t>(slot));
        return;
    }
    RaiseError(QUARNE_INVALIDINDEXNAME, {}, name);
}

// Interim: the position state of "before the first record", without moving onto a record.
void TDataCursor::SetToBegin() {
    KeyOrdinal = 0;
    PhysicalRecNo = 0;
    LeafSlot = 0;
    Bof = true;
    Eof = false;
    if (CurrentRecord != nullptr) CurrentRecord->Clear(false);
}

// Interim: the view is the table's live records.
void TDataCursor::RefreshView() {
    ViewRecordCount = GetTableRecordCount();
}

uint16_t TDataCursor::GetBookmarkSize() const {
    return IsNaturalOrder() ? 4 : IndexDescriptor.KeySize;
}

// Interim: natural order's physical record number; an index order bookmark stays zero.
void TDataCursor::GetBookmark(uint8_t* bookmark) {
    std::memset(bookmark, 0, GetBookmarkSize());
    if (IsNaturalOrder()) StoreI32LE(bookmark, PhysicalRecNo);
}

bool TDataCursor::SetToBookmark(const uint8_t* bookmark, bool /*nearest*/) {
    if (!IsNaturalOrder()) return false;
    const int32_t recordNo = LoadI32LE(bookmark);
    if (recordNo == 0) return false;
    return SetToPhysicalRecNo(recordNo) == recordNo;
}

// Interim: any record slot of the table counts, deleted or not, and the view is ignored.
int32_t TDataCursor::SetToPhysicalRecNo(int32_t recordNo) {
    if (Table == nullptr || recordNo < 1 || recordNo > Table->GetPhysicalRecordCount()) return 0;
    PhysicalRecNo = recordNo;
    Bof = false;
    Eof = false;
    return recordNo;
}

int32_t TDataCursor::GetPhysicalRecNo() const {
    return PhysicalRecNo;
}

void TDataCursor::LoadCurrentRecord() {
    if (CurrentRecord == nullptr || Table == nullptr) return;
    if (PhysicalRecNo < 1) {
        CurrentRecord->Clear(false);
        return;
    }
    TRecord* record = nullptr;
    if (!Table->GetRecord(this, PhysicalRecNo, 1, false, false, record) || record == nullptr)
        return;
    CurrentRecord->Assign(*record);
    Table->ReleaseRecord(record);
}

int32_t TDataCursor::GetTableRecordCount() const {
    return Table != nullptr ? Table->GetRecordCount() : 0;
}

// Interim: no key yet.
void TDataCursor::BuildKey(const uint8_t* /*recordBuffer*/, uint8_t* key,
                           const uint8_t* /*recordImage*/) {
    std::memset(key, 0, IndexDescriptor.KeySize);
}

// Interim: nothing is found.
bool TDataCursor::SearchKey(const uint8_t* /*key*/, bool /*nearest*/, bool /*keepEdges*/) {
    return false;
}

// Interim: the keys are stored and the range marked active; its bounds are not computed.
void TDataCursor::SetRange(bool /*keyGiven*/, const uint8_t* start, int /*startFieldCount*/,
                           const uint8_t* end, int /*endFieldCount*/) {
    RangeStartKey.assign(start, start + MaxIndexKeySize);
    RangeEndKey.assign(end, end + MaxIndexKeySize);
    RangeActive = true;
}

void TDataCursor::ComputeRangeBounds() {
    RangeFirstOrdinal = 1;
    RangeLastOrdinal = GetTableRecordCount();
}

}  // namespace quarne
