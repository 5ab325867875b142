// The cursor as the optimiser's key source (TCursorIndexKeys, cursor_index_keys.h): a slot is
// borrowed with TIndexSlotGuard, so the cursor's own slot, key layout and position come back
// afterwards, and key runs are walked by the cursor's walks, which start again when another
// program's change is met (the cursor resynchronising itself on the way).
#include "engine/session/cursor_index_keys.h"

#include <algorithm>
#include <cstring>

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

namespace {

// The entries first..last of a leaf that hold the keys low..high, when the leaf also holds a
// key before low and one after high: the leaves hold consecutive runs of the index's keys,
// so no other page can then hold a key of the run. False otherwise.
bool BracketedRun(const TKeyLayout& keys, TPage& leaf, const uint8_t* low, const uint8_t* high,
                  uint16_t keySize, int32_t& first, int32_t& last) {
    if (!leaf.IsLeaf() || leaf.IsFree() || leaf.GetCount() < 2) return false;
    int32_t running = 0;
    int32_t position = 0;
    leaf.LocateNextKey(keys, running, low, position);
    // The first key at or after low, with one before it on the page.
    if (position <= 1 || keys.CompareKeys(leaf.GetEntryKey(position), low, keySize) < 0 ||
        keys.CompareKeys(leaf.GetEntryKey(position - 1), low, keySize) >= 0)
        return false;
    int32_t after = position;
    while (after <= leaf.GetCount() &&
           keys.CompareKeys(leaf.GetEntryKey(after), high, keySize) <= 0)
        ++after;
    if (after > leaf.GetCount()) return false;
    first = position;
    last = after - 1;
    return true;
}

}  // namespace

bool TCursorIndexKeys::CountInOneLeaf(const uint8_t* low, const uint8_t* high, int32_t& count,
                                      bool& restart) {
    restart = false;
    const uint16_t keySize = Cursor.IndexDescriptor.KeySize;
    if (keySize == 0 || keySize > MaxIndexKeySize ||
        Cursor.CompareKeys(low, high, keySize) > 0)
        return false;
    TDataCursor::TWalk walk(Cursor.Table);
    bool empty = false;
    bool exact = false;
    if (!Cursor.Descend(walk, TDescent::NextKey, low, 0, empty, exact)) {
        restart = true;
        return false;
    }
    int32_t first = 0;
    int32_t last = 0;
    if (empty || !BracketedRun(Cursor.KeyLayout, *walk.Leaf, low, high, keySize, first, last))
        return false;
    count = std::max(0, last - first + 1);
    Handed.Slot = Cursor.IndexSlot;
    Handed.Page = walk.Leaf->GetPageNumber();
    Handed.KeySize = keySize;
    std::memcpy(Handed.Low.data(), low, keySize);
    std::memcpy(Handed.High.data(), high, keySize);
    return true;
}

bool TCursorIndexKeys::MarkHandedLeaf(const uint8_t* low, const uint8_t* high,
                                      TRecordsBitmap& bitmap) {
    const THandedLeaf handed = Handed;
    Handed.Page = 0;
    const uint16_t keySize = Cursor.IndexDescriptor.KeySize;
    if (handed.Page == 0 || handed.Slot != Cursor.IndexSlot || handed.KeySize != keySize ||
        std::memcmp(handed.Low.data(), low, keySize) != 0 ||
        std::memcmp(handed.High.data(), high, keySize) != 0 ||
        handed.Page >= Cursor.Table->GetIndexFile().NextPageNumber(handed.Slot))
        return false;
    TDataCursor::TWalk walk(Cursor.Table);
    TPage* page = nullptr;
    // A change met on the way: the marking's own descent sees to it.
    if (!Cursor.GetPage(handed.Page, page)) return false;
    Cursor.TakeLeaf(walk, page);
    int32_t first = 0;
    int32_t last = 0;
    if (page->GetSlot() != handed.Slot ||
        !BracketedRun(Cursor.KeyLayout, *page, low, high, keySize, first, last))
        return false;
    bitmap.ClearAll();
    for (int32_t i = first; i <= last; ++i)
        bitmap.Include(page->GetEntryRef(i));
    return true;
}

int32_t TCursorIndexKeys::CountKeys(const uint8_t* low, const uint8_t* high) {
    Handed.Page = 0;
    int32_t count = 0;
    Cursor.UntilComplete([&] {
        bool restart = false;
        if (CountInOneLeaf(low, high, count, restart)) return true;
        if (restart) return false;
        count = Cursor.CountKeysInRange(low, high, restart);
        return !restart;
    });
    return count;
}

void TCursorIndexKeys::MarkKeys(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
    bitmap.SetRecordCount(Cursor.Table->GetPhysicalRecordCount());
    if (MarkHandedLeaf(low, high, bitmap)) return;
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
