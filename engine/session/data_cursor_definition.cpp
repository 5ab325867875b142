// The cursor's own field list and the lookups of field and index descriptors; the checks of
// a table definition are TDefinitionCheck's (definition_check.h), which the cursor's
// Validate methods run with its context.
#include <string>

#include "engine/session/data_cursor.h"
#include "engine/session/definition_check.h"
#include "engine/session/remote_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/engine_library.h"
#include "engine/storage/field_types.h"
#include "engine/storage/literal_checks.h"
#include "engine/storage/locale_ids.h"
#include "engine/storage/os_locale.h"
#include "engine/storage/text_formats.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

// Limit in chars for the origin strings OriginDatabase returns; a longer one is cut off there and
// raises nothing.
constexpr size_t MaxOriginLength = 100;

}  // namespace

// Built anew for each check, so it carries the table name and the restructure state of that
// moment.
TDefinitionCheck TDataCursor::DefinitionCheck() const {
    // A restructure matches its new fields to the old ones by number and renumbers the copy
    // by position afterwards; the copy's open checks no descriptors.
    return TDefinitionCheck(GetDatabaseName(), TableName, Fields.Restructuring || RestructureCopy);
}

void TDataCursor::ValidateTableDefinition(uint16_t languageId, uint16_t sortId,
                                          bool computedAllowed, bool noPrimaryIndex,
                                          TIndexDescriptor* indexes, int secondaryCount,
                                          TFieldDescriptor* fields, int fieldCount,
                                          int32_t startingAutoInc, uint32_t blobBlockSize,
                                          const std::string& password, bool encrypted) {
    DefinitionCheck().CheckTable(languageId, sortId, computedAllowed, noPrimaryIndex, indexes,
                                 secondaryCount, fields, fieldCount, startingAutoInc,
                                 blobBlockSize, password, encrypted);
}

void TDataCursor::ValidateFieldDefinitions(bool computedAllowed, TFieldDescriptor* fields,
                                           int count, bool assignOffsets) {
    DefinitionCheck().CheckFields(computedAllowed, fields, count, assignOffsets);
}

// Replaces the cursor's field list and places the computed fields after the stored part of the
// record. The list, the count and the record size change only after the checks in here have
// passed, so an error from them leaves the old ones in force.
void TDataCursor::InstallFieldDescriptors(int count, const TFieldDescriptor* descriptors) {
    // Must come first: a negative count would give the copy below an invalid range.
    if (count > MaxFieldDescriptors || count < 0) RaiseError(QUARNE_FLDLIMIT);
    // The check takes writable descriptors, and offsets are set further down, so both work on
    // copies and the caller's array stays as it is.
    std::vector<TFieldDescriptor> copies(descriptors, descriptors + count);
    ValidateFieldDefinitions(true, copies.data(), count, false);
    // Computed fields start where the table's own record ends; without a table, the size already
    // in Fields is the base.
    uint32_t size = Table != nullptr ? Table->GetRecordSize() : Fields.RecordSize;
    for (TFieldDescriptor& field : copies) {
        if (field.Computed == 0) continue;
        // Each computed field takes its physical size plus one leading byte that marks it as set
        // or NULL. With a start of 100, a field of size 20 gets offset 100 and the next one 121. A
        // record of exactly MaxRecordSize still passes.
        if (size + field.PhysicalSize + 1u > static_cast<uint32_t>(MaxRecordSize))
            RaiseError(QUARNE_RECTOOBIG, field.Name.Str());
        field.Offset = static_cast<uint16_t>(size);
        size += field.PhysicalSize + 1u;
    }
    Fields.Descriptors = std::move(copies);
    // Expressions are kept by the same 1-based positions as the fields, so their list must follow
    // the new field count.
    Computed.Reset(Fields.Descriptors.size());
    Fields.Count = static_cast<uint16_t>(count);
    Fields.RecordSize = static_cast<uint16_t>(size);
    SetRecordFlags();
}

// A remote cursor asks its remote side, a server-side session gives the database name, and
// otherwise the origin is the directory's path.
std::string TDataCursor::OriginDatabase() const {
    if (Remote) return Remote->OriginDatabase().substr(0, MaxOriginLength);
    return (GetSession()->ServerSide != 0 ? GetDatabaseName() : Directory->Path)
        .substr(0, MaxOriginLength);
}

// Lays out the computed fields by the same rule as InstallFieldDescriptors, then refreshes the
// origin details of every field, computed or not. With a table, the sum starts from the table's
// record size, so a repeated call does not add the computed fields twice.
void TDataCursor::RecalcFieldOffsets() {
    uint32_t size = Table != nullptr ? Table->GetRecordSize() : Fields.RecordSize;
    const std::string origin = OriginDatabase();
    for (TFieldDescriptor& field : Fields.Descriptors) {
        if (field.Computed != 0) {
            if (size + field.PhysicalSize + 1u > static_cast<uint32_t>(MaxRecordSize))
                RaiseError(QUARNE_RECTOOBIG, field.Name.Str());
            field.Offset = static_cast<uint16_t>(size);
            size += field.PhysicalSize + 1u;
        }
        field.QualifiedName.Assign(TableName + "." + field.Name.Str());
        // FindFieldDescriptor later uses this number to get from the cursor's field back to the
        // table's.
        field.OriginFieldNumber = static_cast<uint16_t>(field.FieldNumber);
        field.OriginDatabase.Assign(origin);
    }
    Fields.RecordSize = static_cast<uint16_t>(size);
}

// The tree is taken by value, so the caller gives it up even when the position is refused.
void TDataCursor::SetFieldExpression(int position, TTokenTreePtr expression) {
    if (!Computed.Set(position, std::move(expression)))
        RaiseError(QUARNE_OUTOFRANGE, std::to_string(position));
}

const TFieldDescriptor* TDataCursor::FieldDescriptorAt(int position) const {
    return Fields.At(position);
}

// Lookups.

TFieldDescriptor TDataCursor::GetOwnFieldDescriptor(int position) const {
    const TFieldDescriptor* field = FieldDescriptorAt(position);
    if (field == nullptr) RaiseError(QUARNE_OUTOFRANGE, std::to_string(position));
    TFieldDescriptor result = *field;
    result.Position = static_cast<uint16_t>(position);
    return result;
}

// Searches by FieldNumber, which may differ from the place in the list. A field numbered 7 that
// stands third is returned with Position 3.
TFieldDescriptor TDataCursor::GetOwnFieldDescriptorByNumber(int number) const {
    for (size_t i = 0; i < Fields.Descriptors.size(); ++i) {
        if (Fields.Descriptors[i].FieldNumber != number) continue;
        TFieldDescriptor result = Fields.Descriptors[i];
        result.Position = static_cast<uint16_t>(i + 1);
        return result;
    }
    RaiseError(QUARNE_OUTOFRANGE, std::to_string(number));
}

TFieldDescriptor TDataCursor::GetOwnFieldDescriptorByName(const std::string& name) const {
    const int position = GetFieldNumberByName(name);
    if (position == 0) RaiseError(QUARNE_OUTOFRANGE, name);
    return GetOwnFieldDescriptor(position);
}

// The meaning of number depends on the state: during a restructure it is a FieldNumber, otherwise
// a 1-based position.
TFieldDescriptor TDataCursor::GetFieldDescriptor(int number) const {
    if (Remote) return Remote->GetFieldDescriptor(number);
    if (Fields.Restructuring) return GetOwnFieldDescriptorByNumber(number);
    return GetOwnFieldDescriptor(number);
}

// A cursor without a table raises the same out-of-range error as a bad position.
TFieldDescriptor TDataCursor::GetTableFieldDescriptorAt(int position) const {
    const TFieldDescriptor* field =
        Table != nullptr ? Table->GetFieldDescriptor(position) : nullptr;
    if (field == nullptr) RaiseError(QUARNE_OUTOFRANGE, std::to_string(position));
    TFieldDescriptor result = *field;
    result.Position = static_cast<uint16_t>(position);
    return result;
}

TFieldDescriptor TDataCursor::GetTableFieldDescriptorByNumber(int number) const {
    TFieldDescriptor result;
    if (Table == nullptr || !Table->GetFieldDescriptorByNumber(number, result))
        RaiseError(QUARNE_OUTOFRANGE, std::to_string(number));
    return result;
}

TFieldDescriptor TDataCursor::GetTableFieldDescriptor(int number) const {
    if (Fields.Restructuring) return GetTableFieldDescriptorByNumber(number);
    return GetTableFieldDescriptorAt(number);
}

// False means only that the field has no origin number. An unknown name, or an origin number the
// table lacks, raises an error instead.
bool TDataCursor::FindFieldDescriptor(const std::string& name, TFieldDescriptor& result) const {
    const TFieldDescriptor own = GetOwnFieldDescriptorByName(name);
    if (own.OriginFieldNumber == 0) return false;
    result = GetTableFieldDescriptorByNumber(own.OriginFieldNumber);
    return true;
}

// Despite its name it returns the 1-based position, not the FieldNumber. The first match wins, and
// 0 means not found, which ResolveFilterColumn relies on.
int TDataCursor::GetFieldNumberByName(const std::string& name) const {
    for (size_t i = 0; i < Fields.Descriptors.size(); ++i)
        if (SameFieldName(Fields.Descriptors[i].Name.View(), name)) return static_cast<int>(i + 1);
    return 0;
}

TIndexDescriptor TDataCursor::GetIndexDescriptor(uint8_t slot) const {
    // Natural order has no index to describe, so it gives an empty descriptor, as do a missing
    // table and a slot out of range; nothing is raised.
    if (slot == NaturalOrderSlot || Table == nullptr || slot >= IndexSlotCount) return {};
    return Table->GetIndexDescriptor(slot);
}

std::array<uint16_t, MaxIndexFields> TDataCursor::GetIndexFieldNumbers(uint8_t slot) const {
    if (slot == NaturalOrderSlot || Table == nullptr || slot >= IndexSlotCount) return {};
    return Table->GetIndexFieldNumbers(slot);
}

// Table forwarders and guards.

bool TDataCursor::HasNoPrimaryIndex() const {
    // Without a table this is false, so false alone does not prove that a primary index exists.
    return Table != nullptr && Table->HasNoPrimaryIndex();
}

void TDataCursor::SetIndexCount(uint8_t count) {
    if (Table != nullptr) Table->SetIndexCount(count);
}

void TDataCursor::SetNoPrimaryIndex(bool flag) {
    if (Table != nullptr) Table->SetNoPrimaryIndex(flag);
}

void TDataCursor::DiscardBuffers() {
    if (Table != nullptr) Table->DiscardBuffers(false, false);
}

void TDataCursor::CheckExclusive() const {
    if (!Exclusive) RaiseError(QUARNE_NEEDEXCLACCESS);
}

// Tests this cursor's own flag. The three posts call it before they hand over to a remote cursor,
// so a read-only cursor is refused locally.
void TDataCursor::CheckWritable() const {
    if (ReadOnly) RaiseError(QUARNE_OSEACCES);
}

void TDataCursor::CheckClosed() const {
    if (Opened) RaiseError(QUARNE_TABLEOPEN);
}

}  // namespace quarne
