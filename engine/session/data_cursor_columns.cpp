// The cursor's columns as the expression layer sees them: the resolver that binds a column
// name to a field of the cursor's list, the value callback that reads a field of a record
// buffer into a value node, and the computed fields that record editing keeps up to date
// with them. Filters (data_cursor_filters.cpp) and computed fields share the two, so a
// column means the same thing in both.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/expr/binder.h"
#include "engine/expr/column_source.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/preparation.h"
#include "engine/expr/type_rules.h"
#include "engine/session/data_cursor.h"

namespace quarne {

namespace {

// Context name of the errors of a computed field's text.
constexpr const char* ComputedFieldContextName = "computed field expression";

}  // namespace

bool TDataCursor::ResolveFilterColumn(void* owner, TExpToken& column) {
    auto* cursor = static_cast<TDataCursor*>(owner);
    if (cursor == nullptr) return false;
    // A cursor is one table: a correlation name can only be that table's name.
    if (!column.CorrelationName.empty() &&
        !SameFieldName(column.CorrelationName, cursor->TableName))
        return false;
    const int position = cursor->GetFieldNumberByName(column.ColumnName);
    const TFieldDescriptor* field = position > 0 ? cursor->FieldDescriptorAt(position) : nullptr;
    if (field == nullptr) return false;
    column.FieldNo = static_cast<uint16_t>(position);
    column.Source = TColumnSource::ToNode(cursor);
    column.DataType = field->FieldType;
    column.SubType = field->SubType;
    column.SetSize(std::max<int32_t>(field->PhysicalSize, 1));
    column.Scale = field->Scale;
    return true;
}

void TDataCursor::GetFilterColumnValue(void* source, const uint8_t* record, TExpToken& value) {
    auto* cursor = static_cast<TDataCursor*>(source);
    if (value.Source == nullptr) value.Source = TColumnSource::ToNode(cursor);
    const TFieldDescriptor* field =
        cursor != nullptr && record != nullptr ? cursor->FieldDescriptorAt(value.FieldNo) : nullptr;
    value.ReserveValue(TExpToken::DefaultValueSize);
    if (field == nullptr) {
        std::memset(value.Value, 0, static_cast<size_t>(value.ValueCapacity));
        value.IsNull = 1;
        return;
    }
    bool isNull = false;
    if (!field->IsBlob()) {
        value.ReserveValue(std::max<int32_t>(field->PhysicalSize, value.Size));
        cursor->GetFieldData(value.FieldNo, record, isNull, value.Value);
        value.IsNull = isNull ? 1 : 0;
        if (field->FieldType == FieldType::String) {
            const size_t length = strnlen(reinterpret_cast<const char*>(value.Value),
                                          field->PhysicalSize > 0 ? field->PhysicalSize - 1u : 0u);
            value.Value[length] = 0;
            value.Size = static_cast<int32_t>(length) + 1;
        }
        return;
    }
    cursor->GetFieldData(value.FieldNo, record, isNull, nullptr);
    std::vector<uint8_t> bytes;
    if (!isNull) {
        // Opened for the read only: the buffer holds its reference again afterwards.
        const uint16_t code =
            cursor->ReadRecordBlob(value.FieldNo, const_cast<uint8_t*>(record), bytes);
        if (code != QUARNE_NONE) cursor->RaiseError(code, field->Name.Str());
    }
    const bool memo = field->SubType == FieldSubType::Memo;
    const auto size = static_cast<int32_t>(bytes.size()) + (memo ? 1 : 0);
    value.ReserveValue(std::max<int32_t>(size, 1));
    std::memset(value.Value, 0, static_cast<size_t>(value.ValueCapacity));
    if (!bytes.empty()) std::memcpy(value.Value, bytes.data(), bytes.size());
    value.Size = size;
    value.IsNull = isNull ? 1 : 0;
}

void TDataCursor::SetFieldExpressionText(int position, const std::string& text) {
    const TFieldDescriptor* field = FieldDescriptorAt(position);
    if (field == nullptr || field->Computed == 0)
        RaiseError(QUARNE_INVALIDFLDTYPE, field != nullptr ? field->Name.Str() : std::string());
    const std::string database = GetDatabaseName();
    const std::string savedContext = Parser.ContextName;
    const uint16_t savedCode = Parser.ErrorCode;
    Parser.ErrorCode = QUARNE_INVALIDFILTER;
    Parser.ContextName = ComputedFieldContextName;
    Parser.DatabaseName = database;
    Parser.TableName = TableName;
    TTokenTreePtr parsed;
    try {
        parsed.reset(Parser.ParseText(text, ExpParseFlag::ExtendedPredicates));
    } catch (...) {
        Parser.ContextName = savedContext;
        Parser.ErrorCode = savedCode;
        throw;
    }
    Parser.ContextName = savedContext;
    Parser.ErrorCode = savedCode;
    if (parsed == nullptr)
        RaiseError(QUARNE_INVALIDFILTER, field->Name.Str(), {},
                   "computed field expression is empty");
    BindExpression(QUARNE_INVALIDFILTER, database, TableName, false, false,
                   &TDataCursor::ResolveFilterColumn, this, nullptr, parsed.get(),
                   ComputedFieldContextName);
    // The value is assigned to the field: its type must convert to the field's.
    if (parsed->DataType != 0 && !CastConversionAllowed(field->FieldType, parsed->DataType))
        RaiseError(QUARNE_INVALIDFILTER, field->Name.Str(), {},
                   "Type mismatch between computed field expression and field '" +
                       field->Name.Str() + "'");
    TTokenTreePtr prepared(PrepareExpression(parsed.get(), this, &TDataCursor::GetFilterColumnValue,
                                             true, false, Fields.LanguageId, Fields.SortId));
    SetFieldExpression(position, std::move(prepared));
}

void TDataCursor::EvaluateComputedFields(uint8_t* buffer) {
    if (!Fields.HasComputedFields || buffer == nullptr) return;
    // A field read during the evaluation (a BLOB opened for it) never starts another one.
    Computed.Evaluate(Fields.Descriptors.size(), [&](int position, const TExpToken& expression) {
        const TFieldDescriptor& field = Fields.Descriptors[static_cast<size_t>(position - 1)];
        // A BLOB field holds a reference, never a value a record image could carry.
        if (field.Computed == 0 || field.IsBlob()) return;
        TValuePtr result(EvaluateExpression(&expression, buffer, this, Fields.LanguageId,
                                            Fields.SortId, &TDataCursor::GetFilterColumnValue));
        if (result == nullptr || result->IsNull) {
            SetFieldData(position, buffer, false, true, nullptr);
            return;
        }
        // Converted into a work area of the field's own type and size, so the write below
        // never reads more than the value holds.
        TValuePtr stored(NewToken());
        stored->Kind = ExpNodeKind::Constant;
        stored->DataType = field.FieldType;
        stored->SubType = field.SubType;
        stored->Scale = field.Scale;
        stored->SetSize(std::max<int32_t>(field.PhysicalSize, 1));
        stored->ReserveValue(TExpToken::DefaultValueSize);
        AssignTokenValue(*stored, *result);
        SetFieldData(position, buffer, false, true, stored->IsNull ? nullptr : stored->Value);
    });
}

}  // namespace quarne
