// Record editing through the cursor: field values in record buffers, new records with their
// defaults, the required, minimum and maximum checks, auto-increment values, and the three
// posts (append, modify, delete) and the cancel of an edit, with the upkeep of every index,
// the record-identity index, the BLOBs, the full-text words (text_index_upkeep.h)
// and computed fields (evaluated in data_cursor_columns.cpp).
//
// A post runs under the table write lock and a record lock. It checks everything that can
// be checked before it changes anything (unique keys, BLOB handles), takes the record, then
// changes the keys, then saves the BLOBs, and writes the record image last. Each key change
// is noted in the cursor's journal (post_journal.h); when a later step fails, the noted
// changes are undone in reverse and the record taken is given back, so that a failed post
// leaves no index entry for a record that was not written. The three posts share one
// skeleton (RunPost) that holds the guards and runs each post's own steps in a fixed order.
#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/session/data_session.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/os_locale.h"
#include "engine/storage/text_formats.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/date_time.h"

namespace quarne {

namespace {

// The table write lock of one post, with the table's count of posts under way: taken at
// construction, given back by Release or, when the post fails, by the destructor (an error
// there gives way to the post's own).
//
// A post that fails after it began to change the table, on a table that writes each post
// back, is abandoned before the lock goes: the table drops what the post changed in its
// caches and cuts off what a write-back wrote of it, so the post is wholly absent, and the
// cursor finds its place again where it stood before the post.
class TPostWriteLock {
public:
    explicit TPostWriteLock(TDataCursor& cursor) : Cursor(cursor) {
        Cursor.GetBookmark(Bookmark.data());
        Cursor.GetTable()->BeginPost();
        try {
            Cursor.WriteLockTable();
        } catch (...) {
            Cursor.GetTable()->EndPost();
            throw;
        }
    }
    ~TPostWriteLock() {
        if (!Held) return;
        Cursor.GetTable()->EndPost();
        if (Changing) Abandon();
        try {
            Cursor.WriteUnlockTable();
        } catch (...) {
        }
    }
    TPostWriteLock(const TPostWriteLock&) = delete;
    TPostWriteLock& operator=(const TPostWriteLock&) = delete;
    // The post is about to change the table's caches.
    void BeginChanges() { Changing = true; }
    // The change reached the files: a later failure leaves it there.
    void ChangesWritten() { Changing = false; }
    void Release() {
        Held = false;
        Cursor.GetTable()->EndPost();
        Cursor.WriteUnlockTable();
    }

private:
    void Abandon() noexcept {
        TDataTable& table = *Cursor.GetTable();
        if (!table.WritesBackEachPost()) return;
        try {
            table.AbandonChanges();
            Cursor.ResyncAfterAbandonedPost(Bookmark.data());
        } catch (...) {
            // The post's own error is the one reported.
        }
    }

    TDataCursor& Cursor;
    std::array<uint8_t, MaxIndexKeySize> Bookmark{};
    bool Held = true;
    bool Changing = false;
};

// How a post holds its record's lock.
enum class TRecordLockMode : uint8_t {
    Take,   // locked for the post; a record the cursor holds already stays held after it
    Adopt,  // the cursor's own lock, given back with the post
    None,   // the edit's lock, which the post leaves as it is
};

// The record lock of one post, held as its mode says; a post that fails gives back what it
// holds (an error there gives way to the post's own).
class TPostRecordLock {
public:
    TPostRecordLock(TDataCursor& cursor, int32_t recordNo, TRecordLockMode mode)
        : Cursor(cursor), RecordNo(recordNo), Held(mode == TRecordLockMode::Adopt) {
        if (mode != TRecordLockMode::Take || Cursor.GetLockedRecordNo() == recordNo) return;
        Cursor.LockRecord(recordNo);
        Held = true;
    }
    ~TPostRecordLock() {
        if (!Held) return;
        try {
            Cursor.UnlockRecord(RecordNo);
        } catch (...) {
        }
    }
    TPostRecordLock(const TPostRecordLock&) = delete;
    TPostRecordLock& operator=(const TPostRecordLock&) = delete;
    void Release() {
        if (!Held) return;
        Held = false;
        Cursor.UnlockRecord(RecordNo);
    }

private:
    TDataCursor& Cursor;
    int32_t RecordNo;
    bool Held = false;
};

// The index slot of the cursor, put back when the post leaves.
class TSlotRestore {
public:
    explicit TSlotRestore(TDataCursor& cursor) : Cursor(cursor), Slot(cursor.GetIndexSlot()) {}
    ~TSlotRestore() {
        if (!Pending) return;
        try {
            Cursor.SelectIndexSlot(Slot);
        } catch (...) {
        }
    }
    TSlotRestore(const TSlotRestore&) = delete;
    TSlotRestore& operator=(const TSlotRestore&) = delete;
    void Restore() {
        Pending = false;
        if (Cursor.GetIndexSlot() != Slot) Cursor.SelectIndexSlot(Slot);
    }

private:
    TDataCursor& Cursor;
    uint8_t Slot;
    bool Pending = true;
};

// A record of the table's cache held for a post.
class THeldRecord {
public:
    explicit THeldRecord(TDataTable& table) : Table(table) {}
    ~THeldRecord() {
        if (Record != nullptr) Table.ReleaseRecord(Record);
    }
    THeldRecord(const THeldRecord&) = delete;
    THeldRecord& operator=(const THeldRecord&) = delete;
    TRecord* Record = nullptr;

private:
    TDataTable& Table;
};

bool IsCurrentText(std::string_view text, const char* keyword) {
    return SameText(TrimBlanks(text), keyword);
}

// A date, time or timestamp text of a default or a limit: "CURRENT_DATE" (today),
// "CURRENT_TIME" (the time of day, on the platform's day 0, 1899-12-30) and
// "CURRENT_TIMESTAMP" (now) in any case, or a text of the type; a timestamp also takes a
// date or a time alone.
bool TextToDateTime(uint8_t type, std::string_view text, platform::TDateTime& result) {
    if (IsCurrentText(text, "CURRENT_DATE")) {
        result = platform::Date();
        return true;
    }
    if (IsCurrentText(text, "CURRENT_TIME")) {
        result = platform::Time();
        return true;
    }
    if (IsCurrentText(text, "CURRENT_TIMESTAMP")) {
        result = platform::Now();
        return true;
    }
    switch (type) {
        case FieldType::Date:
            return TryEngineTextToDate(text, result);
        case FieldType::Time:
            return TryEngineTextToTime(text, result);
        default:
            return TryEngineTextToTimeStamp(text, result) || TryEngineTextToDate(text, result) ||
                   TryEngineTextToTime(text, result);
    }
}

// The stored form of a default text, written into value (zeroed, a value buffer); false
// when the text does not give a value of the type (the field then stays as it is).
bool ConvertDefault(const TFieldDescriptor& field, std::string_view text, uint8_t* value) {
    using platform::TDateTime;
    switch (field.FieldType) {
        case FieldType::String: {
            const size_t n = std::min<size_t>(text.size(), FieldValueBufferSize - 1);
            std::memcpy(value, text.data(), n);
            return true;
        }
        case FieldType::Date: {
            TDateTime date = 0;
            if (!TextToDateTime(field.FieldType, text, date)) return false;
            int32_t day = 0;
            if (!DateTimeToStoredDate(date, day)) return false;
            StoreI32LE(value, day);
            return true;
        }
        case FieldType::Boolean: {
            bool flag = false;
            if (!TryEngineTextToBoolean(text, flag)) return false;
            StoreU16LE(value, flag ? 1 : 0);
            return true;
        }
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Word: {
            int64_t number = 0;
            const int64_t low = field.FieldType == FieldType::SmallInt ? INT16_MIN
                                : field.FieldType == FieldType::Word   ? 0
                                                                       : INT32_MIN;
            const int64_t high = field.FieldType == FieldType::SmallInt ? INT16_MAX
                                 : field.FieldType == FieldType::Word   ? UINT16_MAX
                                                                        : INT32_MAX;
            if (!TryTextToInt(TrimBlanks(text), low, high, number)) return false;
            if (field.FieldType == FieldType::Integer)
                StoreI32LE(value, static_cast<int32_t>(number));
            else
                StoreU16LE(value, static_cast<uint16_t>(number));
            return true;
        }
        case FieldType::LargeInt: {
            int64_t number = 0;
            if (!TryTextToInt64(TrimBlanks(text), number)) return false;
            StoreU64LE(value, static_cast<uint64_t>(number));
            return true;
        }
        case FieldType::Float: {
            double number = 0;
            if (!TryEngineTextToFloat(text, number)) return false;
            StoreDoubleLE(value, number);
            return true;
        }
        case FieldType::Bcd: {
            TCurrency amount = 0;
            if (!TryEngineTextToCurrency(text, amount)) return false;
            return CurrencyToBcd(field.Scale, amount, value);
        }
        case FieldType::Time: {
            TDateTime time = 0;
            if (!TextToDateTime(field.FieldType, text, time)) return false;
            int32_t msecs = 0;
            if (!DateTimeToStoredTime(time, msecs)) return false;
            StoreI32LE(value, msecs);
            return true;
        }
        case FieldType::TimeStamp: {
            TDateTime stamp = 0;
            if (!TextToDateTime(field.FieldType, text, stamp)) return false;
            double msecs = 0;
            if (!DateTimeToStoredTimeStamp(stamp, msecs)) return false;
            StoreDoubleLE(value, msecs);
            return true;
        }
        default:
            // No conversion: the zero value (a BLOB thereby stays NULL).
            return true;
    }
}

// -1, 0 or 1: the field's value (stored form) against a limit text. 0 also when the limit
// does not parse or the type has no order worth a limit.
int CompareWithLimitText(const TFieldDescriptor& field, const uint8_t* value,
                         std::string_view limit, uint16_t language, uint16_t sort) {
    using platform::TDateTime;
    auto order = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
    switch (field.FieldType) {
        case FieldType::String: {
            char text[FieldValueBufferSize] = {};
            const size_t n = std::min<size_t>(limit.size(), FieldValueBufferSize - 1);
            std::memcpy(text, limit.data(), n);
            return LocaleCompareStr(language, sort, reinterpret_cast<const char*>(value), false, 0,
                                    text);
        }
        case FieldType::Date: {
            TDateTime bound = 0;
            if (!TextToDateTime(field.FieldType, limit, bound)) return 0;
            return order(StoredDateToDateTime(LoadI32LE(value)), bound);
        }
        case FieldType::Time: {
            TDateTime bound = 0;
            if (!TextToDateTime(field.FieldType, limit, bound)) return 0;
            return order(StoredTimeToDateTime(LoadI32LE(value)), bound);
        }
        case FieldType::TimeStamp: {
            TDateTime bound = 0;
            if (!TextToDateTime(field.FieldType, limit, bound)) return 0;
            return order(StoredTimeStampToDateTime(LoadDoubleLE(value)), bound);
        }
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Word:
        case FieldType::LargeInt: {
            int64_t bound = 0;
            if (!TryTextToInt64(TrimBlanks(limit), bound)) {
                // A limit written with decimals still bounds a whole number.
                double real = 0;
                if (!TryEngineTextToFloat(limit, real)) return 0;
                const double number = field.FieldType == FieldType::SmallInt ? LoadI16LE(value)
                                      : field.FieldType == FieldType::Word   ? LoadU16LE(value)
                                      : field.FieldType == FieldType::Integer
                                          ? LoadI32LE(value)
                                          : static_cast<double>(LoadI64LE(value));
                return order(number, real);
            }
            const int64_t number = field.FieldType == FieldType::SmallInt  ? LoadI16LE(value)
                                   : field.FieldType == FieldType::Word    ? LoadU16LE(value)
                                   : field.FieldType == FieldType::Integer ? LoadI32LE(value)
                                                                           : LoadI64LE(value);
            return order(number, bound);
        }
        case FieldType::Float: {
            double bound = 0;
            if (!TryEngineTextToFloat(limit, bound)) return 0;
            return order(LoadDoubleLE(value), bound);
        }
        case FieldType::Bcd: {
            TCurrency bound = 0;
            if (!TryEngineTextToCurrency(limit, bound)) return 0;
            return order(BcdToCurrency(value), bound);
        }
        default:
            return 0;
    }
}

}  // namespace

// ---- Field values ----

const TFieldDescriptor* TDataCursor::ListedField(int number, bool tableFields) const {
    if (Fields.Restructuring) return nullptr;
    if (!tableFields) return FieldDescriptorAt(number);
    return Table != nullptr ? Table->GetFieldDescriptor(number) : nullptr;
}

const TFieldDescriptor& TDataCursor::EditingField(int number, bool tableFields,
                                                  std::optional<TFieldDescriptor>& scratch) const {
    if (const TFieldDescriptor* field = ListedField(number, tableFields)) return *field;
    scratch.emplace(tableFields ? GetTableFieldDescriptor(number) : GetFieldDescriptor(number));
    return *scratch;
}

void TDataCursor::GetFieldData(int fieldNo, const uint8_t* buffer, bool& isNull, void* value) {
    // The common path, kept free of the scratch copy: this runs for every field read.
    if (const TFieldDescriptor* field = ListedField(fieldNo, false)) {
        ReadFieldValue(*field, buffer, isNull, value);
        return;
    }
    CheckOpen();
    std::optional<TFieldDescriptor> scratch;
    ReadFieldValue(EditingField(fieldNo, false, scratch), buffer, isNull, value);
}

void TDataCursor::GetTableFieldData(int fieldNo, const uint8_t* buffer, bool& isNull, void* value) {
    CheckOpen();
    std::optional<TFieldDescriptor> scratch;
    ReadFieldValue(EditingField(fieldNo, true, scratch), buffer, isNull, value);
}

void TDataCursor::ReadFieldValue(const TFieldDescriptor& field, const uint8_t* buffer, bool& isNull,
                                 void* value) const {
    const uint8_t* at = buffer + field.Offset;
    if (field.IsAutoInc()) {
        // Its offset is the record identity, which is never NULL.
        isNull = false;
        if (value != nullptr) std::memcpy(value, at, field.PhysicalSize);
        return;
    }
    isNull = at[0] == 0;
    if (value == nullptr) return;
    if (field.IsBlob()) {
        // Only the reference: the rest of the value buffer is zero.
        std::memset(value, 0, field.PhysicalSize);
        std::memcpy(value, at + 1, 4);
        return;
    }
    std::memcpy(value, at + 1, field.PhysicalSize);
}

void TDataCursor::SetFieldData(int fieldNo, uint8_t* buffer, bool blobEmpty, bool allowComputed,
                               const void* value) {
    auto write = [&](const TFieldDescriptor& field) {
        if (field.Computed && !allowComputed) return;
        if (!field.Computed) CheckFieldValue(field, value);
        WriteFieldValue(field, buffer, blobEmpty, static_cast<const uint8_t*>(value));
        if (!field.Computed) EvaluateComputedFields(buffer);
    };
    // As in GetFieldData, the common path makes no scratch copy.
    if (const TFieldDescriptor* field = ListedField(fieldNo, false)) {
        write(*field);
        return;
    }
    CheckOpen();
    std::optional<TFieldDescriptor> scratch;
    write(EditingField(fieldNo, false, scratch));
}

void TDataCursor::SetTableFieldData(int fieldNo, uint8_t* buffer, bool blobEmpty,
                                    const void* value) {
    CheckOpen();
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = EditingField(fieldNo, true, scratch);
    if (field.Computed) return;
    CheckFieldValue(field, value);
    WriteFieldValue(field, buffer, blobEmpty, static_cast<const uint8_t*>(value));
    EvaluateComputedFields(buffer);
}

const TFieldDescriptor& TDataCursor::SizedField(int fieldNo, size_t recordSize,
                                                std::optional<TFieldDescriptor>& scratch) const {
    if (recordSize < Fields.RecordSize) RaiseError(QUARNE_RECTOOBIG);
    return EditingField(fieldNo, false, scratch);
}

void TDataCursor::CheckValueSize(const TFieldDescriptor& field, size_t size, size_t needed) const {
    if (size < needed) RaiseError(QUARNE_FLDLIMIT, field.Name.Str());
}

void TDataCursor::GetFieldData(int fieldNo, std::span<const uint8_t> record, bool& isNull,
                               std::span<uint8_t> value) {
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = SizedField(fieldNo, record.size(), scratch);
    // A read writes the field's whole physical size (a BLOB's reference and 4 zeros).
    CheckValueSize(field, value.size(), field.PhysicalSize);
    ReadFieldValue(field, record.data(), isNull, value.data());
}

void TDataCursor::GetFieldData(int fieldNo, std::span<const uint8_t> record, bool& isNull,
                               std::span<char> text) {
    GetFieldData(fieldNo, record, isNull,
                 std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()));
}

void TDataCursor::SetFieldData(int fieldNo, std::span<uint8_t> record, bool blobEmpty,
                               bool allowComputed, std::span<const uint8_t> value) {
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = SizedField(fieldNo, record.size(), scratch);
    if (field.FieldType == FieldType::String) {
        // Read up to the terminator or the span's end, never past it.
        uint8_t text[FieldValueBufferSize + 1] = {};
        std::memcpy(text, value.data(), std::min<size_t>(value.size(), FieldValueBufferSize));
        SetFieldData(fieldNo, record.data(), blobEmpty, allowComputed, text);
        return;
    }
    CheckValueSize(field, value.size(), field.IsBlob() ? 4u : field.PhysicalSize);
    SetFieldData(fieldNo, record.data(), blobEmpty, allowComputed, value.data());
}

void TDataCursor::SetFieldData(int fieldNo, std::span<uint8_t> record, bool blobEmpty,
                               bool allowComputed, std::string_view text) {
    SetFieldData(fieldNo, record, blobEmpty, allowComputed,
                 std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()),
                                          text.size()));
}

void TDataCursor::SetFieldData(int fieldNo, std::span<uint8_t> record, bool blobEmpty,
                               bool allowComputed, std::nullptr_t) {
    std::optional<TFieldDescriptor> scratch;
    SizedField(fieldNo, record.size(), scratch);
    SetFieldData(fieldNo, record.data(), blobEmpty, allowComputed, static_cast<const void*>(nullptr));
}

void TDataCursor::CheckFieldValue(const TFieldDescriptor& field, const void* value) const {
    if (value == nullptr || field.FieldType != FieldType::Date || TakesStoredValues) return;
    // A day outside 0001-01-01 .. 9999-12-31 has no date: no text, key order or date
    // arithmetic would hold for it.
    const int32_t day = LoadI32LE(static_cast<const uint8_t*>(value));
    if (day < 1) RaiseError(QUARNE_MINVALERR, field.Name.Str());
    if (day > platform::MaxDateNumber) RaiseError(QUARNE_MAXVALERR, field.Name.Str());
}

void TDataCursor::WriteFieldValue(const TFieldDescriptor& field, uint8_t* buffer, bool blobEmpty,
                                  const uint8_t* value) const {
    uint8_t* at = buffer + field.Offset;
    const int size = field.PhysicalSize;
    if (value == nullptr) {
        if (field.IsAutoInc()) return;
        at[0] = 0;
        std::memset(at + 1, 0, field.IsBlob() ? 4 : static_cast<size_t>(size));
        return;
    }
    switch (field.FieldType) {
        case FieldType::String: {
            // At most size - 1 characters and the terminator; trailing blanks go, and an
            // empty string is NULL.
            char text[FieldValueBufferSize + 1] = {};
            const size_t limit = size > 0 ? static_cast<size_t>(size) - 1 : 0;
            const char* chars = reinterpret_cast<const char*>(value);
            size_t n = 0;
            while (n < limit && chars[n] != 0)
                ++n;
            std::memcpy(text, chars, n);
            while (n > 0 && text[n - 1] == ' ')
                text[--n] = 0;
            if (field.CharCase == 1)
                LocaleLowerCase(Fields.LanguageId, Fields.SortId, text);
            else if (field.CharCase == 2)
                LocaleUpperCase(Fields.LanguageId, Fields.SortId, text);
            std::memset(at + 1, 0, static_cast<size_t>(size));
            std::memcpy(at + 1, text, n);
            at[0] = n > 0 ? 1 : 0;
            break;
        }
        case FieldType::Blob: {
            const int32_t reference = LoadI32LE(value);
            StoreI32LE(at + 1, reference);
            at[0] = reference > 0 ? 1 : (reference == 0 ? 0 : (blobEmpty ? 0 : 1));
            break;
        }
        case FieldType::Boolean:
            StoreU16LE(at + 1, LoadU16LE(value) != 0 ? 1 : 0);
            at[0] = 1;
            break;
        default:
            if (field.IsAutoInc()) {
                std::memcpy(at, value, static_cast<size_t>(size));
            } else {
                std::memcpy(at + 1, value, static_cast<size_t>(size));
                at[0] = 1;
            }
            break;
    }
}

void TDataCursor::InitRecord(uint8_t* buffer) {
    std::memset(buffer, 0, Fields.RecordSize);
    // Without defaults no field is set, yet a computed field may have a value all the same
    // (COALESCE(NAME, 'none')): a new buffer shows it from the start.
    if (!Fields.HasDefaults || Table == nullptr) {
        EvaluateComputedFields(buffer);
        return;
    }
    const uint16_t count = Table->GetFieldCount();
    for (uint16_t position = 1; position <= count; ++position) {
        const TFieldDescriptor* field = Table->GetFieldDescriptor(position);
        if (field == nullptr || field->DefaultValue.Empty()) continue;
        uint8_t value[FieldValueBufferSize + 1] = {};
        if (!ConvertDefault(*field, field->DefaultValue.View(), value)) continue;
        SetTableFieldData(position, buffer, false, value);
    }
}

int TDataCursor::CompareWithLimit(const TFieldDescriptor& field, const uint8_t* value,
                                  const std::string& limit) const {
    return CompareWithLimitText(field, value, limit, Fields.LanguageId, Fields.SortId);
}

void TDataCursor::ValidateRecord(const uint8_t* buffer) {
    if (!Fields.HasChecks) return;
    for (size_t i = 0; i < Fields.Descriptors.size(); ++i) {
        const TFieldDescriptor& field = Fields.Descriptors[i];
        if (field.Required == 0 && field.MinValue.Empty() && field.MaxValue.Empty()) continue;
        bool isNull = false;
        uint8_t value[FieldValueBufferSize + 1] = {};
        ReadFieldValue(field, buffer, isNull, value);
        if (isNull) {
            // A NULL has no value to compare with a limit.
            if (field.Required != 0) RaiseError(QUARNE_REQDERR, field.Name.Str());
            continue;
        }
        if (!field.MinValue.Empty() && CompareWithLimit(field, value, field.MinValue.Str()) < 0)
            RaiseError(QUARNE_MINVALERR, field.Name.Str());
        if (!field.MaxValue.Empty() && CompareWithLimit(field, value, field.MaxValue.Str()) > 0)
            RaiseError(QUARNE_MAXVALERR, field.Name.Str());
    }
}

void TDataCursor::SuppressAutoInc(bool flag) {
    if (!Fields.HasAutoIncField || AutoIncSuppressed == flag) return;
    if (Remote) return Remote->SuppressAutoInc(flag);
    AutoIncSuppressed = flag;
}

void TDataCursor::CheckSuppressedAutoInc(int32_t id) const {
    // The counter starts at -1 at the lowest, so its first value is 0: an identity below is
    // none it could ever have given, and the next one it gives would then be no larger.
    if (id < 0 && !TakesStoredValues) RaiseError(QUARNE_FLDLIMIT, AutoIncFieldName());
}

std::string TDataCursor::AutoIncFieldName() const {
    for (const TFieldDescriptor& field : Fields.Descriptors)
        if (field.IsAutoInc()) return field.Name.Str();
    return {};
}

// ---- Buffer accessors and table forwarders ----

int32_t TDataCursor::GetRecordAutoInc(const uint8_t* buffer) {
    return LoadI32LE(buffer + RecordImage::Id);
}

void TDataCursor::SetRecordAutoInc(uint8_t* buffer, int32_t value) {
    StoreI32LE(buffer + RecordImage::Id, value);
}

int32_t TDataCursor::GetRecordNumber(const uint8_t* buffer) {
    return LoadI32LE(buffer + RecordImage::Link);
}

int32_t TDataCursor::GetBlobId(int fieldNo, const uint8_t* buffer) const {
    std::optional<TFieldDescriptor> scratch;
    return LoadI32LE(buffer + EditingField(fieldNo, false, scratch).Offset + 5);
}

void TDataCursor::SetBlobId(int fieldNo, uint8_t* buffer, int32_t blobId) const {
    std::optional<TFieldDescriptor> scratch;
    StoreI32LE(buffer + EditingField(fieldNo, false, scratch).Offset + 5, blobId);
}

void TDataCursor::SetLastAutoInc(int32_t value) {
    Table->SetLastAutoInc(value);
}

int32_t TDataCursor::NextBlobId() {
    return Table->NextBlobId();
}

int32_t TDataCursor::NextFreeRecordNo() const {
    return Table->NextFreeRecordNo();
}

bool TDataCursor::AllocateRecord(TRecord*& record) {
    return Table->AllocateRecord(this, record);
}

void TDataCursor::FreeRecord(TRecord* record) {
    Table->FreeRecord(record);
}

bool TDataCursor::GetRecord(int32_t recordNo, TRecord*& record) {
    return Table->GetRecord(this, recordNo, 1, false, false, record);
}

void TDataCursor::ReleaseRecord(TRecord* record) {
    Table->ReleaseRecord(record);
}

// ---- Key upkeep of a post ----

void TDataCursor::NoteIndexKeyChanges(int32_t recordNo, const uint8_t* stored,
                                      const uint8_t* image) {
    using TKeyKind = TPostJournal::TKeyKind;
    const TKeyKind kind = stored == nullptr  ? TKeyKind::Added
                          : image == nullptr ? TKeyKind::Deleted
                                             : TKeyKind::Replaced;
    const bool checkUnique = ChecksUniqueKeys();
    const uint8_t first = Table->HasNoPrimaryIndex() ? 1 : PrimaryIndexSlot;
    const uint8_t count = Table->GetIndexCount();
    const auto fieldByNumber = [&](uint16_t number) { return Table->FindFieldByNumber(number); };
    for (uint8_t slot = first; slot <= count; ++slot) {
        // An index whose fields the change left alone keeps its key: nothing to note.
        if (kind == TKeyKind::Replaced &&
            TKeyLayout::SameKeySources(Table->GetIndexDescriptor(slot), fieldByNumber, stored,
                                       image))
            continue;
        SelectIndexSlot(slot);
        TPostJournal::TKeyChange& change = Journal.NoteKeyChange(slot, kind, recordNo);
        if (stored != nullptr) BuildKey(stored, change.OldKey.data(), stored);
        if (image == nullptr) continue;
        BuildKey(image, change.NewKey.data(), image);
        if (stored != nullptr &&
            CompareKeys(change.OldKey.data(), change.NewKey.data(), IndexDescriptor.KeySize) == 0) {
            change.Kind = TKeyKind::Unchanged;
            continue;
        }
        if (checkUnique && IndexDescriptor.Unique != 0 && KeyExists(change.NewKey.data()))
            RaiseKeyViolation();
    }
}

void TDataCursor::BuildRecordIdentityKey(uint8_t status, int32_t id, uint8_t* key) {
    uint8_t image[RecordImage::Data] = {};
    image[RecordImage::Status] = status;
    StoreI32LE(image + RecordImage::Id, id);
    BuildIdentityKey(image, key);
}

// ---- Posts ----
//
// RunPost is the one skeleton of the three posts. A post's class gives the steps in which
// they differ; the skeleton runs them in this order and holds every guard:
//   Locate      under the write lock: the checks of the record the post works on; its
//               number, and in LockMode how its record lock is held
//   Load        after the record lock: the record (into held) and the images
//   Check       what can be checked before a change (nothing is changed yet)
//   Change      the changes: the record slot, the keys, the full-text words, the BLOBs
//   Undo        after a failed Check or Change, what the journal does not take back
//   Write       the record and the counts into the table's caches; from here on only
//               freeing a modified record's old chains and the write-back can fail
//   Written     after the write-back
//   UpdateView  with resync, before the cursor finds its record again
// KeysChanged and BlobsSaved tell the write-back which files the post changed; Resync is the
// caller's resync.

template <class TPost>
void TDataCursor::RunPost(TPost& post) {
    TPostWriteLock writeLock(*this);
    const int32_t recordNo = post.Locate();
    TPostRecordLock recordLock(*this, recordNo, post.LockMode);
    TSlotRestore slot(*this);
    THeldRecord held(*Table);
    post.Load(held);

    Journal.Begin(OpenBlobs.Count());
    TextUpkeep.BeginWords();
    try {
        post.Check();
        writeLock.BeginChanges();
        post.Change(held);
    } catch (...) {
        Journal.UndoKeyChanges(*this);
        TextUpkeep.UndoWords();
        post.Undo(held);
        Journal.UndoBlobs(OpenBlobs);
        throw;
    }

    post.Write(held);
    WritePostBack(post.KeysChanged, post.BlobsSaved);
    writeLock.ChangesWritten();
    post.Written(recordLock);

    slot.Restore();
    if (post.Resync) {
        post.UpdateView();
        ResyncCurrentRecord();
    }
    recordLock.Release();
    writeLock.Release();
}

// Append: a new record in the next free slot, at the end or a deleted one for reuse.
class TDataCursor::TAppendPost {
public:
    TAppendPost(TDataCursor& cursor, uint8_t* buffer, bool resync)
        : Resync(resync), Cursor(cursor), Table(*cursor.Table), DataFile(Table.GetDataFile()),
          Buffer(buffer) {}

    const bool Resync;
    TRecordLockMode LockMode = TRecordLockMode::Take;
    bool KeysChanged = true;
    bool BlobsSaved = false;

    int32_t Locate() {
        RecordNo = Table.NextFreeRecordNo();
        return RecordNo;
    }

    void Load(THeldRecord&) {
        Suppressed = Cursor.AutoIncSuppressed;
        Last = Table.GetLastAutoInc();
        if (Suppressed) {
            Id = GetRecordAutoInc(Buffer);
            Cursor.CheckSuppressedAutoInc(Id);
        } else {
            // The counter gives no value twice.
            if (Last == INT32_MAX) Cursor.RaiseError(QUARNE_TABLEFULL);
            Id = Last + 1;
            SetRecordAutoInc(Buffer, Id);
        }
        Image = Cursor.Journal.SetPostImage(Buffer, Cursor.Fields.RecordSize, RecordNo);
        WithBlobs = Table.HasBlobFields();
    }

    // Every key is built and checked before anything changes.
    void Check() {
        if (WithBlobs) Cursor.PrepareRecordBlobs(Image, nullptr);
        Cursor.NoteIndexKeyChanges(RecordNo, nullptr, Image);
        Appended = RecordNo == DataFile.GetNextRecordNo();
        FreeHead = DataFile.GetFreeHead();
        if (Cursor.IdentityDeferral.Deferred && !Suppressed) {
            // Built with the others after the sort (DeferIdentityKeys).
            Cursor.IdentityDeferral.KeysMissing = true;
            return;
        }
        Cursor.SelectIndexSlot(IdentityIndexSlot);
        Identity = &Cursor.Journal.NoteKeyChange(IdentityIndexSlot, TPostJournal::TKeyKind::Added,
                                                 RecordNo);
        Cursor.BuildRecordIdentityKey(RecordActive, Id, Identity->NewKey.data());
        if (Suppressed && Cursor.ChecksUniqueKeys() && Cursor.KeyExists(Identity->NewKey.data()))
            Cursor.RaiseKeyViolation();
    }

    void Change(THeldRecord& held) {
        while (!Table.AllocateRecord(&Cursor, held.Record)) {
        }
        Taken = true;
        if (held.Record->GetRecordNumber() != RecordNo) Cursor.RaiseError(QUARNE_FILECORRUPT);
        if (!Appended && Identity != nullptr) {
            // A reused slot's identity key (status deleted) becomes the new record's.
            Identity->Kind = TPostJournal::TKeyKind::Replaced;
            Cursor.BuildRecordIdentityKey(RecordDeleted, held.Record->GetAutoInc(),
                                          Identity->OldKey.data());
        }
        Cursor.Journal.ApplyKeyChanges(Cursor);
        Cursor.TextUpkeep.AddWords(Image);
        if (WithBlobs) {
            Cursor.AssignNewBlobIds(Image, true);
            BlobsSaved = Cursor.FlushRecordBlobs(Image, true);
            Cursor.StoreBlobReferences(Image, true);
        }
    }

    void Undo(THeldRecord& held) {
        if (!Taken) return;
        if (Appended) {
            // Not written and not counted: the slot goes back to being the next one.
            held.Record->SetDirty(false);
            Table.ReleaseRecord(held.Record);
            held.Record = nullptr;
            DataFile.SetNextRecordNo(RecordNo);
        }
        DataFile.SetFreeHead(FreeHead);
    }

    void Write(THeldRecord& held) {
        TRecord& record = *held.Record;
        record.Clear(!Suppressed);
        if (Suppressed && Id > Last) Table.SetLastAutoInc(Id);
        record.SetFieldData(Image);
        record.SetAutoInc(Id);
        Table.IncRecordCount();
        Cursor.FreeAutoFreeBlobs();
        if (Resync) {
            Cursor.CopyIntoCurrentRecord(Image, RecordNo);
            Cursor.Position.PhysicalRecNo = RecordNo;
        }
        Table.ReleaseRecord(held.Record);
        held.Record = nullptr;
    }

    void Written(TPostRecordLock&) {}
    void UpdateView() { Cursor.UpdateViewForRecord(RecordNo, Image); }

private:
    TDataCursor& Cursor;
    TDataTable& Table;
    TDataFile& DataFile;
    uint8_t* Buffer;
    int32_t RecordNo = 0;
    bool Suppressed = false;
    int32_t Last = 0;
    int32_t Id = 0;
    uint8_t* Image = nullptr;
    bool WithBlobs = false;
    TPostJournal::TKeyChange* Identity = nullptr;
    bool Appended = false;
    int32_t FreeHead = 0;
    bool Taken = false;
};

// Modify: the current record, found as the edit read it.
class TDataCursor::TModifyPost {
public:
    TModifyPost(TDataCursor& cursor, uint8_t* buffer, bool unlock, bool resync, bool optimistic,
                int32_t editedNo, bool withoutEditLock)
        : Resync(resync), Cursor(cursor), Table(*cursor.Table), Buffer(buffer), Unlock(unlock),
          Optimistic(optimistic), EditedNo(editedNo), WithoutEditLock(withoutEditLock) {}

    const bool Resync;
    TRecordLockMode LockMode = TRecordLockMode::Take;
    bool KeysChanged = false;
    bool BlobsSaved = false;

    // Another program's change seen by the write lock has reloaded the current record, or
    // moved the cursor off a record that is gone.
    int32_t Locate() {
        const TRecord& current = *Cursor.CurrentRecord;
        RecordNo = current.GetRecordNumber();
        if (Optimistic && !Cursor.Exclusive &&
            (Cursor.RecordChanged || RecordNo != EditedNo ||
             !current.SameImage(Cursor.Journal.GetReadImage()))) {
            Cursor.RecordChanged = true;
            Cursor.RaiseError(QUARNE_KEYORRECDELETED);
        }
        if (RecordNo != EditedNo) Cursor.RaiseError(QUARNE_KEYORRECDELETED);
        if (RecordNo <= 0 || current.GetStatus() != RecordActive)
            Cursor.RaiseError(QUARNE_NOCURRREC);
        // The record is locked for the post unless this cursor's edit holds it: optimistic
        // locking always, and a pessimistic post without the edit's lock, so that it never
        // overwrites a record another cursor or program holds for editing.
        HeldByEdit = !Optimistic && Cursor.LockedRecordNo == RecordNo;
        if (HeldByEdit) LockMode = TRecordLockMode::None;
        return RecordNo;
    }

    void Load(THeldRecord& held) {
        while (!Table.GetRecord(&Cursor, RecordNo, 1, false, false, held.Record)) {
        }
        if (held.Record->GetStatus() != RecordActive) Cursor.RaiseError(QUARNE_KEYORRECDELETED);
        if (WithoutEditLock && !Cursor.Exclusive &&
            !held.Record->SameImage(Cursor.Journal.GetReadImage())) {
            if (Optimistic) Cursor.RecordChanged = true;
            Cursor.RaiseError(QUARNE_KEYORRECDELETED);
        }
        // The stored image: the keys in the indexes were built from it.
        Stored = Cursor.Journal.SetStoredImage(held.Record->GetImage(), Table.GetRecordSize(),
                                               Cursor.Fields.RecordSize);
        Suppressed = Cursor.AutoIncSuppressed;
        OldId = held.Record->GetAutoInc();
        Id = Suppressed ? GetRecordAutoInc(Buffer) : OldId;
        if (Suppressed) Cursor.CheckSuppressedAutoInc(Id);
        if (!Suppressed) SetRecordAutoInc(Buffer, OldId);
        Image = Cursor.Journal.SetPostImage(Buffer, Cursor.Fields.RecordSize, RecordNo);
        WithBlobs = Table.HasBlobFields();
    }

    void Check() {
        if (WithBlobs) Cursor.PrepareRecordBlobs(Image, Stored);
        Cursor.NoteIndexKeyChanges(RecordNo, Stored, Image);
        if (!Suppressed || Id == OldId) return;
        Cursor.SelectIndexSlot(IdentityIndexSlot);
        TPostJournal::TKeyChange& identity = Cursor.Journal.NoteKeyChange(
            IdentityIndexSlot, TPostJournal::TKeyKind::Replaced, RecordNo);
        Cursor.BuildRecordIdentityKey(RecordActive, OldId, identity.OldKey.data());
        Cursor.BuildRecordIdentityKey(RecordActive, Id, identity.NewKey.data());
        if (Cursor.ChecksUniqueKeys() && Cursor.KeyExists(identity.NewKey.data()))
            Cursor.RaiseKeyViolation();
    }

    void Change(THeldRecord&) {
        Cursor.Journal.ApplyKeyChanges(Cursor);
        KeysChanged = Cursor.Journal.AnyKeyChanged();
        if (Cursor.TextUpkeep.ReplaceWords(Image, Stored)) KeysChanged = true;
        if (WithBlobs) {
            Cursor.CollectReplacedBlobChains(Image, Stored);
            Cursor.AssignNewBlobIds(Image, true);
            BlobsSaved = Cursor.FlushRecordBlobs(Image, true);
            Cursor.StoreBlobReferences(Image, true);
        }
    }

    void Undo(THeldRecord&) {}

    // Nothing here fails but freeing the chains the record left.
    void Write(THeldRecord& held) {
        TRecord& record = *held.Record;
        record.SetFieldData(Image);
        record.SetAutoInc(Id);
        if (Suppressed && Id > Table.GetLastAutoInc()) Table.SetLastAutoInc(Id);
        Cursor.CopyIntoCurrentRecord(Image, RecordNo);
        Table.ReleaseRecord(held.Record);
        held.Record = nullptr;
        if (WithBlobs && Cursor.HandOverReplacedBlobChains()) BlobsSaved = true;
        Cursor.FreeAutoFreeBlobs();
    }

    // Pessimistic: unlock gives the edit's lock back; the post's own lock goes with it.
    void Written(TPostRecordLock& recordLock) {
        if (HeldByEdit && Unlock && Cursor.LockedRecordNo == RecordNo)
            Cursor.UnlockRecord(RecordNo);
        recordLock.Release();
    }

    void UpdateView() { Cursor.UpdateViewForRecord(RecordNo, Image); }

private:
    TDataCursor& Cursor;
    TDataTable& Table;
    uint8_t* Buffer;
    const bool Unlock;
    const bool Optimistic;
    const int32_t EditedNo;
    const bool WithoutEditLock;
    int32_t RecordNo = 0;
    bool HeldByEdit = false;
    const uint8_t* Stored = nullptr;
    bool Suppressed = false;
    int32_t OldId = 0;
    int32_t Id = 0;
    uint8_t* Image = nullptr;
    bool WithBlobs = false;
};

// Delete: the current record, unless another cursor of this process edits it.
class TDataCursor::TDeletePost {
public:
    TDeletePost(TDataCursor& cursor, uint8_t* buffer, bool resync, int32_t readNo)
        : Resync(resync), Cursor(cursor), Table(*cursor.Table), Buffer(buffer), ReadNo(readNo) {}

    const bool Resync;
    TRecordLockMode LockMode = TRecordLockMode::Take;
    bool KeysChanged = true;
    bool BlobsSaved = false;

    int32_t Locate() {
        const TRecord& current = *Cursor.CurrentRecord;
        RecordNo = current.GetRecordNumber();
        if (RecordNo != ReadNo) Cursor.RaiseError(QUARNE_KEYORRECDELETED);
        if (RecordNo <= 0 || current.GetStatus() != RecordActive)
            Cursor.RaiseError(QUARNE_NOCURRREC);
        const bool heldHere = Cursor.LockedRecordNo == RecordNo;
        if (Table.IsRecordInEdit(RecordNo) || heldHere) {
            if (!heldHere) Cursor.RaiseError(QUARNE_RECLOCKFAILED);
            // This cursor's own edit: its open BLOBs go with the record, and its lock with
            // the post.
            Cursor.FreeAllBlobs(false);
            LockMode = TRecordLockMode::Adopt;
        } else if (!Cursor.Exclusive &&
                   !Cursor.HoldsRecordImage(current.GetImage(), Buffer, Table.GetRecordSize())) {
            Cursor.RaiseError(QUARNE_KEYORRECDELETED);
        }
        return RecordNo;
    }

    void Load(THeldRecord& held) {
        while (!Table.GetRecord(&Cursor, RecordNo, 1, false, false, held.Record)) {
        }
        if (held.Record->GetStatus() != RecordActive) Cursor.RaiseError(QUARNE_KEYORRECDELETED);
        Stored = Cursor.Journal.SetStoredImage(held.Record->GetImage(), Table.GetRecordSize(),
                                               Cursor.Fields.RecordSize);
        Id = held.Record->GetAutoInc();
        WithBlobs = Table.HasBlobFields();
    }

    // The record's stored BLOB references are checked as its BLOBs are emptied, a change.
    void Check() {}

    void Change(THeldRecord&) {
        // The record's BLOBs, loaded for the words they take out of the full-text index.
        if (WithBlobs) {
            Cursor.CheckStoredBlobReferences(Stored);
            Cursor.EmptyRecordBlobs(Stored);
            // The record in the file keeps its values until the delete is written.
            Cursor.ReleaseRecordBlobChains(Stored);
        }
        Cursor.NoteIndexKeyChanges(RecordNo, Stored, nullptr);
        TPostJournal::TKeyChange& identity = Cursor.Journal.NoteKeyChange(
            IdentityIndexSlot, TPostJournal::TKeyKind::Replaced, RecordNo);
        Cursor.BuildRecordIdentityKey(RecordActive, Id, identity.OldKey.data());
        Cursor.BuildRecordIdentityKey(RecordDeleted, Id, identity.NewKey.data());
        Cursor.Journal.ApplyKeyChanges(Cursor);
        Cursor.TextUpkeep.DeleteWords(Stored);
        if (WithBlobs) {
            BlobsSaved = Cursor.FlushRecordBlobs(Stored, true);
            Cursor.StoreBlobReferences(Stored, true);
        }
    }

    void Undo(THeldRecord&) {}

    void Write(THeldRecord& held) {
        if (WithBlobs && Cursor.HandOverReplacedBlobChains()) BlobsSaved = true;
        Table.DecRecordCount();
        Table.FreeRecord(held.Record);
        if (Cursor.CurrentRecord->GetRecordNumber() == RecordNo)
            Cursor.CurrentRecord->Assign(*held.Record);
        Table.ReleaseRecord(held.Record);
        held.Record = nullptr;
        Cursor.FreeAutoFreeBlobs();
        // Open BLOBs of the deleted record have no record to be saved with.
        const int32_t recordNo = RecordNo;
        Cursor.OpenBlobs.RemoveIf(
            [recordNo](const TBlobBuffer& blob) { return blob.RecordNo == recordNo; });
    }

    void Written(TPostRecordLock&) {}
    void UpdateView() { Cursor.RemoveRecordFromView(RecordNo); }

private:
    TDataCursor& Cursor;
    TDataTable& Table;
    const uint8_t* Buffer;
    const int32_t ReadNo;
    int32_t RecordNo = 0;
    uint8_t* Stored = nullptr;
    int32_t Id = 0;
    bool WithBlobs = false;
};

void TDataCursor::AppendRecord(uint8_t* buffer, bool resync) {
    CheckOpen();
    CheckWritable();
    ValidateRecord(buffer);
    if (Remote) return Remote->AppendRecord(buffer, resync);
    TAppendPost post(*this, buffer, resync);
    RunPost(post);
}

bool TDataCursor::HasEditableRecord() const {
    return (Remote || CurrentRecord != nullptr) && !Position.Bof && !Position.Eof;
}

void TDataCursor::ModifyRecord(uint8_t* buffer, bool unlock, bool resync) {
    CheckOpen();
    // At BOF or EOF the current record still holds the edge record, which is not the one
    // being edited. A remote cursor's record object is the server's.
    if (!HasEditableRecord()) RaiseError(QUARNE_NOCURRREC);
    CheckWritable();
    ValidateRecord(buffer);
    if (Remote) return Remote->ModifyRecord(buffer, unlock, resync);

    const bool optimistic = GetSession()->LockProtocol == lpOptimistic;
    const int32_t editedNo = CurrentRecord->GetRecordNumber();
    // A post without the edit's lock (optimistic, or pessimistic after the lock was refused)
    // must find the record as the edit read it: otherwise another cursor or program changed
    // it meanwhile, and writing would lose that change unseen.
    const bool withoutEditLock = optimistic || LockedRecordNo != editedNo;
    if (withoutEditLock)
        Journal.SetReadImage(CurrentRecord->GetImage(), CurrentRecord->GetSize(),
                             Table->GetRecordSize());
    TModifyPost post(*this, buffer, unlock, resync, optimistic, editedNo, withoutEditLock);
    RunPost(post);
}

void TDataCursor::DeleteRecord(uint8_t* buffer, bool resync) {
    CheckOpen();
    if (!HasEditableRecord()) RaiseError(QUARNE_NOCURRREC);
    CheckWritable();
    if (Remote) return Remote->DeleteRecord(buffer, resync);
    TDeletePost post(*this, buffer, resync, CurrentRecord->GetRecordNumber());
    RunPost(post);
}

void TDataCursor::WritePostBack(bool indexChanged, bool blobsSaved) {
    try {
        FlushBuffers(false, false, true, indexChanged, blobsSaved);
    } catch (...) {
        // The BLOBs the post saved are unsaved again: the table drops the post.
        Journal.UndoBlobs(OpenBlobs);
        throw;
    }
    Journal.Finish();
}

void TDataCursor::ResyncAfterAbandonedPost(const uint8_t* bookmark) {
    SnapshotChangeCounters();
    ResyncView(bookmark);
}

void TDataCursor::CancelRecord() {
    if (!Opened) return;
    if (Remote) return Remote->CancelRecord();
    if (GetSession()->LockProtocol == lpOptimistic) {
        RecordChanged = false;
        return;
    }
    if (LockedRecordNo != 0) UnlockRecord(LockedRecordNo);
}

void TDataCursor::CopyIntoCurrentRecord(const uint8_t* image, int32_t recordNo) {
    if (CurrentRecord == nullptr) return;
    CurrentRecord->SetRecordNumber(recordNo);
    const size_t n = std::min<size_t>(CurrentRecord->GetSize(), Fields.RecordSize);
    std::memcpy(CurrentRecord->GetImage(), image, n);
    CurrentRecord->SetDirty(false);
}

}  // namespace quarne
