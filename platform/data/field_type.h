// TFieldType: the framework's data types of fields, field definitions and parameters, in the
// platform's order (ranges such as ftBlob .. ftTypedBinary, the BLOB kinds, rely on it), with
// their names as messages show them and the sizes a field definition of each type may have.
#pragma once

#include <cstdint>

namespace platform {

enum TFieldType : uint8_t {
    ftUnknown, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency, ftBCD,
    ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo, ftGraphic,
    ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar, ftWideString,
    ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob, ftVariant,
    ftInterface, ftIDispatch, ftGuid,
};

constexpr int FieldTypeCount = ftGuid + 1;

// "Unknown", "String", "SmallInt", ...; "Unknown" for a value outside the enumeration.
const char* FieldTypeName(TFieldType type);

// ftBlob .. ftTypedBinary, ftOraBlob and ftOraClob.
bool IsBlobType(TFieldType type);
// Types whose size is a length in characters or bytes: ftString, ftFixedChar, ftWideString,
// ftGuid, ftBytes, ftVarBytes.
bool IsSizedType(TFieldType type);

// Largest size of a string or bytes type.
constexpr int32_t MaxStringSize = 8192;
// Largest scale (the size) of a BCD type.
constexpr int32_t MaxBCDScale = 32;

// Whether a definition of the type may have the size: 0 .. MaxStringSize for the sized types,
// 0 .. MaxBCDScale for ftBCD, any size from 0 for BLOBs and the structured types (ftADT,
// ftArray, ftReference, ftDataSet: a count of children), 0 only for all others.
bool IsValidFieldSize(TFieldType type, int32_t size);
class TComponent;
// Raises EDatabaseError "Invalid field size" (naming component) when the size is not valid.
void CheckFieldSize(TFieldType type, int32_t size, const TComponent* component = nullptr);

}  // namespace platform
