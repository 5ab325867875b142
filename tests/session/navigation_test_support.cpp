/*
 * Builds tables from layouts, appends and deletes records together with their index keys, and
 * reads results back for navigation tests. CreateTable leaves its table closed, and OpenCursor
 * then opens it through the fixture's directory, so SetUp has to run first. AddScore and AddWide
 * only supply a callback that fills the image; AppendWithKeys does the locking, key checks, key
 * inserts and counting around it. DeleteWithKeys is its counterpart: it leaves an identity key
 * marked deleted, which a later append into the same slot removes. Both change the file under the
 * table's write lock and bring the cursor's own view up to date after unlocking.
 */
#include "tests/session/navigation_test_support.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>

#include "engine/storage/byte_order.h"

namespace quarne {

// Narrows the cursor's view to the records the predicate accepts. The predicate is asked only
// about records the view already shows, so it may fail on unknown numbers, as a map lookup with
// at() would.
void TNavigationTestAccess::FilterView(TDataCursor& cursor,
                                       const std::function<bool(int32_t)>& visible) {
    cursor.View.SetOnBitmaps(true);
    cursor.RebuildFilterBitmaps();
    TPooledRecordsBitmap shown = NewPooledRecordsBitmap();
    // The bitmap is sized by slots, not by live records, because record numbers are slot positions
    // counted from 1 and deleted slots keep theirs.
    shown->SetRecordCount(cursor.View.GetSlotCount());
    shown->ClearAll();
    for (int32_t r = 1; r <= shown->GetRecordCount(); ++r)
        if (cursor.View.IsVisible(r) && visible(r)) shown->Include(r);
    cursor.View.Restrict(*shown);
}

namespace test {

// Entry i of the layout's indexes goes to slot i, so entry 0 is the primary index's place even
// when NoPrimaryIndex is set. A failed ASSERT leaves only this function; the calling test runs on.
void CreateTable(TDataDirectory& directory, const std::string& name, const TTableLayout& layout) {
    std::vector<TFieldDescriptor> fields = layout.Fields;
    std::array<TIndexDescriptor, IndexSlotCount> indexes{};
    for (size_t i = 0; i < layout.Indexes.size(); ++i) {
        const TIndexLayout& s = layout.Indexes[i];
        TIndexDescriptor& d = indexes[i];
        d.Name = s.Name;
        for (size_t k = 0; k < s.Fields.size(); ++k) {
            d.FieldNumbers[k] = s.Fields[k];
            // FieldDescending may be shorter than Fields: fields without an entry are ascending.
            d.FieldDescending[k] = k < s.FieldDescending.size() && s.FieldDescending[k] ? 1 : 0;
        }
        d.Unique = s.Unique ? 1 : 0;
        d.Descending = s.Descending ? 1 : 0;
        d.CaseInsensitive = s.CaseInsensitive ? 1 : 0;
        d.KeyCompression = s.Compression;
    }
    // Entry 0 is not counted: three indexes give 2. The cast comes before the subtraction, so an
    // empty list gives -1, raised to 0, instead of wrapping round.
    const int secondary = std::max<int>(0, static_cast<int>(layout.Indexes.size()) - 1);
    indexes[FullTextIndexSlot].Name = "Sys Text";
    TDataCursor checker(&directory);
    checker.SetTableName(name);
    checker.ValidateTableDefinition(layout.Info.LanguageId, layout.Info.SortId, false,
                                    layout.NoPrimaryIndex, indexes.data(), secondary, fields.data(),
                                    static_cast<int>(fields.size()), 0, layout.Info.BlobBlockSize,
                                    layout.Info.Password, layout.Info.Encrypted);
    TDataTable* table = nullptr;
    ASSERT_EQ(
        directory.CreateTable(name, fields.data(), static_cast<int>(fields.size()), indexes.data(),
                              secondary, {}, layout.Info, false, false, table),
        0);
    ASSERT_NE(table, nullptr);
    if (layout.NoPrimaryIndex) table->SetNoPrimaryIndex(true);
    ASSERT_EQ(directory.CloseTable(table, false, false, false), 0);
}

namespace {

const TFieldDescriptor& FieldAt(TDataCursor& cursor, int position) {
    const TFieldDescriptor* field = cursor.FieldDescriptorAt(position);
    if (field == nullptr)
        throw std::runtime_error("no field at position " + std::to_string(position));
    return *field;
}

// Marks the field as holding a value and returns the place for its bytes, one past the flag. The
// old bytes are zeroed first, so a short text written over a longer one leaves no tail behind.
uint8_t* ValueOf(TDataCursor& cursor, uint8_t* image, int position) {
    const TFieldDescriptor& field = FieldAt(cursor, position);
    image[field.Offset] = 1;
    std::memset(image + field.Offset + 1, 0, field.PhysicalSize);
    return image + field.Offset + 1;
}

// The slots a record has keys in: the primary index (when there is one), the secondary
// indexes and the identity index.
std::vector<uint8_t> KeySlots(TDataCursor& cursor) {
    // The identity slot is not put in this list; AppendWithKeys and DeleteWithKeys select it
    // themselves after their loops, since its key also changes with the record's status.
    std::vector<uint8_t> slots;
    if (!cursor.HasNoPrimaryIndex()) slots.push_back(PrimaryIndexSlot);
    for (int s = 1; s <= cursor.GetIndexCount(); ++s)
        slots.push_back(static_cast<uint8_t>(s));
    return slots;
}

// Selects a slot for a moment.
class TSlotSwitch {
public:
    // Remembers the slot at construction, and the destructor goes back to it even when a key
    // operation throws. The inner blocks that hold it end before the flush and the view update, so
    // those run with the caller's index selected again.
    TSlotSwitch(TDataCursor& cursor) : Cursor(cursor), Previous(cursor.GetIndexSlotNumber()) {}
    ~TSlotSwitch() { Cursor.SelectIndexSlot(Previous); }
    void Select(uint8_t slot) { Cursor.SelectIndexSlot(slot); }

private:
    TDataCursor& Cursor;
    uint8_t Previous;
};

}  // namespace

void PutNull(TDataCursor& cursor, uint8_t* image, int position) {
    const TFieldDescriptor& field = FieldAt(cursor, position);
    image[field.Offset] = 0;
    std::memset(image + field.Offset + 1, 0, field.PhysicalSize);
}

void PutString(TDataCursor& cursor, uint8_t* image, int position, const std::string& text) {
    const TFieldDescriptor& field = FieldAt(cursor, position);
    uint8_t* value = ValueOf(cursor, image, position);
    // Text too long for the field is cut without an error. One byte is held back, so the zero left
    // by ValueOf still ends the text.
    std::memcpy(value, text.data(), std::min<size_t>(text.size(), field.PhysicalSize - 1u));
}

void PutInteger(TDataCursor& cursor, uint8_t* image, int position, int32_t value) {
    // The field's type is not checked in these setters; the position must name a field wide enough
    // for the stored value.
    StoreI32LE(ValueOf(cursor, image, position), value);
}

void PutSmallInt(TDataCursor& cursor, uint8_t* image, int position, int16_t value) {
    StoreU16LE(ValueOf(cursor, image, position), static_cast<uint16_t>(value));
}

void PutLargeInt(TDataCursor& cursor, uint8_t* image, int position, int64_t value) {
    StoreU64LE(ValueOf(cursor, image, position), static_cast<uint64_t>(value));
}

void PutFloat(TDataCursor& cursor, uint8_t* image, int position, double value) {
    StoreDoubleLE(ValueOf(cursor, image, position), value);
}

void PutWord(TDataCursor& cursor, uint8_t* image, int position, uint16_t value) {
    StoreU16LE(ValueOf(cursor, image, position), value);
}

std::string GetString(TDataCursor& cursor, const uint8_t* image, int position) {
    const TFieldDescriptor& field = FieldAt(cursor, position);
    // A null field and an empty text both come back as an empty string.
    if (image[field.Offset] == 0) return {};
    const char* text = reinterpret_cast<const char*>(image + field.Offset + 1);
    // The length is bounded by the field's size, so a value with no zero byte is not read past its
    // end.
    return std::string(text, strnlen(text, field.PhysicalSize));
}

int32_t GetInteger(TDataCursor& cursor, const uint8_t* image, int position) {
    const TFieldDescriptor& field = FieldAt(cursor, position);
    // The null flag is not looked at; a field cleared by PutNull reads as 0 because its bytes were
    // zeroed too.
    return LoadI32LE(image + field.Offset + 1);
}

int32_t GetRecordId(const uint8_t* image) {
    return LoadI32LE(image + RecordImage::Id);
}

// Returns the record's number, its slot in the file, which is not its id. After ten appends and
// some deletes, the next record can take a slot of 10 or lower while its id is 11. Callers that
// need the id ask the table for GetLastAutoInc.
int32_t AppendWithKeys(TDataCursor& cursor, const std::function<void(uint8_t* image)>& fill) {
    TDataTable& table = *cursor.GetTable();
    cursor.WriteLockTable();
    int32_t number = 0;
    std::vector<uint8_t> copy;
    try {
        TRecord* record = nullptr;
        if (!table.AllocateRecord(&cursor, record)) throw std::runtime_error("restart under lock");
        uint8_t* image = record->GetImage();
        // A reused slot carries the identity key of the record deleted there.
        const bool reused = record->GetStatus() == RecordDeleted;
        std::array<uint8_t, MaxIndexKeySize> oldIdentity{};
        // Has to be built before Clear, while the image still holds the deleted record's values;
        // the key is needed further down to remove the old entry.
        if (reused) cursor.BuildIdentityKey(image, oldIdentity.data());
        record->Clear(false);
        record->SetAutoInc(table.NextAutoInc());
        // Runs after the id is set, so the callback need not write it and works on a cleared
        // image.
        fill(image);
        record->SetDirty(true);
        number = record->GetRecordNumber();
        // The view is updated after the record has been released, so it needs a copy of the
        // finished image.
        copy.assign(image, image + table.GetRecordSize());
        {
            TSlotSwitch slots(cursor);
            std::array<uint8_t, MaxIndexKeySize> key{};
            const std::vector<uint8_t> keySlots = KeySlots(cursor);
            // Every unique key is checked before any is added.
            for (uint8_t slot : keySlots) {
                // Checking in a pass of its own means a violation in a later index leaves no key
                // of this record in an earlier one.
                slots.Select(slot);
                cursor.BuildKey(image, key.data(), image);
                if (cursor.KeyExists(key.data())) {
                    record->Clear(false);
                    table.FreeRecord(record);
                    record->SetDirty(true);
                    // The catch block only unlocks, so the record is given back here before the
                    // violation is raised. The loop relies on RaiseKeyViolation not returning.
                    table.ReleaseRecord(record);
                    cursor.RaiseKeyViolation();
                }
            }
            for (uint8_t slot : keySlots) {
                slots.Select(slot);
                cursor.BuildKey(image, key.data(), image);
                cursor.InsertKey(key.data(), number);
            }
            slots.Select(IdentityIndexSlot);
            // Without this the slot would have two identity entries, one for the deleted record
            // and one for the new.
            if (reused) cursor.DeleteExistingKey(oldIdentity.data());
            cursor.BuildIdentityKey(image, key.data());
            cursor.InsertKey(key.data(), number);
        }
        table.ReleaseRecord(record);
        table.IncRecordCount();
        cursor.FlushBuffers(false, false, true, true, false);
    } catch (...) {
        cursor.WriteUnlockTable();
        throw;
    }
    cursor.WriteUnlockTable();
    // Updates this cursor's view only; other cursors are not touched here.
    cursor.UpdateViewForRecord(number, copy.data());
    return number;
}

void DeleteWithKeys(TDataCursor& cursor, int32_t recordNo) {
    TDataTable& table = *cursor.GetTable();
    cursor.WriteLockTable();
    try {
        TRecord* record = nullptr;
        if (!table.GetRecord(&cursor, recordNo, 1, false, false, record))
            throw std::runtime_error("restart under lock");
        // A private copy, so the status can be changed for key building below while the record
        // itself is left to FreeRecord.
        std::vector<uint8_t> image(record->GetImage(), record->GetImage() + table.GetRecordSize());
        {
            TSlotSwitch slots(cursor);
            std::array<uint8_t, MaxIndexKeySize> key{};
            for (uint8_t slot : KeySlots(cursor)) {
                slots.Select(slot);
                cursor.BuildKey(image.data(), key.data(), image.data());
                cursor.DeleteExistingKey(key.data());
            }
            slots.Select(IdentityIndexSlot);
            cursor.BuildIdentityKey(image.data(), key.data());
            cursor.DeleteExistingKey(key.data());
            // The identity entry is replaced, not dropped: the key with the old status goes, and
            // one with the deleted status is added under the same record number. AppendWithKeys
            // looks for exactly that key when it reuses the slot.
            image[RecordImage::Status] = RecordDeleted;
            cursor.BuildIdentityKey(image.data(), key.data());
            cursor.InsertKey(key.data(), recordNo);
        }
        table.FreeRecord(record);
        record->SetDirty(true);
        table.ReleaseRecord(record);
        table.DecRecordCount();
        cursor.FlushBuffers(false, false, true, true, false);
    } catch (...) {
        cursor.WriteUnlockTable();
        throw;
    }
    cursor.WriteUnlockTable();
    cursor.RemoveRecordFromView(recordNo);
}

void NavigationTest::SetUp() {
    StartEngine();
    Session = GetEngineSession();
    Session->SetLockRetryCount(1);
    Session->SetLockWaitTime(1);
    // Room for the trees of the tests: the restart tests make it small again.
    Session->RecordBufferSize = 4 << 20;
    SetTableLockRetryForTests(3, 1);
    Directory = Session->OpenDataDirectory("Games", Dir.Path());
    Path = Dir.Path() + "/";
}

void NavigationTest::TearDown() {
    // Undoes the override made in SetUp, so it does not carry over to later tests. Cursors local
    // to a test body are already destroyed when this runs, before the engine stops.
    ResetTableLockRetry();
    StopEngine();
}

// Name and exclusive mode are set before Open. Each call gives a separate cursor with its own
// position and range, so tests can compare several on one table.
std::unique_ptr<TDataCursor> NavigationTest::OpenCursor(const std::string& name, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(Directory);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    cursor->Open();
    return cursor;
}

TTableLayout ScoresLayout() {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "NAME", FieldType::String, 20),
                     Field(3, "SCORE", FieldType::Integer)};
    // Slot 0 is the unnamed primary index on ID, slot 1 ByName and slot 2 ByScore, which is
    // descending. The two named ones accept equal keys.
    layout.Indexes = {TIndexLayout{"", {1}}, TIndexLayout{"ByName", {2}, {}, false},
                      TIndexLayout{"ByScore", {3}, {}, false, true}};
    return layout;
}

TTableLayout WideLayout(uint8_t compression) {
    TTableLayout layout;
    layout.Fields = {Field(1, "ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                     Field(2, "KEYTEXT", FieldType::String, 200)};
    // The primary key is the long text, not the id, so ids need not follow index order. Long keys
    // also leave room for fewer entries in a page, so the tree grows with fewer records.
    layout.Indexes = {TIndexLayout{"", {2}, {}, true, false, false, compression}};
    return layout;
}

std::string WideKey(int n) {
    char text[16];
    // Zero padding makes text order match number order: 9 gives K000009, before K000010. -1 gives
    // K-00001, which sorts below K000000 by character code, so it can serve as a bound under the
    // lowest key.
    std::snprintf(text, sizeof text, "K%06d", n);
    return text;
}

int32_t AddScore(TDataCursor& cursor, const std::string& name, int32_t score) {
    return AppendWithKeys(cursor, [&](uint8_t* image) {
        PutString(cursor, image, 2, name);
        PutInteger(cursor, image, 3, score);
    });
}

int32_t AddWide(TDataCursor& cursor, int n) {
    return AppendWithKeys(cursor, [&](uint8_t* image) { PutString(cursor, image, 2, WideKey(n)); });
}

// Adds keys 1..count in shuffled order and maps each to its id. If the order is 2, 3, 1 and ids
// start at 1, the map is 1→3, 2→1, 3→2; walking it by key gives the ids in index order.
std::map<int, int32_t> FillWide(TDataCursor& cursor, int count, uint32_t seed) {
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    std::map<int, int32_t> ids;
    for (int n : order) {
        AddWide(cursor, n);
        ids[n] = cursor.GetTable()->GetLastAutoInc();
    }
    return ids;
}

std::vector<uint8_t> Buffer(const TDataCursor& cursor) {
    return std::vector<uint8_t>(cursor.GetCursorRecordSize());
}

std::vector<int32_t> ScanIdsForward(TDataCursor& cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
    cursor.SetToBegin();
    // SetToBegin stands before the first record, so the first read returns it. Any nonzero result
    // ends the loop, so an error shows up as a shorter list.
    while (cursor.GetNextRecord(buffer.data()) == 0)
        ids.push_back(GetRecordId(buffer.data()));
    return ids;
}

std::vector<int32_t> ScanIdsBackward(TDataCursor& cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
    cursor.SetToEnd();
    while (cursor.GetPriorRecord(buffer.data()) == 0)
        ids.push_back(GetRecordId(buffer.data()));
    return ids;
}

std::vector<int32_t> NavigationTest::ScanIds(TDataCursor& cursor) { return ScanIdsForward(cursor); }

std::vector<int32_t> NavigationTest::ScanIdsBackward(TDataCursor& cursor) {
    // The qualifier is needed: the plain name would find this member first and call itself without
    // end.
    return test::ScanIdsBackward(cursor);
}

}  // namespace test
}  // namespace quarne
