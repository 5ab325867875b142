// The cursor as the optimiser's key source (TCursorIndexKeys, cursor_index_keys.h): a slot is
// borrowed with TIndexSlotGuard, so the cursor's own slot, key layout and position come back
// afterwards, and key runs are walked by the cursor's walks, which start again when another
// program's change is met (the cursor resynchronising itself on the way).
#include "engine/session/cursor_index_keys.h"

#include "engine/session/data_cursor.h"
#include "engine/storage/data_table.h"

namespace quarne {

const TDataTable* TCursorIndexKeys::KeyTable() const {
    return Cursor.Table;
}

const TFieldDescriptor* TCursorIndexKeys::KeyColumn(int fieldNo) const {
    const TFieldDescriptor* own = Cursor.FieldDescriptorAt(fieldNo);
    if (own == nullptr || own->Computed != 0 || Cursor.Table == nullptr ||
        own->OriginFieldNumber == 0 || own->OriginFieldNumber == own->FieldNumber)
        return own;
    // A field list installed over the table (a live SQL result's) numbers its fields by
    // position: the indexes know the table's field it shows, its origin.
    for (int position = 1; position <= Cursor.Table->GetFieldCount(); ++position) {
        const TFieldDescriptor* stored = Cursor.Table->GetFieldDescriptor(position);
        if (stored != nullptr && stored->FieldNumber == own->OriginFieldNumber) return stored;
    }
    return nullptr;
}

int TCursorIndexKeys::KeyColumnCount() const {
    return static_cast<int>(Cursor.Fields.Descriptors.size());
}

uint16_t TCursorIndexKeys::KeyLanguage() const {
    return Cursor.Fields.LanguageId;
}

void TCursorIndexKeys::InIndexSlot(uint8_t slot, const std::function<void()>& body) {
    TDataCursor::TIndexSlotGuard borrowed(Cursor, slot);
    body();
}

const TKeyLayout& TCursorIndexKeys::SlotLayout() const {
    return Cursor.KeyLayout;
}

const TIndexDescriptor& TCursorIndexKeys::SlotIndex() const {
    return Cursor.IndexDescriptor;
}

int32_t TCursorIndexKeys::CountKeys(const uint8_t* low, const uint8_t* high) {
    int32_t count = 0;
    Cursor.UntilComplete([&] {
        bool restart = false;
        count = Cursor.CountKeysInRange(low, high, restart);
        return !restart;
    });
    return count;
}

void TCursorIndexKeys::MarkKeys(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
    bitmap.SetRecordCount(Cursor.Table->GetPhysicalRecordCount());
    Cursor.UntilComplete([&] {
        bool restart = false;
        Cursor.MarkKeysInRange(low, high, restart, bitmap);
        return !restart;
    });
}

bool TCursorIndexKeys::IsTextIndexField(uint16_t fieldNo) const {
    return Cursor.IsTextIndexField(fieldNo);
}

void TCursorIndexKeys::MarkTextSearch(uint16_t fieldNo, const std::string& searchText,
                                      TRecordsBitmap& bitmap) {
    Cursor.EvaluateTextSearch(fieldNo, searchText, bitmap);
}

void TCursorIndexKeys::RaiseIndexCorrupt() const {
    Cursor.RaiseError(QUARNE_INDEXCORRUPT);
}

}  // namespace quarne
