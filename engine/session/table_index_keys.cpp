// The optimiser's key source over a table (table_index_keys.h): the key runs are walked as a
// cursor walks them (data_cursor_view.cpp, data_cursor_keys.cpp), without its view, range or
// restarts.
#include "engine/session/table_index_keys.h"

#include <algorithm>
#include <utility>

#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

// Copies the descriptors in position order, so column n lies at Columns[n - 1]. The list is not
// changed afterwards, which keeps the pointers KeyColumn returns valid for the life of this
// object.
TTableIndexKeys::TTableIndexKeys(TDataTable& table) : Table(table) {
    const uint16_t count = table.GetFieldCount();
    Columns.reserve(count);
    for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDescriptor* field = table.GetFieldDescriptor(position);
        if (field == nullptr) RaiseIndexCorrupt();
        Columns.push_back(*field);
    }
    Layout.SetLanguage(static_cast<uint16_t>(table.GetLanguageId()),
                       static_cast<uint16_t>(table.GetSortId()));
}

const TFieldDescriptor* TTableIndexKeys::KeyColumn(int fieldNo) const {
    if (fieldNo < 1 || fieldNo > static_cast<int>(Columns.size())) return nullptr;
    return &Columns[static_cast<size_t>(fieldNo - 1)];
}

void TTableIndexKeys::Select(uint8_t slot) {
    Slot = slot;
    Index = Table.GetIndexDescriptor(slot);
    // The layout looks its fields up by field number, not by position, so Columns cannot serve
    // here.
    const auto fieldByNumber = [&](uint16_t number, TFieldDescriptor& field) {
        return Table.GetFieldDescriptorByNumber(number, field);
    };
    if (!Layout.SetIndex(slot, Index, fieldByNumber))
        RaiseErrorWithContext(QUARNE_INDEXCORRUPT, {}, {}, Table.GetDirectoryName(),
                              Table.GetTableName(), {}, Index.Name);
}

// The previous slot, descriptor and layout are put back together on both ways out, so calls can
// nest. Select stands inside the try because it changes Slot and Index before it can raise.
void TTableIndexKeys::InIndexSlot(uint8_t slot, const std::function<void()>& body) {
    const uint8_t previous = Slot;
    TIndexDescriptor index = Index;
    TKeyLayout layout = Layout;
    const auto restore = [&] {
        Slot = previous;
        Index = std::move(index);
        Layout = std::move(layout);
    };
    try {
        Select(slot);
        body();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// Finds the two ends by separate descents, one forward to low and one backward to high. An end
// that has no key stays 0, as ordinals start at 1.
void TTableIndexKeys::LocateRun(const uint8_t* low, const uint8_t* high, int32_t& first,
                                int32_t& last) {
    const uint16_t keySize = Index.KeySize;
    first = 0;
    last = 0;
    bool empty = false;
    bool exact = false;
    {
        TWalkPosition at(Table.GetIndexFile());
        if (!Walk.Descend(at, TDescent::NextKey, low, 0, empty, exact)) RaiseIndexCorrupt();
        if (empty) return;
        if (CompareKeys(at.Key(), low, keySize) < 0) {
            // Every key of the leaf lies before low: the run begins on the next leaf.
            const TWalkStep step = Walk.Step(at, true);
            // The caller's lock keeps the pages unchanged, so a walk that asks for a restart is
            // taken as a damaged index.
            if (step == TWalkStep::Restart) RaiseIndexCorrupt();
            if (step == TWalkStep::Moved) first = at.Ordinal;
        } else {
            first = at.Ordinal;
        }
    }
    TWalkPosition at(Table.GetIndexFile());
    if (!Walk.Descend(at, TDescent::PriorKey, high, 0, empty, exact)) RaiseIndexCorrupt();
    if (empty) {
        first = 0;
        return;
    }
    // The mirror case: the descent stopped on a key after high, so the run ends one step back, and
    // last stays 0 if there is no earlier key.
    if (CompareKeys(at.Key(), high, keySize) > 0) {
        const TWalkStep step = Walk.Step(at, false);
        if (step == TWalkStep::Restart) RaiseIndexCorrupt();
        if (step == TWalkStep::Moved) last = at.Ordinal;
    } else {
        last = at.Ordinal;
    }
}

// With keys 10, 20, 30 and 40, the range 15 to 35 gives first 2 and last 3, so 2 keys. The range
// 21 to 29 falls in a gap: first 3, last 2, so 0.
int32_t TTableIndexKeys::CountKeys(const uint8_t* low, const uint8_t* high) {
    if (CompareKeys(low, high, Index.KeySize) > 0) return 0;
    int32_t first = 0;
    int32_t last = 0;
    LocateRun(low, high, first, last);
    if (first <= 0 || last <= 0) return 0;
    return std::max(0, last - first + 1);
}

void TTableIndexKeys::MarkKeys(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
    // The bitmap is sized and cleared before any early return, so an empty range or index leaves
    // it with no record marked.
    bitmap.SetRecordCount(Table.GetPhysicalRecordCount());
    bitmap.ClearAll();
    if (CompareKeys(low, high, Index.KeySize) > 0) return;
    TWalkPosition at(Table.GetIndexFile());
    bool empty = false;
    bool exact = false;
    if (!Walk.Descend(at, TDescent::NextKey, low, 0, empty, exact)) RaiseIndexCorrupt();
    if (empty) return;
    int32_t position = at.Slot;
    // The leaf ends before low: the keys begin on the next one.
    if (CompareKeys(at.Key(), low, Index.KeySize) < 0) position = at.Leaf->GetCount() + 1;
    // A true result sends the walk on to the next leaf; false ends it.
    while (at.Leaf->MarkRecordsUpTo(Layout, high, position, bitmap)) {
        const int32_t next = at.Leaf->GetNextPage();
        if (next == 0) return;
        // A chain of leaves cannot have more pages than the index file has handed out, so damaged
        // links that form a circle raise instead of looping for ever.
        if (++at.LeafHops > Table.GetIndexFile().NextPageNumber(Slot)) RaiseIndexCorrupt();
        // The next page's number was read above, while the leaf was still held; releasing it
        // before the fetch means one leaf is held at a time.
        at.Leaf.Release();
        TPage* page = nullptr;
        if (!Walk.GetPage(at.File, next, page)) RaiseIndexCorrupt();
        Walk.TakeLeaf(at, page);
        // Only the first leaf can start in the middle; later ones are marked from their first key.
        position = 1;
    }
}

void TTableIndexKeys::MarkTextSearch(uint16_t /*fieldNo*/, const std::string& /*searchText*/,
                                     TRecordsBitmap& /*bitmap*/) {
    // IsTextIndexField answers false, so the optimiser never asks.
    RaiseIndexCorrupt();
}

void TTableIndexKeys::RaiseIndexCorrupt() const {
    RaiseErrorWithContext(QUARNE_INDEXCORRUPT, {}, {}, Table.GetDirectoryName(),
                          Table.GetTableName());
}

}  // namespace quarne
