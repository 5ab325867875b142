/*
 * Translates a framework field type into the engine's type and subtype with one switch that keeps
 * no state. Several framework types share an engine type, so the result cannot always be turned
 * back.
 */
#include "components/field_type_map.h"

#include "engine/storage/field_types.h"

namespace quarne {

TEngineFieldType EngineFieldType(platform::TFieldType type) {
    using namespace platform;
    // The subtype keeps apart what the type alone would merge: ftInteger and ftAutoInc both give
    // Integer, and only the second carries AutoInc.
    switch (type) {
        case ftString: case ftGuid: return {FieldType::String, 0};
        case ftFixedChar: return {FieldType::String, FieldSubType::FixedString};
        case ftWideString: return {FieldType::String, FieldSubType::WideString};
        case ftSmallint: return {FieldType::SmallInt, 0};
        case ftInteger: return {FieldType::Integer, 0};
        case ftAutoInc: return {FieldType::Integer, FieldSubType::AutoInc};
        case ftWord: return {FieldType::Word, 0};
        case ftBoolean: return {FieldType::Boolean, 0};
        case ftFloat: return {FieldType::Float, 0};
        case ftCurrency: return {FieldType::Float, FieldSubType::Money};
        case ftBCD: return {FieldType::Bcd, 0};
        case ftDate: return {FieldType::Date, 0};
        case ftTime: return {FieldType::Time, 0};
        case ftDateTime: return {FieldType::TimeStamp, 0};
        case ftBytes: return {FieldType::Bytes, 0};
        case ftVarBytes: return {FieldType::VarBytes, 0};
        // These five become a plain Blob with subtype 0, so the difference between them is lost.
        case ftBlob: case ftParadoxOle: case ftDBaseOle: case ftOraBlob: case ftOraClob:
            return {FieldType::Blob, 0};
        case ftMemo: return {FieldType::Blob, FieldSubType::Memo};
        case ftGraphic: return {FieldType::Blob, FieldSubType::Graphic};
        case ftFmtMemo: return {FieldType::Blob, FieldSubType::FormattedMemo};
        case ftTypedBinary: return {FieldType::Blob, FieldSubType::TypedBinary};
        case ftLargeint: return {FieldType::LargeInt, 0};
        case ftCursor: return {17, 0};
        case ftADT: return {20, 0};
        case ftArray: return {21, 0};
        case ftReference: return {22, 0};
        case ftDataSet: return {23, 0};
        // The empty braces give Type 0 and SubType 0, which callers must test for before using the
        // type.
        default: return {};
    }
}

}  // namespace quarne
