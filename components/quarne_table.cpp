/*
 * Runs one database table as a dataset: cursors built in one place serve opening, reading
 * definitions, creating, deleting and restructuring, and differ in whether they are exclusive and
 * read-only. Opening goes from CreateHandle through the index choice to PrepareCursor, which
 * applies the master's range. Field and index definitions pass both ways: descriptors read from a
 * cursor become definitions, and EncodeDefinition turns definitions back into numbered fields and
 * index slots for the engine. The stored index text, the read-only flag and the index definitions
 * are shared by these paths, so changes to the table name or index must keep them in step.
 */
#include "components/quarne_table.h"

#include <algorithm>
#include <array>
#include <vector>

#include "components/engine_error.h"
#include "components/field_type_map.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/show_exception.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"
#include "platform/data/field_names.h"

namespace quarne {

using platform::TField;
using platform::TIndexDef;
using platform::TIndexOptions;

namespace {

// Applies to field and index names alike, measured after blanks are trimmed.
constexpr size_t MaxDescriptorName = 30;
constexpr int MaxTableFields = 1024;
constexpr int FullTextSlot = 32;
constexpr uint8_t FullTextCompression = 3;
// Kept under 255, the most that the descriptor's one-byte size can hold.
constexpr int MaxDeclaredSize = 250;

// For these types EncodeFieldDesc checks the size and stores it; for BCD the size becomes the
// scale, and for other types it is ignored.
bool HasDeclaredSize(platform::TFieldType type) {
    using namespace platform;
    return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid ||
           type == ftBytes || type == ftVarBytes;
}

// The types whose index keys hold characters, so that the index's case option matters.
bool IsCharacterType(platform::TFieldType type) {
    return type == platform::ftString || type == platform::ftFixedChar;
}

}  // namespace

// ---- descriptors of new tables ----

void EncodeFieldDesc(TFieldDescriptor& descriptor, const std::string& name, int32_t size,
                     platform::TFieldType dataType, const std::string& database,
                     const std::string& table) {
    // Starting from a blank descriptor means a reused one carries nothing over. It also clears the
    // field number and the required flag, so the caller has to set those afterwards, as
    // EncodeDefinition does.
    descriptor = TFieldDescriptor{};
    // A name the descriptor cannot hold whole is refused, not cut: a cut name is another
    // field's name, or another field's altogether.
    const std::string trimmed = TrimBlanks(name);
    if (trimmed.size() > MaxDescriptorName)
        RaiseErrorWithContext(QUARNE_INVALIDFLDTYPE, {}, {}, {}, {}, name);
    descriptor.Name.Assign(name.size() <= MaxDescriptorName ? name : trimmed);
    const TEngineFieldType type = EngineFieldType(dataType);
    descriptor.FieldType = type.Type;
    descriptor.SubType = type.SubType;
    if (HasDeclaredSize(dataType)) {
        // The descriptor keeps the size in one byte; a size it cannot hold is refused here,
        // before it could wrap into a small one.
        if (size < 0 || size > MaxDeclaredSize)
            RaiseErrorWithContext(QUARNE_INVALIDFLDTYPE, {}, {}, database, table, name);
        descriptor.Size = static_cast<uint8_t>(size);
    } else if (dataType == platform::ftBCD) {
        // For BCD the definition's size is the number of decimals, so it goes into the scale and
        // the descriptor's size stays zero. Out-of-range values are clamped, not refused: -1
        // becomes 0 and 300 becomes 255.
        descriptor.Scale = static_cast<uint8_t>(std::clamp(size, 0, 255));
    }
}

void EncodeIndexDesc(TIndexDescriptor& descriptor, const std::string& name, TIndexOptions options,
                     const std::string& fieldNames, const platform::TFieldDefs& fields) {
    descriptor = TIndexDescriptor{};
    // The primary index keeps no name; a secondary one's is refused rather than cut.
    const std::string trimmed = TrimBlanks(name);
    if (trimmed.size() > MaxDescriptorName && !options.Contains(platform::ixPrimary))
        RaiseErrorWithContext(QUARNE_INVALIDINDEXNAME, {}, {}, {}, {}, {}, name);
    descriptor.Name = name.size() <= MaxDescriptorName ? name : trimmed;
    const bool descending = options.Contains(platform::ixDescending);
    descriptor.Descending = descending ? 1 : 0;
    // The direction is one option for the whole index, so it is repeated for each key field as
    // well as set on the index itself.
    descriptor.FieldDescending.fill(descending ? 1 : 0);
    descriptor.CaseInsensitive = options.Contains(platform::ixCaseInsensitive) ? 1 : 0;
    descriptor.Unique = options.Contains(platform::ixUnique) ? 1 : 0;
    descriptor.KeyCompression = 0;
    for (const std::string& fieldName : platform::SplitFieldNames(fieldNames)) {
        if (descriptor.FieldCount >= MaxIndexFields) break;
        // Numbers here are positions counted from 1, the same numbering EncodeDefinition gives the
        // fields, so zero can mean an unused entry. With fields Id, Name, City, an index on
        // "City;Id" gets 3, 1. A restructure later replaces these positions with the lasting field
        // numbers.
        const int number = fields.Find(fieldName).Index() + 1;
        descriptor.FieldNumbers[descriptor.FieldCount++] = static_cast<uint16_t>(number);
    }
}

// ---- construction ----

TQUARNETable::TQUARNETable(platform::TComponent* owner)
    : TQUARNEDBDataSet(owner),
      FIndexDefs(this),
      FMasterLink(this),
      FRestructureFields(*this),
      FRestructureIndexes(*this) {
    // The handlers capture this object, which is sound because the link is a member and cannot
    // outlive it.
    FMasterLink.OnMasterChange = [this](platform::TMasterDataLink&) { MasterChanged(); };
    FMasterLink.OnMasterDisable = [this](platform::TMasterDataLink&) { MasterDisabled(); };
}

TQUARNETable::~TQUARNETable() {
    Destroying();
    // Closing has to happen here, while the object is still a TQUARNETable: in a base destructor
    // the virtual DestroyHandle would no longer reach this class, and the lookup cursor would be
    // skipped. An exception leaving a destructor ends the program, so a failed close is shown
    // instead.
    try {
        Close();
    } catch (const std::exception& error) {
        platform::ShowException(error);
    }
    FMasterLink.SetDataSource(nullptr);
}

// ---- properties ----

void TQUARNETable::SetExclusive(bool value) {
    // Setting the same value returns before the check, so it is allowed on an open table. A real
    // change needs a closed one, because the flag takes effect only when NewTableCursor passes it
    // to a cursor.
    if (value == FExclusive) return;
    CheckInactive();
    FExclusive = value;
}

void TQUARNETable::SetReadOnly(bool value) {
    if (value == FReadOnly) return;
    CheckInactive();
    FReadOnly = value;
}

void TQUARNETable::SetTableName(const std::string& name) {
    // While a description is being read the name is stored as it stands: no length check, no
    // splitting of a path, and no PropertyChanged.
    if (ReadingDescription()) {
        FTableName = name;
        return;
    }
    if (name.size() > MaxNameLength) platform::DatabaseErrorFmt(SInvalidDatabaseName, {name});
    const std::string value = NormalizeDelimiters(name);
    if (value == FTableName) return;
    CheckInactive();
    // The split is after the last delimiter, which stays with the directory. "C:/data/orders"
    // gives the database "C:/data/" and the table "orders"; "C:orders" gives "C:" and "orders".
    const size_t slash = value.find_last_of("/:");
    if (!value.empty() && slash != std::string::npos) {
        // A path names the database by its directory; the table keeps only its own name.
        if (!FInMemory) SetDatabaseName(value.substr(0, slash + 1));
        FTableName = value.substr(slash + 1);
    } else {
        FTableName = value;
    }
    PropertyChanged();
}

void TQUARNETable::DatabaseNameChanged() {
    // The in-memory state follows from the database name alone. NewTableCursor hands it to the
    // cursor, and SetTableName uses it to keep a path from replacing the database name.
    FInMemory = SameText(DatabaseName(), "Memory");
}

void TQUARNETable::PropertyChanged() {
    // The definitions and restructure lists describe the table that was named before, so they are
    // marked stale before the base class reacts to the change.
    FIndexDefs.SetUpdated(false);
    FRestructureFields.SetUpdated(false);
    FRestructureIndexes.SetUpdated(false);
    TQUARNEDBDataSet::PropertyChanged();
}

void TQUARNETable::SetMasterSource(platform::TDataSource* source) {
    // The test comes before the link changes, so a refused source leaves the old one in place. A
    // circle would have the table follow itself.
    if (source != nullptr && IsLinkedTo(source)) platform::DatabaseError(SCircularDataLink, this);
    FMasterLink.SetDataSource(source);
}

bool TQUARNETable::GetCanModify() const {
    return TQUARNEDBDataSet::GetCanModify() && !FReadOnly;
}

// ---- the cursor ----

std::unique_ptr<TDataCursor> TQUARNETable::NewTableCursor(bool exclusive) {
    TDataDirectory* directory = Database() != nullptr ? Database()->EngineDirectory() : nullptr;
    if (directory == nullptr) platform::DatabaseError(SDatabaseClosed, this);
    auto cursor = std::make_unique<TDataCursor>(directory);
    // The cut matters for a name read from a description, since SetTableName does not check the
    // length of those.
    cursor->SetTableName(FTableName.substr(0, std::min(FTableName.size(), MaxNameLength)));
    cursor->SetExclusive(exclusive);
    cursor->SetReadOnly(FReadOnly);
    cursor->SetInMemory(FInMemory);
    cursor->SetPasswordCallback(&SessionPasswordCallback, Database()->Session());
    return cursor;
}

std::unique_ptr<TDataCursor> TQUARNETable::OpenTableCursor() {
    std::unique_ptr<TDataCursor> cursor = NewTableCursor(FExclusive);
    cursor->Open();
    // The engine may open the table read-only even when that was not asked for. Taking the state
    // back lets GetCanModify refuse edits according to what was really opened.
    FReadOnly = cursor->IsReadOnly();
    return cursor;
}

std::unique_ptr<TDataCursor> TQUARNETable::CreateHandle() {
    if (FTableName.empty()) platform::DatabaseError(SNoTableName, this);
    // Must come before the open: a designed in-memory table may not exist yet and is created here
    // from its field definitions.
    MemoryTableAtDesignTime(true);
    // Definitions from an earlier open may no longer match the table, so they are dropped before
    // an index is chosen by them.
    FIndexDefs.SetUpdated(false);
    std::unique_ptr<TDataCursor> cursor = OpenTableCursor();
    if (FIndexIsFieldNames && !FIndexText.empty()) {
        // The index definitions come from the cursor just opened (another open could clash
        // with an exclusive one).
        FillIndexDefs(*cursor);
        FIndexDefs.SetUpdated(true);
    }
    const std::string index = ResolveIndexName();
    // An empty name makes no call and leaves the cursor on the order it opened with.
    if (!index.empty()) cursor->SetIndexName(index.substr(0, std::min(index.size(), MaxNameLength)));
    return cursor;
}

void TQUARNETable::DestroyHandle() {
    // The lookup cursor is a clone of the main one, so it is closed first. The design-time
    // in-memory table is deleted last, when no cursor of this table should still hold it, since
    // deletion uses an exclusive cursor.
    DestroyLookupCursor();
    TQUARNEDBDataSet::DestroyHandle();
    MemoryTableAtDesignTime(false);
}

void TQUARNETable::PrepareCursor() {
    ResolveIndexName();
    // A detail table thus starts out limited to the master's current record instead of showing
    // every record until the master next moves.
    ApplyMasterRange();
}

void TQUARNETable::InternalRefresh() {
    TQUARNEDBDataSet::InternalRefresh();
    // The lookup cursor is separate from the main one and would otherwise go on searching what it
    // had read before the refresh.
    if (FLookupCursor != nullptr) FLookupCursor->Refresh();
}

// ---- index selection ----

std::string TQUARNETable::ResolveIndexName() {
    // A name is returned unchanged, empty or not. Only field names need FIndexDefs, so those must
    // be filled before this is called, as CreateHandle takes care to do.
    if (!FIndexIsFieldNames || FIndexText.empty()) return FIndexText;
    return FIndexDefs.FindIndexForFields(FIndexText).Name();
}

void TQUARNETable::SetIndex(const std::string& text, bool fieldNames) {
    if (Active()) CheckBrowseMode();
    if (text == FIndexText && fieldNames == FIndexIsFieldNames) return;
    if (Active()) {
        // The switch is made before the new text is stored, so if no index fits or the switch
        // raises, the properties still describe the index in use. The range is built on the
        // index's fields and has to be applied again after a switch. On a closed table the text is
        // only stored, and CreateHandle resolves it at the next open.
        std::string name = text;
        if (fieldNames) name = FIndexDefs.FindIndexForFields(text).Name();
        SwitchToIndex(name);
        ApplyMasterRange();
    }
    FIndexText = text;
    FIndexIsFieldNames = fieldNames;
    if (Active()) Resync(0);
}

// ---- definitions ----

void TQUARNETable::InitFieldDefs() {
    // An open table already has a cursor to read from. A closed one is opened briefly, without
    // exclusive use, and closed again before the method ends.
    if (Handle() != nullptr) {
        InternalInitFieldDefs();
        return;
    }
    WithDBFlag(dbfFieldList, [this] {
        if (FTableName.empty()) platform::DatabaseError(SNoTableName, this);
        std::unique_ptr<TDataCursor> cursor = NewTableCursor(false);
        cursor->Open();
        InitFieldDefsFrom(*cursor);
        cursor->Close(false);
    });
}

void TQUARNETable::UpdateIndexDefs() {
    FIndexDefs.Update();
}

void TQUARNETable::UpdateDefs(platform::TDefCollection& defs) {
    if (&defs != &FIndexDefs) {
        TQUARNEDBDataSet::UpdateDefs(defs);
        return;
    }
    WithDBFlag(dbfIndexList, [this] {
        // Field definitions come first because AddIndexDef finds the names of an index's fields by
        // their numbers in FieldDefs.
        UpdateFieldDefs();
        if (Handle() != nullptr) {
            FillIndexDefs(*Handle());
            return;
        }
        std::unique_ptr<TDataCursor> cursor = NewTableCursor(false);
        cursor->Open();
        FillIndexDefs(*cursor);
        cursor->Close(false);
    });
}

void TQUARNETable::FillIndexDefs(TDataCursor& cursor) {
    FIndexDefs.Clear();
    const int count = cursor.GetIndexCount();
    // Slot 0 is the primary index and the secondary ones start at 1, hence the inclusive bound.
    // With a count of 2 the slots read are 0, 1 and 2, or just 1 and 2 when the table has no
    // primary index.
    for (int slot = 0; slot <= count; ++slot) {
        if (slot == 0 && cursor.HasNoPrimaryIndex()) continue;
        AddIndexDef(cursor.GetIndexDescriptor(static_cast<uint8_t>(slot)), slot == 0);
    }
}

void TQUARNETable::AddIndexDef(const TIndexDescriptor& descriptor, bool primary) {
    TIndexOptions options;
    if (primary) options.Include(platform::ixPrimary);
    if (descriptor.Descending != 0) options.Include(platform::ixDescending);
    if (descriptor.CaseInsensitive != 0) options.Include(platform::ixCaseInsensitive);
    if (descriptor.Unique != 0) options.Include(platform::ixUnique);
    std::string fields;
    const platform::TFieldDefs& defs = FieldDefs();
    for (int i = 0; i < descriptor.FieldCount && i < MaxIndexFields; ++i) {
        // Fields are matched by number, not by position, because a restructure can leave gaps and
        // a different order. If Id has number 1 and City number 3, the descriptor numbers 3, 1
        // become "City;Id". The order of the key is kept, and a number with no matching definition
        // adds nothing.
        for (int d = 0; d < defs.Count(); ++d) {
            if (defs.Items(d).FieldNo() != descriptor.FieldNumbers[static_cast<size_t>(i)]) continue;
            if (!fields.empty()) fields += ";";
            fields += defs.Items(d).Name();
            break;
        }
    }
    FIndexDefs.Add(descriptor.Name, fields, options);
}

void TQUARNETable::DefChanged(platform::TDefCollection& defs) {
    (void)defs;
    // Marks definitions as changed by hand, so that DefineProperties offers StoreDefs as set.
    FStoreDefs = true;
}

// ---- master and detail ----

void TQUARNETable::ApplyMasterRange() {
    // An inactive link or one without fields leaves the cursor's range as it is. Unlike
    // MasterChanged this does not move to the first record, because its callers position the
    // dataset themselves.
    if (!FMasterLink.Active() || FMasterLink.Fields().empty()) return;
    SetLinkRange(FMasterLink.Fields());
    SetCursorRange();
}

void TQUARNETable::MasterChanged() {
    // Pending edits are settled before the range moves, while the record still belongs to the old
    // master record.
    CheckBrowseMode();
    SetLinkRange(FMasterLink.Fields());
    CheckBrowseMode();
    // The dataset goes to the first detail record only when the range was really set anew, so its
    // position survives otherwise.
    if (SetCursorRange()) First();
}

void TQUARNETable::MasterDisabled() {
    CheckBrowseMode();
    // The cursor is brought to the dataset's current record before the range is lifted, so that
    // Resync can rebuild the view around that record rather than wherever the cursor stood.
    UpdateCursorPos();
    if (ResetCursorRange()) Resync(0);
}

void TQUARNETable::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                       std::vector<TField*>& detailFields) {
    // Both lists are cleared first, so a table without a usable master link answers with two empty
    // lists.
    masterFields.clear();
    detailFields.clear();
    platform::TDataSource* source = MasterSource();
    if (source == nullptr || source->DataSet() == nullptr || MasterFields().empty()) return;
    source->DataSet()->GetFieldList(masterFields, MasterFields());
    UpdateIndexDefs();
    const TIndexDef* index = nullptr;
    // The detail fields are those of the index in use: the named one, else the one matching the
    // field names, else the primary. The list holds the whole index and can be longer than the
    // master's. With no matching index it stays empty.
    if (!IndexName().empty()) {
        index = &FIndexDefs.Find(IndexName());
    } else if (!IndexFieldNames().empty()) {
        index = FIndexDefs.GetIndexForFields(IndexFieldNames(), false);
    } else {
        for (int i = 0; i < FIndexDefs.Count() && index == nullptr; ++i)
            if (FIndexDefs.Items(i).Options().Contains(platform::ixPrimary)) index = &FIndexDefs.Items(i);
    }
    if (index != nullptr) GetFieldList(detailFields, index->Fields());
}

void TQUARNETable::DoOnNewRecord() {
    if (FMasterLink.Active()) {
        const std::vector<TField*>& master = FMasterLink.Fields();
        // Master and detail fields pair by position: the first master field fills the first index
        // field, and so on. This puts a new record inside the current range. It is done before the
        // base class runs, so the linked values are already in place there.
        for (size_t i = 0; i < master.size(); ++i) SetIndexField(static_cast<int>(i), *master[i]);
    }
    TQUARNEDBDataSet::DoOnNewRecord();
}

// ---- the lookup cursor ----

TDataCursor* TQUARNETable::GetLookupCursor(const std::string& fields, bool caseInsensitive) {
    // Repeated searches on the same fields and case option reuse the cursor. The table keeps
    // ownership: the pointer is good only until a call with other arguments or
    // DestroyLookupCursor. A null result means no such cursor can be offered and the caller must
    // search another way.
    if (FLookupCursor != nullptr && fields == FLookupFields &&
        caseInsensitive == FLookupCaseInsensitive)
        return FLookupCursor.get();
    DestroyLookupCursor();
    // A second cursor would search outside the applied range.
    if (KeyBuffer(kiCurRangeStart)[0] != 0 || KeyBuffer(kiCurRangeEnd)[0] != 0) return nullptr;
    const TIndexDef* index = FindLookupIndex(fields, caseInsensitive);
    if (index == nullptr || Handle() == nullptr) return nullptr;
    std::unique_ptr<TDataCursor> clone = Handle()->Clone();
    clone->SetIndexName(index->Name());
    // The clone is stored only once its index is selected, so an exception above leaves no
    // half-prepared cursor to be reused.
    FLookupCursor = std::move(clone);
    FLookupFields = fields;
    FLookupCaseInsensitive = caseInsensitive;
    return FLookupCursor.get();
}

void TQUARNETable::DestroyLookupCursor() {
    if (FLookupCursor != nullptr) FLookupCursor->Close(false);
    FLookupCursor.reset();
    FLookupFields.clear();
}

TIndexDef* TQUARNETable::FindLookupIndex(const std::string& fields, bool caseInsensitive) {
    UpdateIndexDefs();
    auto usable = [&](const TIndexDef& index) {
        const TIndexOptions options = index.Options();
        if (options.Contains(platform::ixDescending) || options.Contains(platform::ixExpression))
            return false;
        // A different case option rules an index out only if its key has characters. An index on
        // an integer Id serves both kinds of search, while a case-sensitive one on a string Name
        // cannot serve a case-insensitive search.
        if (options.Contains(platform::ixCaseInsensitive) == caseInsensitive) return true;
        for (const std::string& name : platform::SplitFieldNames(index.Fields()))
            if (IsCharacterType(FieldDefs().Find(name).DataType())) return false;
        return true;
    };
    // An index on exactly these fields wins over a longer one, wherever it stands in the list, so
    // the exact matches get a pass of their own.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < FIndexDefs.Count(); ++i) {
            TIndexDef& index = FIndexDefs.Items(i);
            if (!usable(index)) continue;
            const std::string& list = index.Fields();
            if (pass == 0 && SameText(list, fields)) return &index;
            // The fields may lead a longer key, since such an index is also ordered by them.
            // "City" fits "City;Name", where the character at 4 is ';'. It does not fit
            // "CityCode", where that character is 'C'.
            if (pass == 1 && list.size() > fields.size() && list[fields.size()] == ';' &&
                SameText(list.substr(0, fields.size()), fields))
                return &index;
        }
    }
    return nullptr;
}

// ---- creating and deleting ----

bool TQUARNETable::TableExists() {
    if (Active()) return true;
    if (FTableName.empty()) return false;
    return WithDBFlag(dbfTable, [this] {
        TDataDirectory* directory = Database()->EngineDirectory();
        return directory != nullptr && directory->TableExists(FTableName, FInMemory);
    });
}

void TQUARNETable::DeleteTable() {
    CheckInactive();
    WithDBFlag(dbfTable, [this] {
        // The cursor asks for exclusive use and is not opened; the engine deletes the table
        // through it by name.
        std::unique_ptr<TDataCursor> cursor = NewTableCursor(true);
        cursor->DeleteTable();
    });
}

void TQUARNETable::CreateTable() {
    CheckInactive();
    // Without definitions, the dataset's own field objects supply them. Calculated and lookup
    // fields have no column in the table and are passed over. The definitions made here stay in
    // FieldDefs, so a later call uses them as they are.
    if (FieldDefs().Count() == 0) {
        for (TField* field : Fields()) {
            if (field->FieldKind() != platform::fkData) continue;
            // Only strings, bytes and BCD declare a size; the others' is their data size.
            const platform::TFieldType type = field->DataType();
            const int32_t size =
                platform::IsSizedType(type) || type == platform::ftBCD ? field->Size() : 0;
            FieldDefs().Add(field->FieldName(), type, size, field->Required());
        }
    }
    WithDBFlag(dbfTable, [this] { CreateTableFromDefs(); });
}

int TQUARNETable::EncodeDefinition(std::vector<TFieldDescriptor>& fields,
                                   std::array<TIndexDescriptor, IndexSlotCount>& slots,
                                   bool& primary) {
    // The index definitions in slot order: a primary one first.
    std::vector<const TIndexDef*> indexes;
    for (int i = 0; i < FIndexDefs.Count(); ++i) indexes.push_back(&FIndexDefs.Items(i));
    // The stable partition moves a primary index to the front and keeps the others in their
    // defined order, so secondary slots follow the order of FIndexDefs.
    std::stable_partition(indexes.begin(), indexes.end(), [](const TIndexDef* index) {
        return index->Options().Contains(platform::ixPrimary);
    });
    primary = !indexes.empty() && indexes[0]->Options().Contains(platform::ixPrimary);
    const int secondaryCount = static_cast<int>(indexes.size()) - (primary ? 1 : 0);
    const std::string database = Database()->EngineDirectory()->GetDirectoryName();
    // Checked before any descriptor is filled: slots 1 .. 30 hold the secondary indexes (31
    // is the record identity, 32 the full text).
    if (secondaryCount > MaxSecondaryIndexes)
        RaiseErrorWithContext(QUARNE_INDEXLIMIT, {}, {}, database, FTableName);
    const platform::TFieldDefs& defs = FieldDefs();
    if (defs.Count() > MaxTableFields) RaiseErrorWithContext(QUARNE_FLDLIMIT, {}, {}, database, FTableName);

    fields.assign(static_cast<size_t>(defs.Count()), TFieldDescriptor{});
    for (int i = 0; i < defs.Count(); ++i) {
        const platform::TFieldDef& def = defs.Items(i);
        TFieldDescriptor& field = fields[static_cast<size_t>(i)];
        EncodeFieldDesc(field, def.Name(), def.Size(), def.DataType(), database, FTableName);
        field.FieldNumber = static_cast<int16_t>(i + 1);
        field.Required = def.Required() ? 1 : 0;
    }
    // Unused slots must be blank descriptors. The full-text slot gets its default here, which
    // RestructureFromDefs replaces with the table's existing one.
    slots.fill(TIndexDescriptor{});
    slots[FullTextSlot].Name = "Sys Text";
    slots[FullTextSlot].KeyCompression = FullTextCompression;
    for (size_t i = 0; i < indexes.size(); ++i) {
        // Slot 0 is reserved for a primary index. With primary P and secondaries A and B the slots
        // are 0, 1, 2; without P, A and B still take 1 and 2 and slot 0 stays blank.
        const size_t slot = primary ? i : i + 1;
        EncodeIndexDesc(slots[slot], indexes[i]->Name(), indexes[i]->Options(),
                        indexes[i]->Fields(), defs);
    }
    return secondaryCount;
}

void TQUARNETable::CreateTableFromDefs() {
    std::vector<TFieldDescriptor> fields;
    std::array<TIndexDescriptor, IndexSlotCount> slots{};
    bool primary = false;
    // The definitions are checked and encoded before a cursor exists, so a bad one raises before
    // the engine is asked to create anything.
    const int secondaryCount = EncodeDefinition(fields, slots, primary);
    TTableInfo info;
    info.LanguageId = 0;
    info.SortId = 0;
    info.BlobBlockSize = 512;
    info.UserMajorVersion = 1;
    info.UserMinorVersion = 0;
    std::unique_ptr<TDataCursor> cursor = NewTableCursor(true);
    // NewTableCursor passes on the table's ReadOnly property, which must not apply to a cursor
    // that writes a new table.
    cursor->SetReadOnly(false);
    cursor->CreateTable(info, !primary, slots.data(), secondaryCount, fields.data(),
                        static_cast<int>(fields.size()), TTextIndexParams{}, false);
}

// ---- restructure ----

namespace {

// The cursor's restructure events, passed on to the table's handlers.
void PassRestructureProgress(TDataCursor&, void* data, uint16_t percent) {
    auto& table = *static_cast<TQUARNETable*>(data);
    // This handler is attached to every restructure, so it has to test for a missing one itself.
    if (table.OnRestructureProgress) table.OnRestructureProgress(table, percent);
}

TDataLossCause LossCause(uint8_t cause) {
    // The engine's numbers do not follow the order of TDataLossCause: cause 1 is dlKeyViolation,
    // whose own value is 4. A plain cast would therefore report the wrong cause.
    switch (cause) {
        case 1: return dlKeyViolation;
        case 2: return dlValidity;
        case 3: return dlTruncation;
        case 4: return dlConversion;
        default: return dlUnknown;
    }
}

void PassDataLost(TDataCursor&, void* data, uint8_t cause, const std::string& context,
                  uint8_t& continueRestructure, uint8_t& stopAsking) {
    auto& table = *static_cast<TQUARNETable*>(data);
    bool goOn = continueRestructure != 0;
    bool stop = stopAsking != 0;
    // Called without a test because RestructureFromDefs attaches this function only when
    // OnDataLost is set; calling an empty std::function would throw. The flags go in with the
    // engine's current values, so a handler that leaves them alone changes nothing.
    table.OnDataLost(table, LossCause(cause), context, goOn, stop);
    continueRestructure = goOn ? 1 : 0;
    stopAsking = stop ? 1 : 0;
}

}  // namespace

void TQUARNETable::RestructureTable() {
    CheckInactive();
    WithDBFlag(dbfTable, [this] { RestructureFromDefs(); });
}

int16_t TQUARNETable::OldFieldNumber(const std::string& name,
                                     const std::vector<TFieldDescriptor>& oldFields) const {
    // An item of the restructure list names a new field and the old field it carries on.
    for (int i = 0; i < FRestructureFields.Count(); ++i) {
        const TRestructureDef& item = FRestructureFields.Items(i);
        // The list is searched before the old names, so an explicit item wins. If an item gives
        // "City" the number 3, City carries on old field 3 even when an old field named City has
        // number 5. Zero, the result when neither matches, marks a new field.
        if (SameText(item.Name, name)) return static_cast<int16_t>(item.FieldNo);
    }
    for (const TFieldDescriptor& old : oldFields)
        if (SameText(TrimBlanks(old.Name.View()), name)) return old.FieldNumber;
    return 0;
}

void TQUARNETable::RestructureFromDefs() {
    // The table as it is: its fields, its full-text index and its options stay unless the
    // definitions change them.
    std::vector<TFieldDescriptor> oldFields;
    TIndexDescriptor text;
    TTableInfo info;
    {
        // The reading cursor lives in this block alone, so it is closed and destroyed before the
        // exclusive cursor for the restructure is made.
        std::unique_ptr<TDataCursor> cursor = NewTableCursor(false);
        cursor->Open();
        for (int position = 1; position <= cursor->GetFieldCount(); ++position)
            oldFields.push_back(cursor->GetTableFieldDescriptorAt(position));
        text = cursor->GetIndexDescriptor(FullTextSlot);
        info.LanguageId = cursor->GetLanguageId();
        info.SortId = cursor->GetSortId();
        info.BlobBlockSize = cursor->GetBlobBlockSize();
        info.Description = cursor->GetDescription();
        info.Encrypted = cursor->IsEncrypted();
        info.Password = cursor->GetTablePassword();
        info.UserMajorVersion = cursor->GetUserMajorVersion();
        info.UserMinorVersion = cursor->GetUserMinorVersion();
        cursor->Close(false);
    }
    std::vector<TFieldDescriptor> fields;
    std::array<TIndexDescriptor, IndexSlotCount> slots{};
    bool primary = false;
    const int secondaryCount = EncodeDefinition(fields, slots, primary);
    // Each new field keeps the number of the old field it carries on; a field of its own
    // gets a number no old field had.
    int16_t next = 0;
    // New numbers start above the highest old one, so a dropped field's number is not given to a
    // new field, which would then seem to carry on its data.
    for (const TFieldDescriptor& old : oldFields) next = std::max(next, old.FieldNumber);
    std::vector<int16_t> numbers;
    for (const TFieldDescriptor& field : fields) {
        const int16_t number = OldFieldNumber(TrimBlanks(field.Name.View()), oldFields);
        // With old fields 1, 2 and 3, a new list of old field 3 followed by a new City gives the
        // numbers 3 and 4.
        numbers.push_back(number != 0 ? number : ++next);
    }
    // EncodeDefinition numbered the key fields by position, so each is translated through numbers:
    // position 2 in that example becomes 4. Zero entries are unused and stay zero. The loop stops
    // at the last secondary index and does not touch the full-text slot.
    for (int slot = 0; slot <= secondaryCount; ++slot)
        for (uint16_t& number : slots[static_cast<size_t>(slot)].FieldNumbers)
            if (number > 0 && number <= numbers.size())
                number = static_cast<uint16_t>(numbers[number - 1]);
    for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = numbers[i];
    // The old full-text index already uses the lasting field numbers, so it is copied untranslated
    // over the default that EncodeDefinition put there.
    slots[FullTextSlot] = text;

    std::unique_ptr<TDataCursor> cursor = NewTableCursor(true);
    cursor->SetReadOnly(false);
    cursor->OnRestructureProgress = {&PassRestructureProgress, this};
    // The engine gets a data-loss callback only when there is a handler to answer it, which leaves
    // the decision to the engine otherwise.
    if (OnDataLost) cursor->OnDataLost = {&PassDataLost, this};
    cursor->RestructureTable(info, !primary, slots.data(), secondaryCount, fields.data(),
                             static_cast<int>(fields.size()), TTextIndexParams{}, -1, false);
}

void TQUARNETable::MemoryTableAtDesignTime(bool opening) {
    if (!FInMemory || !ComponentState().Contains(platform::csDesigning)) return;
    if (opening) {
        // The table is made from the field definitions, so an empty list is reported before
        // anything is tried. This exception is outside the try block and does reach the caller.
        if (FieldDefs().Count() == 0) throw platform::Exception(SMemoryTableAtDesignTime);
        try {
            if (!TableExists()) CreateTable();
        } catch (const std::exception&) {
        }
        return;
    }
    try {
        if (TableExists()) DeleteTable();
    } catch (const std::exception&) {
    }
}

// ---- form descriptions ----

void TQUARNETable::DefineProperties(platform::TPropertyFiler& filer) {
    TQUARNEDBDataSet::DefineProperties(filer);
    // The version can be read but not set: the writer discards the value given to it.
    filer.DefineString("EngineVersion", [this] { return EngineVersion(); },
                       [](const std::string&) {}, true);
    filer.DefineBoolean("Exclusive", [this] { return FExclusive; },
                        [this](bool v) { SetExclusive(v); }, FExclusive);
    // The two index properties share one stored text, so the conditions exclude each other and at
    // most one of them is true. If both were loaded, the later would replace the earlier.
    filer.DefineString("IndexFieldNames", [this] { return IndexFieldNames(); },
                       [this](const std::string& v) { SetIndexFieldNames(v); },
                       FIndexIsFieldNames && !FIndexText.empty());
    filer.DefineString("IndexName", [this] { return IndexName(); },
                       [this](const std::string& v) { SetIndexName(v); },
                       !FIndexIsFieldNames && !FIndexText.empty());
    filer.DefineString("MasterFields", [this] { return MasterFields(); },
                       [this](const std::string& v) { SetMasterFields(v); }, !MasterFields().empty());
    filer.DefineBoolean("ReadOnly", [this] { return FReadOnly; },
                        [this](bool v) { SetReadOnly(v); }, FReadOnly);
    filer.DefineString("TableName", [this] { return FTableName; },
                       [this](const std::string& v) { SetTableName(v); }, true);
    filer.DefineBoolean("StoreDefs", [this] { return FStoreDefs; },
                        [this](bool v) { SetStoreDefs(v); }, FStoreDefs);
}

}  // namespace quarne
