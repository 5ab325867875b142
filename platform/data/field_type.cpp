/*
 * Answers questions about a field type from its ordinal or from short case lists. CheckFieldSize
 * depends on IsValidFieldSize, which takes its limit from IsSizedType and IsBlobType, so moving a
 * type between those groups also changes the sizes it accepts.
 */
#include "platform/data/field_type.h"

#include "platform/data/database_error.h"

namespace platform {

const char* FieldTypeName(TFieldType type) {
    // The enum value is the index, so a type added to TFieldType needs its name at the same
    // position; an omitted last name would leave a null pointer.
    static const char* const names[FieldTypeCount] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency",
        "BCD", "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo",
        "Graphic", "FmtMemo", "ParadoxOle", "dBaseOle", "TypedBinary", "Cursor", "FixedChar",
        "WideString", "LargeInt", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob",
        "Variant", "Interface", "IDispatch", "Guid",
    };
    // The bound is checked before indexing, because a cast can produce any byte value.
    return type < FieldTypeCount ? names[type] : "Unknown";
}

bool IsBlobType(TFieldType type) {
    return (type >= ftBlob && type <= ftTypedBinary) || type == ftOraBlob || type == ftOraClob;
}

bool IsSizedType(TFieldType type) {
    switch (type) {
    case ftString: case ftFixedChar: case ftWideString: case ftGuid: case ftBytes: case ftVarBytes:
        return true;
    default:
        return false;
    }
}

bool IsValidFieldSize(TFieldType type, int32_t size) {
    if (IsSizedType(type)) return size >= 0 && size <= MaxStringSize;
    if (type == ftBCD) return size >= 0 && size <= MaxBCDScale;
    if (IsBlobType(type) || type == ftADT || type == ftArray || type == ftReference ||
        type == ftDataSet)
        return size >= 0;
    return size == 0;
}

void CheckFieldSize(TFieldType type, int32_t size, const TComponent* component) {
    if (!IsValidFieldSize(type, size)) DatabaseError(SInvalidFieldSize, component);
}

}  // namespace platform
