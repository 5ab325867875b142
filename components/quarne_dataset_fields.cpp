// TQUARNEDataSet: field definitions from the cursor's descriptors, field values between the
// framework's native forms and the engine's record images, BLOB reads, the current index,
// the key buffers behind key searches and ranges, and searching (FindRecord, Locate,
// Lookup).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "components/engine_error.h"
#include "components/quarne_dataset.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/filter.h"
#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_descriptor.h"
#include "platform/classes/scope_exit.h"
#include "platform/classes/show_exception.h"
#include "platform/classes/text_case.h"
#include "platform/data/field.h"
#include "platform/data/field_defs.h"

namespace quarne {

using platform::TDataSetState;
using platform::TField;
using platform::TFieldType;
using platform::TLocateOptions;
using platform::TRecordBuffer;
using platform::TVariant;

namespace {

// Key buffer header: modified flag (8-bit) at 0, field count (int32) at 4, then the record.
constexpr int KeyModifiedOffset = 0;
// The count is stored little-endian through StoreI32LE and LoadI32LE. Bytes 1 to 3 of the header
// carry nothing, but they must stay zero, because SetCursorRange compares whole buffers byte by
// byte; InitKeyBuffer clears them.
constexpr int KeyFieldCountOffset = 4;
constexpr int KeyHeaderSize = 8;

// Physical sizes are a byte, so every stored value fits.
constexpr size_t StoredValueSize = 256;
using TStoredValue = std::array<uint8_t, StoredValueSize>;

// ---- field definitions ----

struct TPlatformType {
    // A default-constructed value means "no framework type": AddFieldDesc drops a field whose Type
    // is still ftUnknown.
    TFieldType Type = platform::ftUnknown;
    int32_t Size = 0;
    int32_t Precision = 0;
};

// A subtype without a case of its own becomes a plain ftBlob, so a BLOB column still gets a
// definition, unlike an unlisted field type in PlatformFieldType.
TFieldType BlobFieldType(uint8_t subType) {
    switch (subType) {
        case FieldSubType::Memo: return platform::ftMemo;
        case FieldSubType::FormattedMemo: return platform::ftFmtMemo;
        case FieldSubType::Graphic: return platform::ftGraphic;
        case FieldSubType::TypedBinary: return platform::ftTypedBinary;
        default: return platform::ftBlob;
    }
}

// The framework's type of an engine field; ftUnknown for the codes that make no definition.
TPlatformType PlatformFieldType(const TFieldDescriptor& field) {
    // Size is filled in only where the framework needs a declared length or scale; for the
    // fixed-size types it stays 0.
    switch (field.FieldType) {
        case FieldType::String:
            return {field.SubType == FieldSubType::FixedString ? platform::ftFixedChar
                                                                : platform::ftString,
                    field.Size, 0};
        case FieldType::Date: return {platform::ftDate};
        case FieldType::Blob: return {BlobFieldType(field.SubType)};
        case FieldType::Boolean: return {platform::ftBoolean};
        case FieldType::SmallInt: return {platform::ftSmallint};
        case FieldType::Integer:
            return {field.SubType == FieldSubType::AutoInc ? platform::ftAutoInc
                                                           : platform::ftInteger};
        case FieldType::Float:
            return {field.SubType == FieldSubType::Money ? platform::ftCurrency
                                                         : platform::ftFloat};
        // For BCD the size slot carries the number of decimals, not a byte count: a field of scale
        // 2 gives {ftBCD, 2, BcdPrecisionWritten}.
        case FieldType::Bcd: return {platform::ftBCD, field.Scale, BcdPrecisionWritten};
        case FieldType::Bytes: return {platform::ftBytes, field.Size, 0};
        case FieldType::Time: return {platform::ftTime};
        case FieldType::TimeStamp: return {platform::ftDateTime};
        case FieldType::Word: return {platform::ftWord};
        case FieldType::Raw4: return {platform::ftInteger};
        case FieldType::VarBytes: return {platform::ftVarBytes, field.Size, 0};
        case FieldType::LargeInt:
        case 19: return {platform::ftLargeint};
        case 20: return {platform::ftADT};
        case 21: return {platform::ftArray};
        case 22: return {platform::ftReference};
        case 23: return {platform::ftDataSet};
        default: return {};
    }
}

// Result columns may repeat a name: the later ones become NAME_1, NAME_2, ...
std::string UniqueFieldName(const platform::TFieldDefs& defs, const std::string& name) {
    // The suffix is put on the original name each time, so a third NAME becomes NAME_2 and not
    // NAME_1_1. Each candidate is looked up too: if a column is already called NAME_1, the next
    // repeated NAME goes straight to NAME_2.
    std::string unique = name;
    for (int k = 1; defs.IndexOf(unique) >= 0; ++k)
        unique = platform::FormatMessage("%s_%d", {name, k});
    return unique;
}

// The definition keeps the engine's own field number, not its position in the list. Skipped
// columns therefore leave gaps in the numbers, and later cursor calls made with FieldNo still
// reach the right column.
void AddFieldDesc(platform::TFieldDefs& defs, const TFieldDescriptor& field, bool required,
                  int fieldNo) {
    const TPlatformType type = PlatformFieldType(field);
    if (type.Type == platform::ftUnknown) return;
    platform::TFieldDef& def =
        defs.Add(UniqueFieldName(defs, field.Name.Str()), type.Type, type.Size, required);
    def.SetPrecision(type.Precision);
    def.SetFieldNo(fieldNo);
    def.SetInternalCalcField(false);
}

// The descriptor of the cursor's field number without a copy; 9985 when there is none.
const TFieldDescriptor& DescriptorOf(const TDataCursor& cursor, int fieldNo) {
    // RaiseError has to leave by an exception, as the pointer is dereferenced right after. The
    // reference returned points at the descriptor the cursor supplied, so it must not be kept
    // beyond the cursor.
    const TFieldDescriptor* field = cursor.FieldDescriptorAt(fieldNo);
    if (field == nullptr) cursor.RaiseError(QUARNE_OUTOFRANGE, {}, {}, std::to_string(fieldNo));
    return *field;
}

// Calculated and lookup fields are left out: they have no column in the cursor, hence no
// descriptor to ask for.
bool IsDataKind(const TField& field) {
    return field.FieldKind() == platform::fkData || field.FieldKind() == platform::fkInternalCalc;
}

// ---- native and stored forms ----
//
// They agree for every type but two. BCD: the framework holds a currency amount (int64
// ten-thousandths), the engine its 34-byte BCD record with the field's scale. Variable
// bytes: the framework puts a 16-bit length before the bytes; the engine keeps the declared
// number of bytes and no length, so a value reads back at the field's full size.

void StoredToNative(const TField& field, const TFieldDescriptor& descriptor,
                    const uint8_t* stored, void* native) {
    const auto size = static_cast<size_t>(field.DataSize());
    auto* out = static_cast<uint8_t*>(native);
    // The whole native value is cleared first, so the bytes behind a shorter stored value are
    // zeros and not leftovers of the caller's buffer.
    std::memset(out, 0, size);
    switch (field.DataType()) {
        case platform::ftBCD: {
            TCurrency amount = 0;
            if (!TryBcdToCurrency(stored, amount))
                platform::DatabaseErrorFmt(platform::SFieldValueError, {field.DisplayName()});
            std::memcpy(out, &amount, std::min(size, sizeof amount));
            return;
        }
        case platform::ftVarBytes: {
            if (size < 2) return;
            // The length written is the column's full size, limited by the room behind the 2-byte
            // prefix. With a physical size of 10 and a native size of 12 it is min(10, 10) = 10,
            // even if only 4 bytes were once stored.
            const auto length = static_cast<uint16_t>(
                std::min<size_t>(descriptor.PhysicalSize, size - 2));
            std::memcpy(out, &length, 2);
            std::memcpy(out + 2, stored, length);
            return;
        }
        default:
            std::memcpy(out, stored, std::min<size_t>(size, descriptor.PhysicalSize));
    }
}

void NativeToStored(const TField& field, const TFieldDescriptor& descriptor, const void* native,
                    TStoredValue& stored) {
    const auto size = static_cast<size_t>(field.DataSize());
    const auto* in = static_cast<const uint8_t*>(native);
    // Clearing the stored form first gives short values a zero tail, so equal values make equal
    // record bytes.
    stored.fill(0);
    switch (field.DataType()) {
        case platform::ftBCD: {
            TCurrency amount = 0;
            std::memcpy(&amount, in, std::min(size, sizeof amount));
            // The amount counts ten-thousandths, so 12.5 arrives here as 125000. An amount that
            // cannot be turned into the field's scale raises an error naming the field, before the
            // record has been touched.
            if (!CurrencyToBcd(descriptor.Scale, amount, stored.data()))
                platform::DatabaseErrorFmt(platform::SFieldValueError, {field.DisplayName()});
            return;
        }
        case platform::ftVarBytes: {
            if (size < 2) return;
            uint16_t length = 0;
            std::memcpy(&length, in, 2);
            // The length prefix comes from the caller and is limited twice: by the bytes really
            // present behind it and by the column's size. With a native size of 12 and a physical
            // size of 10, a prefix of 15 keeps 10 bytes; a prefix of 4 keeps 4, and the other 6
            // stay zero.
            const size_t kept =
                std::min({static_cast<size_t>(length), size - 2,
                          static_cast<size_t>(descriptor.PhysicalSize)});
            std::memcpy(stored.data(), in + 2, kept);
            return;
        }
        default:
            std::memcpy(stored.data(), in, std::min<size_t>(size, descriptor.PhysicalSize));
    }
}

// The value of the i-th of count key fields: a single field takes the value itself (or an
// array's first element), several take the array's elements in order.
const TVariant& KeyValue(const TVariant& values, size_t count, size_t i) {
    // For one key field both 5 and an array holding 5 give the value 5. With two fields the values
    // must come as an array, whose elements 0 and 1 go to the first and second field.
    if (count == 1 && !values.IsArray()) return values;
    return values.Element(static_cast<int>(i));
}

// ---- writing values, opening BLOBs ----

// A data field's new value (null for a null buffer) into the record image.
void StoreFieldValue(TDataCursor& cursor, const TField& field, uint8_t* record,
                     const void* buffer) {
    // The null case comes before the BLOB test, so a BLOB field can be set to null here although
    // its contents cannot be written this way.
    if (buffer == nullptr) {
        cursor.SetFieldData(field.FieldNo(), record, false, false, nullptr);
        return;
    }
    // A BLOB's value moves through its stream; the buffer holds nothing of it.
    if (platform::IsBlobType(field.DataType())) return;
    TStoredValue stored;
    NativeToStored(field, DescriptorOf(cursor, field.FieldNo()), buffer, stored);
    cursor.SetFieldData(field.FieldNo(), record, false, false, stored.data());
}

// Opens the field's BLOB for reading and gives its size. A record that another program
// changed under the buffer (8708) is tried once more after the cursor has caught up with
// the table; every failure is raised, so a BLOB never reads as empty by mistake.
uint32_t OpenBlobForReading(TDataCursor& cursor, uint16_t fieldNo, uint8_t* record,
                            const std::string& name) {
    // The changed-record code can arrive as an exception or as a return value, so both are folded
    // into one variable before the retry. There is one retry only: a second failure is thrown by
    // the cursor or raised by CheckFieldResult. After a successful return the BLOB is open, and
    // the caller has to free it.
    uint32_t size = 0;
    auto open = [&] { return cursor.OpenBlob(fieldNo, record, false, size, false, false, 1); };
    uint16_t code = QUARNE_NONE;
    try {
        code = open();
    } catch (const std::exception& error) {
        if (GetEngineErrorCode(error) != QUARNE_KEYORRECDELETED) throw;
        code = QUARNE_KEYORRECDELETED;
    }
    if (code == QUARNE_KEYORRECDELETED) {
        cursor.Refresh();
        code = open();
    }
    if (code != QUARNE_NONE) cursor.CheckFieldResult(static_cast<int16_t>(code), name);
    return size;
}

// States that only read, such as browse, old values and block read, fall to the default.
// dsCalcFields counts as writable for the sake of calculated fields; SetFieldData itself turns
// data fields away in that state.
bool IsWriteState(TDataSetState state) {
    switch (state) {
        case platform::dsEdit: case platform::dsInsert: case platform::dsSetKey:
        case platform::dsCalcFields: case platform::dsFilter: case platform::dsNewValue:
        case platform::dsInternalCalc:
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- field definitions, origins and labels ----

void TQUARNEDataSet::InternalInitFieldDefs() {
    // The cursor must be open by now, since it is dereferenced without a test.
    InitFieldDefsFrom(*FCursor);
}

// The cursor is a parameter, so the definitions can be taken from one that is not the dataset's
// own. Engine field numbers start at 1 and a hidden column still uses one: if column 2 of three is
// hidden, the definitions carry the numbers 1 and 3.
void TQUARNEDataSet::InitFieldDefsFrom(const TDataCursor& cursor) {
    platform::TFieldDefs& defs = FieldDefs();
    defs.Clear();
    const int count = cursor.GetCursorFieldCount();
    for (int fieldNo = 1; fieldNo <= count; ++fieldNo) {
        const TFieldDescriptor& field = DescriptorOf(cursor, fieldNo);
        // Hidden columns of result tables carry what the query needs, not what it shows.
        if (field.Hidden != 0) continue;
        AddFieldDesc(defs, field, field.Required != 0, fieldNo);
    }
}

void TQUARNEDataSet::SetFieldOrigins() {
    if (FCursor == nullptr) return;
    for (TField* field : Fields()) {
        // Fields without an engine number are skipped because DescriptorOf would raise for them.
        if (!IsDataKind(*field) || field->FieldNo() < 1) continue;
        field->SetOrigin(DescriptorOf(*FCursor, field->FieldNo()).QualifiedName.Str());
    }
}

void TQUARNEDataSet::SetDisplayLabels() {
    if (FCursor == nullptr || !FAutoDisplayLabels) return;
    for (TField* field : Fields()) {
        if (!IsDataKind(*field) || field->FieldNo() < 1) continue;
        const TFieldDescriptor& descriptor = DescriptorOf(*FCursor, field->FieldNo());
        // A column without a description leaves the field's present label alone.
        if (!descriptor.Description.Empty()) field->SetDisplayLabel(descriptor.Description.Str());
    }
}

void TQUARNEDataSet::SetAutoDisplayLabels(bool value) {
    if (FAutoDisplayLabels == value) return;
    FAutoDisplayLabels = value;
    // Turning them off keeps the labels given.
    if (value) SetDisplayLabels();
}

// ---- the buffer of the present state ----

uint8_t* TQUARNEDataSet::GetActiveRecordBuffer() const {
    // The state alone decides which record a field talks to. That is why a temporary state is
    // enough to point the same field objects at a key buffer, a filter record or the calculation
    // buffer. Null means there is no record: GetFieldDataByNumber reports it as a null value,
    // while SetFieldData refuses to write a data field.
    switch (State()) {
        case platform::dsBrowse:
            return IsEmpty() ? nullptr : ActiveBuffer();
        case platform::dsEdit:
        case platform::dsInsert:
        case platform::dsNewValue:
            return ActiveBuffer();
        case platform::dsSetKey: {
            // The pointer skips the header, so what the caller gets is an ordinary record image
            // and the cursor's field access works on it unchanged. FKeyBuffer tells which of the
            // key buffers is being edited.
            const std::vector<uint8_t>& key = FKeyBuffers[FKeyBuffer];
            return key.empty() ? nullptr : const_cast<uint8_t*>(key.data()) + KeyHeaderSize;
        }
        case platform::dsCalcFields:
            return CalcBuffer();
        case platform::dsFilter:
            return FFilterBuffer;
        case platform::dsOldValue:
            return FOldValues.empty() ? nullptr : const_cast<uint8_t*>(FOldValues.data());
        case platform::dsBlockRead:
            if (FBlock.Buffer.empty() || FBlock.Position < 0 || FBlock.Position >= FBlock.Capacity)
                return nullptr;
            // Block records lie RecordSize apart: with records of 100 bytes, position 3 starts at
            // byte 300. Calculated values are not looked for here; GetFieldData takes them from
            // TempBuffer in this state.
            return const_cast<uint8_t*>(FBlock.Buffer.data()) +
                   static_cast<size_t>(FBlock.Position) * FLayout.RecordSize;
        default:
            return nullptr;
    }
}

void TQUARNEDataSet::ClearCalcFields(TRecordBuffer buffer) {
    // Only the calculated part of the buffer is cleared; the record image and the rest stay as
    // they are.
    std::memset(CalcPart(buffer), 0, static_cast<size_t>(CalcFieldsSize()));
}

// ---- field values ----

bool TQUARNEDataSet::GetFieldData(const TField& field, void* buffer) const {
    // A positive number means a column of the cursor. The other fields are served only if they are
    // calculated or lookup fields, whose values live in the buffer's calculated part.
    if (field.FieldNo() > 0) return GetFieldDataByNumber(field, buffer);
    if (field.FieldKind() != platform::fkCalculated && field.FieldKind() != platform::fkLookup)
        return false;
    const TDataSetState state = State();
    uint8_t* record = state == platform::dsBlockRead ? TempBuffer() : GetActiveRecordBuffer();
    switch (state) {
        case platform::dsBrowse: case platform::dsEdit: case platform::dsInsert:
        case platform::dsCalcFields: case platform::dsBlockRead:
            return record != nullptr && ReadCalcSlot(CalcPart(record), field, buffer);
        default:
            return record != nullptr;
    }
}

// The result says whether there is a value; false covers a null field, a missing record and a
// missing cursor alike, and the caller's buffer is then left untouched. A null buffer asks only
// whether the field is null, and no conversion takes place.
bool TQUARNEDataSet::GetFieldDataByNumber(const TField& field, void* buffer) const {
    const uint8_t* record = GetActiveRecordBuffer();
    if (record == nullptr || FCursor == nullptr) return false;
    bool isNull = true;
    TStoredValue stored{};
    FCursor->GetFieldData(field.FieldNo(), record, isNull, buffer != nullptr ? stored.data() : nullptr);
    if (isNull) return false;
    if (buffer != nullptr)
        StoredToNative(field, DescriptorOf(*FCursor, field.FieldNo()), stored.data(), buffer);
    return true;
}

// The checks run from the state to the field and then to the record, and nothing is stored until
// they have passed. The stored form goes into the buffer chosen by GetActiveRecordBuffer, so the
// same call serves record edits, key edits and search values.
void TQUARNEDataSet::SetFieldData(TField& field, const void* buffer) {
    const TDataSetState state = State();
    if (!IsWriteState(state)) platform::DatabaseError(SNotEditing);
    // A key may be filled only through fields of the current index. When no index fields are known
    // (FieldCount is 0), this test lets data fields through, but calculated ones are still
    // refused.
    if (state == platform::dsSetKey &&
        (field.FieldNo() < 1 || (FIndex.FieldCount > 0 && !GetIsIndexField(field))))
        platform::DatabaseErrorFmt(SNotIndexField, {field.DisplayName()});
    uint8_t* record = GetActiveRecordBuffer();
    if (field.FieldNo() < 1) {
        if (record != nullptr) WriteCalcSlot(CalcPart(record), field, buffer);
    } else {
        // While calculated fields are being worked out, only they may be written; a data field
        // would change the record being read.
        if (state == platform::dsCalcFields) platform::DatabaseError(SNotEditing);
        // Read-only protects the table's record. In the key and filter states the value goes into
        // a search key, so a read-only column can still be searched on.
        if (field.ReadOnly() && state != platform::dsSetKey && state != platform::dsFilter)
            platform::DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
        if (record == nullptr) platform::DatabaseError(SNotEditing);
        // Validation comes before the store, so a value refused by an exception leaves the record
        // as it was.
        field.Validate(buffer);
        if (field.FieldKind() != platform::fkInternalCalc)
            StoreFieldValue(*FCursor, field, record, buffer);
        // The framework's CheckBrowseMode leaves the key state without a post: a key is
        // modified from its first value on, and only a cancel takes that back.
        if (state == platform::dsSetKey) KeyBuffer(FKeyBuffer)[KeyModifiedOffset] = 1;
    }
    // Writes in these states are internal. Locating fills fields in dsFilter, for example, and
    // announcing that would make listeners react to a search value as if the record had changed.
    if (state != platform::dsCalcFields && state != platform::dsFilter &&
        state != platform::dsNewValue)
        DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(&field));
}

void TQUARNEDataSet::SetStateFieldValue(TDataSetState state, TField& field,
                                        const TVariant& value) {
    // Old values are a snapshot of the record before the edit, so they can be read through the
    // fields but not assigned.
    if (state == platform::dsOldValue)
        platform::DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()});
    platform::TDataSet::SetStateFieldValue(state, field, value);
}

// ---- BLOBs ----

int32_t TQUARNEDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data) {
    // The count returned is the length of the value, not data.size(), which may be larger. No
    // record or no cursor gives 0, the same as an empty BLOB, while failures are raised.
    uint8_t* record = GetActiveRecordBuffer();
    if (record == nullptr || FCursor == nullptr) return 0;
    TDataCursor& cursor = *FCursor;
    const auto number = static_cast<uint16_t>(fieldNo);
    const std::string name = DescriptorOf(cursor, fieldNo).Name.Str();
    const uint32_t size = OpenBlobForReading(cursor, number, record, name);
    uint32_t bytesRead = 0;
    uint16_t code = QUARNE_NONE;
    try {
        if (size > 0) {
            // The buffer only grows, with a quarter to spare, so a caller that reuses it for many
            // records seldom reallocates. A BLOB of 1000 bytes makes a smaller buffer 1250 bytes
            // long.
            if (data.size() < size) data.resize(size + size / 4);
            code = cursor.GetBlob(number, record, false, bytesRead, size, data.data(), 0);
        }
    } catch (...) {
        cursor.FreeBlob(number, record, false, false);
        throw;
    }
    // The BLOB is freed before the read's code is examined, since CheckFieldResult may throw and
    // would leave it open.
    cursor.FreeBlob(number, record, false, false);
    if (code != QUARNE_NONE) cursor.CheckFieldResult(static_cast<int16_t>(code), name);
    return static_cast<int32_t>(bytesRead);
}

void TQUARNEDataSet::CloseBlob(TField& field) {
    uint8_t* record = GetActiveRecordBuffer();
    if (record == nullptr || FCursor == nullptr || field.FieldNo() < 1) return;
    // A BLOB that is not open has nothing to free: the answer says so and is not an error.
    FCursor->FreeBlob(static_cast<uint16_t>(field.FieldNo()), record, false, false);
}

// ---- the current index ----

uint16_t TQUARNEDataSet::GetIndexInfo() {
    // The description is emptied first, so a result cursor or natural order leaves a field count
    // of 0. IndexMatchesFields then rejects a non-empty field list, and GetIndexField raises for
    // whatever position is asked.
    FIndex = TIndexInfo{};
    if (FCursor == nullptr || FCursor->IsResultCursor() || FCursor->IsNaturalOrder())
        return 0;
    const TIndexDescriptor index = FCursor->GetIndexDescriptor(FCursor->GetIndexSlotNumber());
    FIndex.KeySize = index.KeySize;
    FIndex.CaseInsensitive = index.CaseInsensitive != 0;
    // The count is limited to the size of FIndex.FieldNumbers, so the copy below cannot run past
    // the array.
    FIndex.FieldCount = std::min<uint16_t>(index.FieldCount, MaxIndexFields);
    std::copy_n(index.FieldNumbers.begin(), FIndex.FieldCount, FIndex.FieldNumbers.begin());
    return FIndex.KeySize;
}

// The range goes first because its keys belong to the old index, and the cursor is then put on the
// active record before the order changes. The index description is read last, once the buffers fit
// the new bookmarks.
void TQUARNEDataSet::SwitchToIndex(const std::string& indexName) {
    ResetCursorRange();
    UpdateCursorPos();
    FCursor->SetIndexName(indexName.substr(0, MaxNameLength));
    // The old index's description is emptied at once, so nothing matches fields against it while
    // the buffers are being rebuilt.
    FIndex.KeySize = 0;
    FIndex.CaseInsensitive = false;
    FIndex.FieldCount = 0;
    try {
        // Another index has other bookmarks (its keys): every buffer is made anew.
        SetBookmarkSize(FCursor->GetBookmarkSize());
        ComputeLayout();
        RebuildBuffers();
        FOldValues.assign(FLayout.BufferSize, 0);
    } catch (...) {
        // Buffers and cursor may no longer fit each other after a failure here, so the dataset is
        // closed instead of going on with either index.
        SetState(platform::dsInactive);
        CloseCursor();
        throw;
    }
    GetIndexInfo();
}

// Only the first FieldCount entries of the array belong to the index; the search stops there so
// that leftover zeros or numbers are not taken for fields.
bool TQUARNEDataSet::GetIsIndexField(const TField& field) const {
    if (field.FieldNo() < 1) return false;
    const auto begin = FIndex.FieldNumbers.begin();
    return std::find(begin, begin + FIndex.FieldCount, field.FieldNo()) != begin + FIndex.FieldCount;
}

// The argument is a position within the index, starting at 0. The index can contain a column for
// which the dataset has no field object; the name for that error is then taken from the field
// definitions.
TField* TQUARNEDataSet::GetIndexField(int index) const {
    if (index < 0 || index >= FIndex.FieldCount) platform::DatabaseError(SFieldIndexError);
    const int fieldNo = FIndex.FieldNumbers[static_cast<size_t>(index)];
    for (TField* field : Fields())
        if (field->FieldNo() == fieldNo) return field;
    std::string name;
    const platform::TFieldDefs& defs = FieldDefs();
    for (int i = 0; i < defs.Count(); ++i)
        if (defs.Items(i).FieldNo() == fieldNo) name = defs.Items(i).Name();
    platform::DatabaseErrorFmt(SIndexFieldMissing, {name});
}

// Where the value lands depends on the state; SetLinkRange calls this in dsSetKey, so the value
// goes into the key buffer.
void TQUARNEDataSet::SetIndexField(int index, TField& source) {
    GetIndexField(index)->SetAsVariant(source.GetAsVariant());
}

// The fields must be the leading fields of the index, in its order. On an index over fields 1, 2,
// 3 the lists {1} and {1, 2} match, but {2} and {2, 1} do not. Case sensitivity has to agree only
// if a string field takes part. An empty list would match, so LocateRecord turns it away
// beforehand.
bool TQUARNEDataSet::IndexMatchesFields(const std::vector<TField*>& fields,
                                        bool caseInsensitive) const {
    for (const TField* field : fields)
        if ((field->DataType() == platform::ftString ||
             field->DataType() == platform::ftFixedChar) &&
            caseInsensitive != FIndex.CaseInsensitive)
            return false;
    if (fields.size() > FIndex.FieldCount) return false;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i]->FieldNo() != FIndex.FieldNumbers[i]) return false;
    return true;
}

// ---- key buffers ----

void TQUARNEDataSet::AllocKeyBuffers() {
    // The layout must have been computed and the cursor opened before this. If one buffer fails,
    // all are released, so there is never a partly allocated set.
    try {
        for (size_t i = 0; i < FKeyBuffers.size(); ++i) {
            FKeyBuffers[i].assign(KeyHeaderSize + FLayout.RecordSize, 0);
            InitKeyBuffer(static_cast<TKeyIndex>(i));
        }
    } catch (...) {
        FreeKeyBuffers();
        throw;
    }
    FKeyBuffer = kiLookup;
}

void TQUARNEDataSet::FreeKeyBuffers() {
    // Swapping with an empty vector gives the memory back, which clear() need not do. An empty
    // buffer is also the sign for "no key buffers" that GetActiveRecordBuffer, KeyFieldCount and
    // ResetCursorRange test for.
    for (std::vector<uint8_t>& buffer : FKeyBuffers) std::vector<uint8_t>().swap(buffer);
    FKeyBuffer = kiLookup;
}

// This leaves an unmodified key with a field count of 0 and a record cleared by the cursor. As a
// range end such a key means no limit on that side.
void TQUARNEDataSet::InitKeyBuffer(TKeyIndex index) {
    uint8_t* key = KeyBuffer(index);
    std::memset(key, 0, KeyHeaderSize);
    FCursor->ClearRecordBuffer(key + KeyHeaderSize);
}

void TQUARNEDataSet::PostKeyBuffer(bool commit) {
    // The event goes out while the key state still stands, so a value that a listener writes in
    // answer still lands in the key buffer before it is kept or rolled back. Without commit, the
    // copy from kiSave brings back the header too, so the modified flag and field count return
    // with the values.
    DataEvent(platform::deCheckBrowseMode);
    uint8_t* key = KeyBuffer(FKeyBuffer);
    // A key edited again stays modified when nothing was changed this time.
    if (commit)
        key[KeyModifiedOffset] = (key[KeyModifiedOffset] != 0 || Modified()) ? 1 : 0;
    else
        std::memcpy(key, KeyBuffer(kiSave), KeyHeaderSize + FLayout.RecordSize);
    SetState(platform::dsBrowse);
    DataEvent(platform::deDataSetChange);
}

void TQUARNEDataSet::Post() {
    // The inherited call comes first; a key has no table record to post, so what remains is to
    // settle the key buffer and go back to browsing.
    platform::TDataSet::Post();
    if (State() == platform::dsSetKey) PostKeyBuffer(true);
}

void TQUARNEDataSet::Cancel() {
    platform::TDataSet::Cancel();
    if (State() == platform::dsSetKey) PostKeyBuffer(false);
}

// ---- ranges ----

bool TQUARNEDataSet::SetCursorRange() {
    // The result tells whether the cursor's range really changed, and ApplyRange moves to the
    // first record only then. The comparison covers the header as well, so a changed field count
    // alone makes a new range.
    const size_t size = KeyHeaderSize + FLayout.RecordSize;
    const uint8_t* start = KeyBuffer(kiRangeStart);
    const uint8_t* end = KeyBuffer(kiRangeEnd);
    if (std::memcmp(start, KeyBuffer(kiCurRangeStart), size) == 0 &&
        std::memcmp(end, KeyBuffer(kiCurRangeEnd), size) == 0)
        return false;
    std::array<uint8_t, MaxIndexKeySize> startKey{};
    std::array<uint8_t, MaxIndexKeySize> endKey{};
    const uint8_t* low = nullptr;
    const uint8_t* high = nullptr;
    // A side that was never given a value keeps its pointer null and so is passed on as open. With
    // only a start key set, the range has a lower limit and no upper one.
    if (start[KeyModifiedOffset] != 0) {
        FCursor->BuildKey(start + KeyHeaderSize, startKey.data(), start + KeyHeaderSize);
        low = startKey.data();
    }
    if (end[KeyModifiedOffset] != 0) {
        FCursor->BuildKey(end + KeyHeaderSize, endKey.data(), end + KeyHeaderSize);
        high = endKey.data();
    }
    FCursor->SetRange(true, low, LoadI32LE(start + KeyFieldCountOffset), high,
                      LoadI32LE(end + KeyFieldCountOffset));
    // The wanted range is noted as current only after the cursor has taken it. If SetRange throws,
    // the two still differ and the next call tries again.
    std::memcpy(KeyBuffer(kiCurRangeStart), start, size);
    std::memcpy(KeyBuffer(kiCurRangeEnd), end, size);
    DestroyLookupCursor();
    return true;
}

// The modified flags of the current range tell whether one is in force; without one the answer is
// false and CancelRange leaves the position alone. The wanted range in kiRangeStart and kiRangeEnd
// is kept, so a later ApplyRange sees a difference and sets the same range again.
bool TQUARNEDataSet::ResetCursorRange() {
    if (FCursor == nullptr || FKeyBuffers[kiCurRangeStart].empty()) return false;
    if (KeyBuffer(kiCurRangeStart)[KeyModifiedOffset] == 0 &&
        KeyBuffer(kiCurRangeEnd)[KeyModifiedOffset] == 0)
        return false;
    FCursor->ResetRange();
    InitKeyBuffer(kiCurRangeStart);
    InitKeyBuffer(kiCurRangeEnd);
    DestroyLookupCursor();
    return true;
}

// This only prepares the wanted range; SetCursorRange has to put it into force. The master values
// pass through the index fields in the key state, which converts them and stores them in the range
// start buffer. There may not be more master fields than index fields, or GetIndexField raises.
void TQUARNEDataSet::SetLinkRange(const std::vector<TField*>& masterFields) {
    const TDataSetState saved = SetTempState(platform::dsSetKey);
    {
        const platform::TScopeExit restore([&] { RestoreState(saved); });
        FKeyBuffer = kiRangeStart;
        InitKeyBuffer(kiRangeStart);
        uint8_t* key = KeyBuffer(kiRangeStart);
        key[KeyModifiedOffset] = 1;
        for (size_t i = 0; i < masterFields.size(); ++i)
            SetIndexField(static_cast<int>(i), *masterFields[i]);
        // The count limits the comparison to the linked fields: two master fields on an index of
        // three give 2, and the third index field is left free.
        StoreI32LE(key + KeyFieldCountOffset, static_cast<int32_t>(masterFields.size()));
    }
    // Start and end are the same key, so the range holds just the records whose leading index
    // fields equal the master's values.
    std::memcpy(KeyBuffer(kiRangeEnd), KeyBuffer(kiRangeStart),
                KeyHeaderSize + FLayout.RecordSize);
}

// ---- key editing and key searches ----

void TQUARNEDataSet::StartKeyEdit(TKeyIndex index, bool clear) {
    CheckBrowseMode();
    FKeyBuffer = index;
    const size_t size = KeyHeaderSize + FLayout.RecordSize;
    // The buffer is saved before it is cleared, so that cancelling brings back the former key and
    // not an empty one. There is a single save buffer, which serves one key edit at a time.
    std::memcpy(KeyBuffer(kiSave), KeyBuffer(index), size);
    if (clear) {
        InitKeyBuffer(index);
        // A new key searches on all the index's fields until told fewer.
        StoreI32LE(KeyBuffer(index) + KeyFieldCountOffset, FIndex.FieldCount);
    }
    SetState(platform::dsSetKey);
    DataEvent(platform::deDataSetChange);
}

// Values are assigned to the index fields in index order, and there may be fewer than the index
// has. One value too many makes GetIndexField raise; the former key is then restored and the
// dataset is back in browse state before the error goes on.
void TQUARNEDataSet::SetKeyFields(TKeyIndex index, const std::vector<TVariant>& values) {
    StartKeyEdit(index, true);
    try {
        for (size_t i = 0; i < values.size(); ++i)
            GetIndexField(static_cast<int>(i))->SetAsVariant(values[i]);
        // This replaces the full count set by StartKeyEdit: a single value on an index of three
        // fields lowers it from 3 to 1, so the other two fields do not take part.
        StoreI32LE(KeyBuffer(index) + KeyFieldCountOffset, static_cast<int32_t>(values.size()));
    } catch (...) {
        PostKeyBuffer(false);
        throw;
    }
    PostKeyBuffer(true);
}

// A key still being edited is posted first, so the search uses what has been entered so far. The
// key is always the one in kiLookup; range keys are not looked at.
bool TQUARNEDataSet::SearchKey(bool nearest) {
    if (State() == platform::dsSetKey) Post();
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    const uint8_t* key = KeyBuffer(kiLookup);
    int count = LoadI32LE(key + KeyFieldCountOffset);
    // A count of 0 stands for the whole index, as in a key buffer that was never edited with
    // clearing or was given an empty value list.
    if (count == 0) count = FIndex.FieldCount;
    const bool found = FCursor->Find(false, key + KeyHeaderSize, count, nearest, 0, nullptr);
    // A failed exact search returns before Resync, so the records in the buffers stay the ones
    // shown before. CursorPosChanged has already noted that the cursor itself may have moved.
    if (!found && !nearest) return false;
    // A nearest search may end on a record other than the one asked for, so rmExact is used only
    // after an exact hit.
    Resync(nearest ? platform::rmCenter : platform::rmExact | platform::rmCenter);
    DoAfterScroll();
    return found;
}

void TQUARNEDataSet::SetKey() { StartKeyEdit(kiLookup, true); }
void TQUARNEDataSet::EditKey() { StartKeyEdit(kiLookup, false); }
bool TQUARNEDataSet::GotoKey() { return SearchKey(false); }
void TQUARNEDataSet::GotoNearest() { SearchKey(true); }

bool TQUARNEDataSet::FindKey(const std::vector<TVariant>& values) {
    SetKeyFields(kiLookup, values);
    return GotoKey();
}

void TQUARNEDataSet::FindNearest(const std::vector<TVariant>& values) {
    SetKeyFields(kiLookup, values);
    GotoNearest();
}

int TQUARNEDataSet::KeyFieldCount() const {
    const std::vector<uint8_t>& key = FKeyBuffers[FKeyBuffer];
    return key.empty() ? 0 : LoadI32LE(key.data() + KeyFieldCountOffset);
}

// The count belongs to the key being edited, so it can be set only during SetKey, EditKey or the
// range edits, and cancelling the edit takes it back.
void TQUARNEDataSet::SetKeyFieldCount(int count) {
    if (State() != platform::dsSetKey) platform::DatabaseError(SNotEditing);
    StoreI32LE(KeyBuffer(FKeyBuffer) + KeyFieldCountOffset, count);
}

void TQUARNEDataSet::SetRangeStart() { StartKeyEdit(kiRangeStart, true); }
void TQUARNEDataSet::SetRangeEnd() { StartKeyEdit(kiRangeEnd, true); }
void TQUARNEDataSet::EditRangeStart() { StartKeyEdit(kiRangeStart, false); }
void TQUARNEDataSet::EditRangeEnd() { StartKeyEdit(kiRangeEnd, false); }

// Applying the same range twice leaves the current record where it is, since SetCursorRange then
// reports no change.
void TQUARNEDataSet::ApplyRange() {
    CheckBrowseMode();
    if (SetCursorRange()) First();
}

void TQUARNEDataSet::CancelRange() {
    CheckBrowseMode();
    if (ResetCursorRange()) First();
}

// Both keys are complete and posted before the range is applied, so the cursor is never given a
// new start with an old end. Start {10} and end {20} on an index of several fields limit only its
// first field.
void TQUARNEDataSet::SetRange(const std::vector<TVariant>& startValues,
                              const std::vector<TVariant>& endValues) {
    SetKeyFields(kiRangeStart, startValues);
    SetKeyFields(kiRangeEnd, endValues);
    ApplyRange();
}

// ---- searching ----

bool TQUARNEDataSet::FindRecord(bool restart, bool forward) {
    CheckBrowseMode();
    DoBeforeScroll();
    bool found = false;
    // The cursor is put on the active record before the filters are switched on, so a search
    // without restart goes on from the record the user sees.
    UpdateCursorPos();
    CursorPosChanged();
    // Without Filtered the filters take part in the search only, whatever happens.
    const bool temporary = !Filtered();
    if (temporary) ActivateFilters();
    int16_t code = 0;
    try {
        if (forward) {
            // The begin lies before the first record, so the step that follows reaches the first
            // accepted one; SetToEnd does the same for a backward search.
            if (restart) FCursor->SetToBegin();
            code = FCursor->GetNextRecord(nullptr);
        } else {
            if (restart) FCursor->SetToEnd();
            code = FCursor->GetPriorRecord(nullptr);
        }
    } catch (...) {
        if (temporary) {
            try {
                DeactivateFilters();
            } catch (...) {
                // The search's own error is the one to report.
            }
        }
        throw;
    }
    // The filters go off before Resync, so the buffers are filled around the found record from the
    // unfiltered view.
    if (temporary) DeactivateFilters();
    if (code == QUARNE_NONE) {
        Resync(platform::rmExact | platform::rmCenter);
        found = true;
    }
    SetFound(found);
    if (found) DoAfterScroll();
    return found;
}

bool TQUARNEDataSet::Locate(const std::string& keyFields, const TVariant& keyValues,
                            TLocateOptions options) {
    // The search may use another cursor, but with sync set the dataset's own cursor stands on the
    // record afterwards, and Resync fills the buffers from there. If nothing is found, the buffers
    // are not touched.
    DoBeforeScroll();
    const bool found = LocateRecord(keyFields, keyValues, options, true);
    if (found) {
        Resync(platform::rmExact | platform::rmCenter);
        DoAfterScroll();
    }
    return found;
}

TVariant TQUARNEDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                                const std::string& resultFields) {
    TVariant result = TVariant::Null();
    // No sync and no Resync: the search leaves the found record in TempBuffer, and the result
    // fields are read from there. The dataset's current record therefore stays the same. A miss
    // gives Null.
    if (!LocateRecord(keyFields, keyValues, TLocateOptions(), false)) return result;
    const TDataSetState saved = SetTempState(platform::dsCalcFields);
    const platform::TScopeExit restore([&] { RestoreState(saved); });
    // CalculateFields, not GetCalcFields: the result fields are read through CalcBuffer,
    // which only CalculateFields points at the temporary buffer when there is nothing to
    // calculate.
    CalculateFields(TempBuffer());
    result = FieldValues(resultFields);
    return result;
}

// There are three ways, tried in this order: the dataset's own index if it starts with the fields,
// a lookup cursor on another index, and a scan through a temporary filter. Each of them leaves the
// found record in TempBuffer, which Lookup relies on.
bool TQUARNEDataSet::LocateRecord(const std::string& keyFields, const TVariant& keyValues,
                                  TLocateOptions options, bool sync) {
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    if (fields.empty()) return false;
    const bool caseInsensitive = options.Contains(platform::loCaseInsensitive);
    TDataCursor* search = IndexMatchesFields(fields, caseInsensitive)
                              ? FCursor.get()
                              : GetLookupCursor(keyFields, caseInsensitive);
    if (search == nullptr) return LocateByFilter(fields, keyValues, options);
    const bool found = LocateOnIndex(*search, fields, keyValues, options);
    // Only a hit on the lookup cursor needs carrying over; the other two ways have already moved
    // the dataset's own cursor.
    if (sync && found && search != FCursor.get()) FCursor->CheckResult(FCursor->SetToCursor(*search));
    return found;
}

// While this object lives, field reads and writes go to the given buffer. The former state and
// buffer are kept, so such objects can be nested, as when a filter callback runs during a search
// that has pointed the fields at TempBuffer.
TQUARNEDataSet::TFilterState::TFilterState(TQUARNEDataSet& dataSet, uint8_t* buffer)
    : FDataSet(dataSet),
      FSavedState(dataSet.SetTempState(platform::dsFilter)),
      FSavedBuffer(dataSet.FFilterBuffer) {
    dataSet.FFilterBuffer = buffer;
}

// Restoring in the destructor covers exceptions too, so a value that cannot be converted does not
// leave the dataset in dsFilter.
TQUARNEDataSet::TFilterState::~TFilterState() {
    FDataSet.FFilterBuffer = FSavedBuffer;
    FDataSet.RestoreState(FSavedState);
}

// One buffer serves twice: the search values are written into it as a record image, and Find then
// gets it both as the key and as the place for the record found.
bool TQUARNEDataSet::LocateOnIndex(TDataCursor& cursor, const std::vector<TField*>& fields,
                                   const TVariant& keyValues, TLocateOptions options) {
    uint8_t* buffer = TempBuffer();
    const TFilterState filterState(*this, buffer);
    cursor.ClearRecordBuffer(buffer);
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->SetAsVariant(KeyValue(keyValues, fields.size(), i));
    int wholeFields = static_cast<int>(fields.size());
    uint8_t partialLength = 0;
    // The partial match applies to the last field only, and only if it is an ftString. For two
    // fields with "Sm" as the last value, one whole field and a partial length of 2 are passed.
    // The length must fit a byte, hence the limit of 255.
    if (options.Contains(platform::loPartialKey) && fields.back()->DataType() == platform::ftString) {
        --wholeFields;
        partialLength = static_cast<uint8_t>(std::min<size_t>(fields.back()->AsString().size(), 255));
    }
    return cursor.Find(false, buffer, wholeFields, partialLength > 0, partialLength, buffer);
}

// ---- filters ----

TFilter* TQUARNEDataSet::CreateExprFilter(const std::string& text,
                                          platform::TFilterOptions options) {
    // The filter is added to the cursor but not switched on; ActivateFilter does that, so a filter
    // can be prepared while Filtered is off.
    if (FCursor == nullptr) return nullptr;
    TDataCursor::TFilterRequest request;
    request.Text = text;
    request.OwnsTree = true;
    request.Estimate = true;
    request.UseKeyCounts = true;
    request.CaseInsensitive = options.Contains(platform::foCaseInsensitive);
    request.NoPartialCompare = options.Contains(platform::foNoPartialCompare);
    return FCursor->AddFilter(request);
}

TFilter* TQUARNEDataSet::CreateFuncFilter() {
    if (FCursor == nullptr) return nullptr;
    TDataCursor::TFilterRequest request;
    // The cursor hands this pointer back to the static callback, so the filter must be dropped
    // before the dataset goes away.
    request.DataSet = this;
    request.Callback = &TQUARNEDataSet::DataSetFilterRecordCallback;
    request.EvaluateAfterEarlier = true;
    request.Estimate = true;
    request.UseKeyCounts = true;
    return FCursor->AddFilter(request);
}

void TQUARNEDataSet::ActivateFilters() {
    if (FExprFilter != nullptr) FCursor->ActivateFilter(FExprFilter);
    if (FFuncFilter != nullptr) FCursor->ActivateFilter(FFuncFilter);
}

// The filters are switched off in the reverse order of ActivateFilters; a slot without a filter is
// skipped.
void TQUARNEDataSet::DeactivateFilters() {
    if (FFuncFilter != nullptr) FCursor->DeactivateFilter(FFuncFilter);
    if (FExprFilter != nullptr) FCursor->DeactivateFilter(FExprFilter);
}

void TQUARNEDataSet::ReplaceFilter(TFilter*& slot, TFilter* filter) {
    if (Filtered()) {
        CursorPosChanged();
        DestroyLookupCursor();
    }
    // The slot is emptied before the old filter is dropped and filled only afterwards, so an
    // exception from DropFilter cannot leave it pointing at a filter that is gone. The new filter
    // is switched on only when the dataset is filtered.
    TFilter* old = slot;
    slot = nullptr;
    if (old != nullptr) FCursor->DropFilter(old);
    slot = filter;
    if (Filtered() && filter != nullptr) FCursor->ActivateFilter(filter);
}

// On a closed dataset only the text and options are kept. On an open one the new filter is
// compiled before anything is replaced or stored, so after a syntax error the Filter property
// still agrees with the filter in use.
void TQUARNEDataSet::SetFilterData(const std::string& text, platform::TFilterOptions options) {
    if (Active()) {
        CheckBrowseMode();
        if (text != Filter() || !(options == FilterOptions())) {
            // A text that does not compile leaves the present filter in place.
            TFilter* filter = text.empty() ? nullptr : CreateExprFilter(text, options);
            ReplaceFilter(FExprFilter, filter);
        }
    }
    TDataSet::SetFilterText(text);
    TDataSet::SetFilterOptions(options);
    // The set of visible records may have changed, so the position goes back to the first one;
    // without Filtered it does not matter and the record stays.
    if (Active() && Filtered()) First();
}

void TQUARNEDataSet::SetFilterText(const std::string& value) {
    SetFilterData(value, FilterOptions());
}

void TQUARNEDataSet::SetFilterOptions(platform::TFilterOptions value) {
    SetFilterData(Filter(), value);
}

void TQUARNEDataSet::SetFiltered(bool value) {
    if (!Active()) {
        TDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (value != Filtered()) {
        DestroyLookupCursor();
        if (value)
            ActivateFilters();
        else
            DeactivateFilters();
        // The property changes only after the cursor's filters have been switched, so an error in
        // between leaves it at its old value.
        TDataSet::SetFiltered(value);
    }
    First();
}

void TQUARNEDataSet::SetOnFilterRecord(const platform::TFilterRecordEvent& value) {
    if (!Active()) {
        TDataSet::SetOnFilterRecord(value);
        return;
    }
    CheckBrowseMode();
    // The handler is stored before its filter is put in place, because the callback asks
    // OnFilterRecord for each record and may run as soon as the filter is active.
    TDataSet::SetOnFilterRecord(value);
    ReplaceFilter(FFuncFilter, value ? CreateFuncFilter() : nullptr);
    if (Filtered()) First();
}

bool TQUARNEDataSet::DataSetFilterRecordCallback(void* dataset, TFilterRecordSource& /*cursor*/,
                                                 const uint8_t* record, int32_t /*recordNo*/) {
    // The callback is static and gets its dataset through the pointer given in CreateFuncFilter.
    auto& self = *static_cast<TQUARNEDataSet*>(dataset);
    // The handler reads the record through the fields, which only read in dsFilter.
    const TFilterState filterState(self, const_cast<uint8_t*>(record));
    bool accept = true;
    if (self.OnFilterRecord()) {
        // An exception from the handler is shown here and does not travel through the engine's
        // search. The record is then judged by what accept held at that moment, which is true if
        // the handler had not set it.
        try {
            self.OnFilterRecord()(self, accept);
        } catch (const std::exception& error) {
            platform::ShowException(error);
        }
    }
    return accept;
}

// ---- locating through a filter ----

TExpToken* TQUARNEDataSet::BuildLocateFilter(const std::vector<TField*>& fields,
                                             const TVariant& keyValues, TLocateOptions options) {
    // Each field gives one "column = constant" node, joined from the left: fields A, B and C
    // become ((A AND B) AND C). The nodes belong to smart pointers until they are linked, so a
    // conversion error on a later field frees what was built. The list must not be empty, which
    // LocateRecord makes sure of.
    TTokenTreePtr tree;
    uint8_t* buffer = TempBuffer();
    for (size_t i = 0; i < fields.size(); ++i) {
        TField& field = *fields[i];
        const TVariant& value = KeyValue(keyValues, fields.size(), i);
        TTokenTreePtr column(NewToken());
        column->Kind = ExpNodeKind::Column;
        column->ColumnName = field.FieldName();
        column->Text = field.FieldName();
        TTokenTreePtr constant(NewToken());
        constant->Kind = ExpNodeKind::Constant;
        const TFieldDescriptor descriptor = FCursor->GetFieldDescriptor(field.FieldNo());
        const bool text = descriptor.FieldType == FieldType::String || descriptor.IsBlob();
        // A null search value becomes a null constant whatever the field's type, so no conversion
        // is tried on it.
        if (value.IsClear()) {
            constant->IsNull = 1;
            constant->Text = "NULL";
        } else if (text) {
            // The text as given: a search value is never cut to the field's size.
            std::string wanted = value.AsString();
            // A partial search for "Sm" compares with "Sm*"; text that already ends in "*" gets no
            // second one, and empty text stays empty.
            if (options.Contains(platform::loPartialKey) && !wanted.empty() && wanted.back() != '*')
                wanted += '*';
            constant->DataType = FieldType::String;
            constant->Text = wanted;
            // One byte more than the text is reserved for the closing zero: "Sm*" takes 4 bytes.
            constant->SetSize(static_cast<int32_t>(wanted.size()) + 1);
            if (!wanted.empty()) std::memcpy(constant->Value, wanted.data(), wanted.size());
            constant->IsNull = wanted.empty() ? 1 : 0;
        } else {
            // Other values in the field's stored form, as the field itself writes them.
            const TFilterState filterState(*this, buffer);
            // The temporary buffer is cleared for each field and serves as a scratch record: the
            // field writes its value into it in the usual way, and the cursor then reads it out in
            // stored form, ready to be compared with the column.
            FCursor->ClearRecordBuffer(buffer);
            field.SetAsVariant(value);
            constant->DataType = descriptor.FieldType;
            constant->SubType = descriptor.SubType;
            constant->Scale = descriptor.Scale;
            constant->SetSize(std::max<int32_t>(descriptor.PhysicalSize, 1));
            bool isNull = false;
            FCursor->GetFieldData(field.FieldNo(), buffer, isNull, constant->Value);
            constant->IsNull = isNull ? 1 : 0;
            constant->Text = value.AsString();
        }
        TTokenTreePtr equal(NewToken());
        equal->Kind = ExpNodeKind::Binary;
        equal->Code = ExpOpCode::Equal;
        equal->Text = "=";
        equal->DataType = FieldType::Boolean;
        // release() hands the children over to the node, which owns them from here on.
        equal->Left = column.release();
        equal->Right = constant.release();
        if (tree == nullptr) {
            tree = std::move(equal);
            continue;
        }
        TTokenTreePtr both(NewToken());
        both->Kind = ExpNodeKind::Binary;
        both->Code = ExpOpCode::And;
        both->Text = "AND";
        both->DataType = FieldType::Boolean;
        both->Left = tree.release();
        both->Right = equal.release();
        tree = std::move(both);
    }
    // A trailing "*" asks for a prefix compare here (loPartialKey adds one).
    return FCursor->CompileFilterTree(tree.get(), options.Contains(platform::loCaseInsensitive),
                                      false);
}

// The request takes over the compiled tree. Filters already active on the cursor are not switched
// off, so with Filtered set a record has to pass those as well.
bool TQUARNEDataSet::LocateByFilter(const std::vector<TField*>& fields, const TVariant& keyValues,
                                    TLocateOptions options) {
    TDataCursor::TFilterRequest request;
    request.Tree = BuildLocateFilter(fields, keyValues, options);
    request.OwnsTree = true;
    request.Estimate = true;
    request.UseKeyCounts = true;
    TFilter* filter = FCursor->AddFilter(request);
    int16_t code = 0;
    try {
        FCursor->ActivateFilter(filter);
        FCursor->SetToBegin();
        // The scan begins before the first record, so the first match in the current order is
        // found, and its image goes to TempBuffer for Lookup to read.
        code = FCursor->GetNextRecord(TempBuffer());
    } catch (...) {
        try {
            FCursor->DropFilter(filter);
        } catch (...) {
            // The search's own error is the one to report.
        }
        throw;
    }
    // The cursor stays on the record found, now in the unfiltered view.
    FCursor->DropFilter(filter);
    // The code is judged only after the filter is gone. Reaching the end is the ordinary "not
    // found"; another failure code is raised and not passed off as a miss.
    if (code == QUARNE_EOF) return false;
    FCursor->CheckResult(code);
    return true;
}

}  // namespace quarne
