// The checks of a table definition (definition_check.h). They run in a fixed order and stop
// at the first violation, so one definition always gives the same error; nothing has been
// written when they raise. A table definition is refused for everything the open's check of
// the data file would refuse afterwards (field numbers that are not the positions, literals
// longer than their descriptor slot), and for definitions the engine could store but not
// use: a second auto-increment field (both would be the record's one value), a string or
// byte field of size 0, a minimum above the maximum (no value could be posted).
#include "engine/session/definition_check.h"

#include <string>

#include "engine/storage/data_file.h"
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

void TDefinitionCheck::CheckTable(uint16_t languageId, uint16_t sortId,
                                          bool computedAllowed, bool noPrimaryIndex,
                                          TIndexDescriptor* indexes, int secondaryCount,
                                          TFieldDescriptor* fields, int fieldCount,
                                          int32_t startingAutoInc, uint32_t blobBlockSize,
                                          const std::string& password, bool encrypted) {
    if (encrypted) {
        const std::string trimmed = TrimBlanks(password);
        if (trimmed.empty() || trimmed.size() > MaxPasswordLength)
            Raise(QUARNE_INVALIDPASSWORD);
    }
    if (languageId != 0 && !IsLanguageInstalled(languageId, sortId))
        Raise(QUARNE_CANNOTLOADLDDRV);
    if (fieldCount > MaxFieldCount || fieldCount < 0 || startingAutoInc < -1)
        Raise(QUARNE_FLDLIMIT);
    if (secondaryCount > MaxSecondaryIndexes || secondaryCount < 0) Raise(QUARNE_INDEXLIMIT);
    if (blobBlockSize < 64) Raise(QUARNE_BLOBLIMIT);
    CheckFields(computedAllowed, fields, fieldCount, true);
    // Strings compare under the new table's language, which only this check knows.
    for (int i = 0; i < fieldCount; ++i)
        if (LimitsOutOfOrder(fields[i], languageId, sortId))
            Raise(QUARNE_INVALIDVCHKSTRUCT, fields[i].Name.Str());
    CheckIndexes(noPrimaryIndex, indexes, secondaryCount, fields, fieldCount);
}

void TDefinitionCheck::CheckFields(bool computedAllowed, TFieldDescriptor* fields,
                                           int count, bool assignOffsets) {
    if (count > MaxFieldCount || count < 0) Raise(QUARNE_FLDLIMIT);
    // Offsets are assigned for a table's own definition, which the data file stores.
    const bool tableDefinition = assignOffsets;
    // A restructure matches its new fields to the old ones by number and renumbers the copy
    // by position afterwards; the copy's open checks no descriptors.
    const bool numbersArePositions = tableDefinition && !NumbersMayDiffer;
    bool autoIncSeen = false;
    int64_t offset = RecordImage::Data;
    for (int i = 0; i < count; ++i) {
        TFieldDescriptor& field = fields[i];

        // A length byte above what the descriptor holds is a longer name, never cut.
        const bool overlong = field.Name.Length > field.Name.Capacity;
        const std::string name = TrimBlanks(field.Name.View());
        if (name.empty() || !IsIdentStartChar(static_cast<unsigned char>(name[0])) || overlong)
            Raise(QUARNE_INVALIDFIELDNAME, name);
        for (int j = 0; j < i; ++j)
            if (SameFieldName(fields[j].Name.View(), name))
                Raise(QUARNE_INVALIDFIELDNAME, name);
        field.Name.Assign(name);

        for (int j = 0; j < i; ++j)
            if (fields[j].FieldNumber == field.FieldNumber) Raise(QUARNE_INVALIDFLDTYPE, name);
        if (numbersArePositions && field.FieldNumber != i + 1)
            Raise(QUARNE_INVALIDFLDTYPE, name);
        // Type 0 and codes the engine does not know have no record layout.
        if (!IsKnownFieldType(field.FieldType)) Raise(QUARNE_INVALIDFLDTYPE, name);
        if (tableDefinition && field.IsAutoInc()) {
            if (autoIncSeen) Raise(QUARNE_INVALIDFLDTYPE, name);
            autoIncSeen = true;
        }

        if (HasDeclaredSize(field.FieldType)) {
            if (field.Size > MaxDeclaredSize || (tableDefinition && field.Size == 0))
                Raise(QUARNE_INVALIDFLDTYPE, name);
        } else {
            field.Size = 0;
        }

        if (Overlong(field.DefaultValue) || Overlong(field.MinValue) || Overlong(field.MaxValue))
            Raise(QUARNE_INVALIDVCHKSTRUCT, name);
        for (const auto* literal : {&field.DefaultValue, &field.MinValue, &field.MaxValue})
            if (!IsValidLiteralForType(literal->Str(), field.FieldType))
                Raise(QUARNE_INVALIDVCHKSTRUCT, name);

        if (field.Computed != 0 && !computedAllowed) Raise(QUARNE_INVALIDFLDTYPE, name);

        if (field.FieldType != FieldType::Bcd) field.Scale = 0;
        field.SetPhysicalSizeAndScale();

        if (!assignOffsets) continue;
        if (field.IsAutoInc()) {
            field.Offset = RecordImage::Id;
        } else if (field.Computed == 0) {
            // Offsets are 16 bits: a record that outgrows them is refused here rather than
            // with offsets that wrapped.
            const int64_t end = offset + field.PhysicalSize + 1;
            if (end > MaxRecordSize) Raise(QUARNE_RECTOOBIG, name);
            field.Offset = static_cast<uint16_t>(offset);
            offset = end;
        }
    }
}

void TDefinitionCheck::CheckIndexes(bool noPrimaryIndex, TIndexDescriptor* indexes,
                                           int secondaryCount, const TFieldDescriptor* fields,
                                           int fieldCount) {
    if (secondaryCount > MaxSecondaryIndexes || secondaryCount < 0) Raise(QUARNE_INDEXLIMIT);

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
                Raise(QUARNE_INVALIDINDEXNAME, {}, name);
            for (int other = 1; other < slot; ++other)
                if (SameText(indexes[other].Name, name)) Raise(QUARNE_INDEXEXISTS, {}, name);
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
            if (ended) Raise(QUARNE_INVALIDIDXDESC, std::to_string(number), label);
            const TFieldDescriptor* field = FindByNumber(fields, fieldCount, number);
            if (field == nullptr) {
                if (mayStop) break;
                Raise(QUARNE_INVALIDIDXDESC, std::to_string(number), label);
            }
            if (field->IsBlob()) Raise(QUARNE_SEARCHCOLREQD, field->Name.Str(), label);
            keySize +=
                static_cast<uint32_t>(FieldKeySize(field->FieldType, field->PhysicalSize)) + 1;
            ++keyFields;
        }
        if (index.Unique == 0) keySize += 4;
        if (keySize > MaxIndexKeySize) Raise(QUARNE_INVALIDKEY, {}, label);
        // An index without key fields orders nothing; only the missing primary index of a
        // table without one may be empty.
        if ((keySize == 0 || keyFields == 0) && !mayStop) Raise(QUARNE_INVALIDKEY, {}, label);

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
        if (ended) Raise(QUARNE_INVALIDIDXDESC, std::to_string(number), textLabel);
        const TFieldDescriptor* field = FindByNumber(fields, fieldCount, number);
        if (field == nullptr) Raise(QUARNE_INVALIDIDXDESC, std::to_string(number), textLabel);
        const bool memo = field->IsBlob() && field->SubType == FieldSubType::Memo;
        if (field->FieldType != FieldType::String && !memo)
            Raise(QUARNE_SEARCHCOLREQD, field->Name.Str(), textLabel);
        ++textFields;
    }
    text.FieldCount = static_cast<uint8_t>(textFields);
    text.KeySize = FullTextKeySize;
}

// The field list.

void TDefinitionCheck::Raise(uint16_t code, const std::string& field, const std::string& index,
                             const std::string& detail) const {
    RaiseErrorWithContext(code, {}, {}, Database, Table, field, index, detail);
}

}  // namespace quarne
