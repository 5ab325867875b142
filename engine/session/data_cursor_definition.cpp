// Table definitions as the cursor checks them before a create or restructure, the cursor's
// own field list, and the lookups of field and index descriptors.
//
// The checks run in a fixed order and stop at the first violation, so one definition always
// gives the same error; nothing has been written when they raise. A table definition is
// refused for everything the open's check of the data file would refuse afterwards (field
// numbers that are not the positions, literals longer than their descriptor slot), and for
// definitions the engine could store but not use: a second auto-increment field (both
// would be the record's one value), a string or byte field of size 0, a minimum above the
// maximum (no value could be posted).
#include <string>

#include "engine/session/data_cursor.h"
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

constexpr size_t MaxPasswordLength = 15;
constexpr size_t MaxOriginLength = 100;
constexpr int MaxDeclaredSize = 250;
constexpr uint16_t FullTextKeySize = 68;
constexpr const char* PrimaryIndexLabel = "Primary";

// "Installed": one of the engine's languages, with a collator for its locale.
bool IsLanguageInstalled(uint16_t languageId, uint16_t sortId) {
    return LanguageIndexOfId(languageId) >= 0 &&
           IsLocaleInstalled(MakeLocaleId(languageId, sortId));
}

const TFieldDescriptor* FindByNumber(const TFieldDescriptor* fields, int count, int number) {
    for (int i = 0; i < count; ++i)
        if (fields[i].FieldNumber == number) return &fields[i];
    return nullptr;
}

template <size_t N>
bool Overlong(const TShortText<N>& text) {
    return text.Length > TShortText<N>::Capacity;
}

template <typename T, typename Parse>
int CompareParsed(const std::string& a, const std::string& b, Parse parse) {
    T x{}, y{};
    if (!parse(a, x) || !parse(b, y)) return 0;
    return x < y ? -1 : (y < x ? 1 : 0);
}

// A date, time or timestamp limit as a post reads it; clock-relative limits ("CURRENT_DATE"
// and the like) do not parse, so they are never out of order.
bool ParseMoment(uint8_t type, std::string_view text, platform::TDateTime& moment) {
    if (type == FieldType::Date) return TryEngineTextToDate(text, moment);
    if (type == FieldType::Time) return TryEngineTextToTime(text, moment);
    return TryEngineTextToTimeStamp(text, moment) || TryEngineTextToDate(text, moment) ||
           TryEngineTextToTime(text, moment);
}

// Whether the minimum lies above the maximum, compared as a post compares values with them:
// strings under the table's language, numbers and moments as values. Types without an order
// and limits that do not parse give no answer.
bool LimitsOutOfOrder(const TFieldDescriptor& field, uint16_t language, uint16_t sort) {
    if (field.MinValue.Empty() || field.MaxValue.Empty()) return false;
    const std::string low = field.MinValue.Str();
    const std::string high = field.MaxValue.Str();
    switch (field.FieldType) {
        case FieldType::String:
            return LocaleCompareStr(language, sort, low.c_str(), false, 0, high.c_str()) > 0;
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Word:
        case FieldType::LargeInt: {
            int64_t a = 0, b = 0;
            if (TryTextToInt64(TrimBlanks(low), a) && TryTextToInt64(TrimBlanks(high), b))
                return a > b;
            // A limit written with decimals still bounds a whole number.
            return CompareParsed<double>(low, high, [](const std::string& t, double& v) {
                       return TryEngineTextToFloat(t, v);
                   }) > 0;
        }
        case FieldType::Float:
            return CompareParsed<double>(low, high, [](const std::string& t, double& v) {
                       return TryEngineTextToFloat(t, v);
                   }) > 0;
        case FieldType::Bcd:
            return CompareParsed<TCurrency>(low, high, [](const std::string& t, TCurrency& v) {
                       return TryEngineTextToCurrency(t, v);
                   }) > 0;
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::TimeStamp: {
            const uint8_t type = field.FieldType;
            return CompareParsed<platform::TDateTime>(
                       low, high, [type](const std::string& t, platform::TDateTime& v) {
                           return ParseMoment(type, t, v);
                       }) > 0;
        }
        default:
            return false;
    }
}

}  // namespace

// Validation.

void TDataCursor::ValidateTableDefinition(uint16_t languageId, uint16_t sortId,
                                          bool computedAllowed, bool noPrimaryIndex,
                                          TIndexDescriptor* indexes, int secondaryCount,
                                          TFieldDescriptor* fields, int fieldCount,
                                          int32_t startingAutoInc, uint32_t blobBlockSize,
                                          const std::string& password, bool encrypted) {
    if (encrypted) {
        const std::string trimmed = TrimBlanks(password);
        if (trimmed.empty() || trimmed.size() > MaxPasswordLength)
            RaiseError(QUARNE_INVALIDPASSWORD);
    }
    if (languageId != 0 && !IsLanguageInstalled(languageId, sortId))
        RaiseError(QUARNE_CANNOTLOADLDDRV);
    if (fieldCount > MaxFieldDescriptors || fieldCount < 0 || startingAutoInc < -1)
        RaiseError(QUARNE_FLDLIMIT);
    if (secondaryCount > MaxSecondaryIndexes || secondaryCount < 0) RaiseError(QUARNE_INDEXLIMIT);
    if (blobBlockSize < 64) RaiseError(QUARNE_BLOBLIMIT);
    ValidateFieldDefinitions(computedAllowed, fields, fieldCount, true);
    // Strings compare under the new table's language, which only this check knows.
    for (int i = 0; i < fieldCount; ++i)
        if (LimitsOutOfOrder(fields[i], languageId, sortId))
            RaiseError(QUARNE_INVALIDVCHKSTRUCT, fields[i].Name.Str());
    ValidateIndexDefinitions(noPrimaryIndex, indexes, secondaryCount, fields, fieldCount);
}

void TDataCursor::ValidateFieldDefinitions(bool computedAllowed, TFieldDescriptor* fields,
                                           int count, bool assignOffsets) {
    if (count > MaxFieldDescriptors || count < 0) RaiseError(QUARNE_FLDLIMIT);
    // Offsets are assigned for a table's own definition, which the data file stores.
    const bool tableDefinition = assignOffsets;
    // A restructure matches its new fields to the old ones by number and renumbers the copy
    // by position afterwards; the copy's open checks no descriptors.
    const bool numbersArePositions = tableDefinition && !Fields.Restructuring && !RestructureCopy;
    bool autoIncSeen = false;
    int64_t offset = RecordImage::Data;
    for (int i = 0; i < count; ++i) {
        TFieldDescriptor& field = fields[i];

        // A length byte above what the descriptor holds is a longer name, never cut.
        const bool overlong = field.Name.Length > field.Name.Capacity;
        const std::string name = TrimBlanks(field.Name.View());
        if (name.empty() || !IsIdentStartChar(static_cast<unsigned char>(name[0])) || overlong)
            RaiseError(QUARNE_INVALIDFIELDNAME, name);
        for (int j = 0; j < i; ++j)
            if (SameFieldName(fields[j].Name.View(), name))
                RaiseError(QUARNE_INVALIDFIELDNAME, name);
        field.Name.Assign(name);

        for (int j = 0; j < i; ++j)
            if (fields[j].FieldNumber == field.FieldNumber) RaiseError(QUARNE_INVALIDFLDTYPE, name);
        if (numbersArePositions && field.FieldNumber != i + 1)
            RaiseError(QUARNE_INVALIDFLDTYPE, name);
        // Type 0 and codes the engine does not know have no record layout.
        if (!IsKnownFieldType(field.FieldType)) RaiseError(QUARNE_INVALIDFLDTYPE, name);
        if (tableDefinition && field.IsAutoInc()) {
            if (autoIncSeen) RaiseError(QUARNE_INVALIDFLDTYPE, name);
            autoIncSeen = true;
        }

        if (HasDeclaredSize(field.FieldType)) {
            if (field.Size > MaxDeclaredSize || (tableDefinition && field.Size == 0))
                RaiseError(QUARNE_INVALIDFLDTYPE, name);
        } else {
            field.Size = 0;
        }

        if (Overlong(field.DefaultValue) || Overlong(field.MinValue) || Overlong(field.MaxValue))
            RaiseError(QUARNE_INVALIDVCHKSTRUCT, name);
        for (const auto* literal : {&field.DefaultValue, &field.MinValue, &field.MaxValue})
            if (!IsValidLiteralForType(literal->Str(), field.FieldType))
                RaiseError(QUARNE_INVALIDVCHKSTRUCT, name);

        if (field.Computed != 0 && !computedAllowed) RaiseError(QUARNE_INVALIDFLDTYPE, name);

        if (field.FieldType != FieldType::Bcd) field.Scale = 0;
        field.SetPhysicalSizeAndScale();

        if (!assignOffsets) continue;
        if (field.IsAutoInc()) {
            field.Offset = RecordImage::Id;
        } else if (field.Computed == 0) {
            // Offsets are 16 bits: a record that outgrows them is refused here rather than
            // with offsets that wrapped.
            const int64_t end = offset + field.PhysicalSize + 1;
            if (end > MaxRecordSize) RaiseError(QUARNE_RECTOOBIG, name);
            field.Offset = static_cast<uint16_t>(offset);
            offset = end;
        }
    }
}

void TDataCursor::ValidateIndexDefinitions(bool noPrimaryIndex, TIndexDescriptor* indexes,
                                           int secondaryCount, const TFieldDescriptor* fields,
                                           int fieldCount) {
    if (secondaryCount > MaxSecondaryIndexes || secondaryCount < 0) RaiseError(QUARNE_INDEXLIMIT);

    for (int slot = 0; slot <= secondaryCount; ++slot) {
        TIndexDescriptor& index = indexes[slot];
        std::string label;
        if (slot == PrimaryIndexSlot) {
            index.Name.clear();
            index.Unique = 1;
            label = PrimaryIndexLabel;
        } else {
            const std::string name = TrimBlanks(index.Name);
            // A name the descriptor cannot hold whole is refused rather than cut, since a
            // cut name may equal another index's.
            if (name.empty() || !IsIdentStartChar(static_cast<unsigned char>(name[0])) ||
                name.size() > IndexNameLength)
                RaiseError(QUARNE_INVALIDINDEXNAME, {}, name);
            for (int other = 1; other < slot; ++other)
                if (SameText(indexes[other].Name, name)) RaiseError(QUARNE_INDEXEXISTS, {}, name);
            index.Name = name;
            label = name;
        }
        const bool mayStop = slot == PrimaryIndexSlot && noPrimaryIndex;

        int keyFields = 0;
        uint32_t keySize = 0;
        bool ended = false;
        for (int k = 0; k < MaxIndexFields; ++k) {
            const uint16_t number = index.FieldNumbers[static_cast<size_t>(k)];
            if (number == 0) {
                ended = true;
                continue;
            }
            if (ended) RaiseError(QUARNE_INVALIDIDXDESC, std::to_string(number), label);
            const TFieldDescriptor* field = FindByNumber(fields, fieldCount, number);
            if (field == nullptr) {
                if (mayStop) break;
                RaiseError(QUARNE_INVALIDIDXDESC, std::to_string(number), label);
            }
            if (field->IsBlob()) RaiseError(QUARNE_SEARCHCOLREQD, field->Name.Str(), label);
            keySize +=
                static_cast<uint32_t>(FieldKeySize(field->FieldType, field->PhysicalSize)) + 1;
            ++keyFields;
        }
        if (index.Unique == 0) keySize += 4;
        if (keySize > MaxIndexKeySize) RaiseError(QUARNE_INVALIDKEY, {}, label);
        // An index without key fields orders nothing; only the missing primary index of a
        // table without one may be empty.
        if ((keySize == 0 || keyFields == 0) && !mayStop) RaiseError(QUARNE_INVALIDKEY, {}, label);

        for (int k = keyFields; k < MaxIndexFields; ++k)
            index.FieldNumbers[static_cast<size_t>(k)] = 0;
        index.FieldCount = static_cast<uint8_t>(keyFields);
        index.KeySize = static_cast<uint16_t>(keySize);
        index.RootPage = 0;
        index.FreeHead = 0;
        index.DataChainPage = 0;
    }

    TIndexDescriptor& text = indexes[FullTextIndexSlot];
    const std::string textLabel = TrimBlanks(text.Name);
    int textFields = 0;
    bool ended = false;
    for (int k = 0; k < MaxIndexFields; ++k) {
        const uint16_t number = text.FieldNumbers[static_cast<size_t>(k)];
        if (number == 0) {
            ended = true;
            continue;
        }
        if (ended) RaiseError(QUARNE_INVALIDIDXDESC, std::to_string(number), textLabel);
        const TFieldDescriptor* field = FindByNumber(fields, fieldCount, number);
        if (field == nullptr) RaiseError(QUARNE_INVALIDIDXDESC, std::to_string(number), textLabel);
        const bool memo = field->IsBlob() && field->SubType == FieldSubType::Memo;
        if (field->FieldType != FieldType::String && !memo)
            RaiseError(QUARNE_SEARCHCOLREQD, field->Name.Str(), textLabel);
        ++textFields;
    }
    text.FieldCount = static_cast<uint8_t>(textFields);
    text.KeySize = FullTextKeySize;
}

// The field list.

void TDataCursor::InstallFieldDescriptors(int count, const TFieldDescriptor* descriptors) {
    if (count > MaxFieldDescriptors || count < 0) RaiseError(QUARNE_FLDLIMIT);
    std::vector<TFieldDescriptor> copies(descriptors, descriptors + count);
    ValidateFieldDefinitions(true, copies.data(), count, false);
    uint32_t size = Table != nullptr ? Table->GetRecordSize() : Fields.RecordSize;
    for (TFieldDescriptor& field : copies) {
        if (field.Computed == 0) continue;
        if (size + field.PhysicalSize + 1u > static_cast<uint32_t>(MaxRecordSize))
            RaiseError(QUARNE_RECTOOBIG, field.Name.Str());
        field.Offset = static_cast<uint16_t>(size);
        size += field.PhysicalSize + 1u;
    }
    Fields.Descriptors = std::move(copies);
    Computed.Reset(Fields.Descriptors.size());
    Fields.Count = static_cast<uint16_t>(count);
    Fields.RecordSize = static_cast<uint16_t>(size);
    SetRecordFlags();
}

void TDataCursor::RecalcFieldOffsets() {
    uint32_t size = Table != nullptr ? Table->GetRecordSize() : Fields.RecordSize;
    const std::string origin =
        (Remote ? Remote->OriginDatabase() : Directory->Path).substr(0, MaxOriginLength);
    for (TFieldDescriptor& field : Fields.Descriptors) {
        if (field.Computed != 0) {
            if (size + field.PhysicalSize + 1u > static_cast<uint32_t>(MaxRecordSize))
                RaiseError(QUARNE_RECTOOBIG, field.Name.Str());
            field.Offset = static_cast<uint16_t>(size);
            size += field.PhysicalSize + 1u;
        }
        field.QualifiedName.Assign(TableName + "." + field.Name.Str());
        field.OriginFieldNumber = static_cast<uint16_t>(field.FieldNumber);
        field.OriginDatabase.Assign(origin);
    }
    Fields.RecordSize = static_cast<uint16_t>(size);
}

void TDataCursor::SetFieldExpression(int position, TTokenTreePtr expression) {
    if (!Computed.Set(position, std::move(expression)))
        RaiseError(QUARNE_OUTOFRANGE, std::to_string(position));
}

TExpToken* TDataCursor::GetFieldExpression(int position) const {
    return Computed.Get(position);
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

TFieldDescriptor TDataCursor::GetFieldDescriptor(int number) const {
    if (Remote) return Remote->GetFieldDescriptor(number);
    if (Fields.Restructuring) return GetOwnFieldDescriptorByNumber(number);
    return GetOwnFieldDescriptor(number);
}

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

TFieldDescriptor TDataCursor::GetTableFieldDescriptorByName(const std::string& name) const {
    TFieldDescriptor result;
    if (Table == nullptr || !Table->GetFieldDescriptorByName(name, result))
        RaiseError(QUARNE_OUTOFRANGE, name);
    return result;
}

bool TDataCursor::FindFieldDescriptor(const std::string& name, TFieldDescriptor& result) const {
    const TFieldDescriptor own = GetOwnFieldDescriptorByName(name);
    if (own.OriginFieldNumber == 0) return false;
    result = GetTableFieldDescriptorByNumber(own.OriginFieldNumber);
    return true;
}

int TDataCursor::GetFieldNumberByName(const std::string& name) const {
    for (size_t i = 0; i < Fields.Descriptors.size(); ++i)
        if (SameFieldName(Fields.Descriptors[i].Name.View(), name)) return static_cast<int>(i + 1);
    return 0;
}

void TDataCursor::UpdateTableFieldDescriptor(int position, const TFieldDescriptor& descriptor) {
    if (Table == nullptr) RaiseError(QUARNE_OUTOFRANGE, std::to_string(position));
    Table->UpdateFieldDescriptor(position, descriptor);
}

TIndexDescriptor TDataCursor::GetIndexDescriptor(uint8_t slot) const {
    if (slot == NaturalOrderSlot || Table == nullptr || slot >= IndexSlotCount) return {};
    return Table->GetIndexDescriptor(slot);
}

std::array<uint16_t, MaxIndexFields> TDataCursor::GetIndexFieldNumbers(uint8_t slot) const {
    if (slot == NaturalOrderSlot || Table == nullptr || slot >= IndexSlotCount) return {};
    return Table->GetIndexFieldNumbers(slot);
}

// Table forwarders and guards.

bool TDataCursor::HasNoPrimaryIndex() const {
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

void TDataCursor::CheckWritable() const {
    if (ReadOnly) RaiseError(QUARNE_OSEACCES);
}

void TDataCursor::CheckClosed() const {
    if (Opened) RaiseError(QUARNE_TABLEOPEN);
}

}  // namespace quarne
