// A stand-in table for the binder's and preparation's tests: a field list the resolver looks
// names up in, a record of values the value callback reads, and parse-bind-prepare helpers
// with the settings a cursor's filter uses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/binder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/preparation.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "tests/expr/tree_builders.h"

namespace quarne::test {

// Describes one column. The resolver and the record both copy from it, so a bound column and its
// stored value agree in type, size and scale.
struct TTestField {
    std::string Name;
    uint8_t Type;
    uint8_t SubType;
    int32_t Size;  // as a bound column has it (strings: length + 1)
    uint8_t Scale;
};

// Fields by position 1..n.
inline const std::vector<TTestField>& TestFields() {
    // A field's number is its index here plus one, and tests rely on it: Name is 1 and Last Name
    // is 2. Add new fields at the end. The list is static because its address is handed to the
    // binder as the resolver's owner.
    static const std::vector<TTestField> fields = {
        {"Name", FieldType::String, 0, 31, 0},
        {"Last Name", FieldType::String, 0, 21, 0},
        {"IntField", FieldType::Integer, 0, 4, 0},
        {"SmallField", FieldType::SmallInt, 0, 2, 0},
        {"BigField", FieldType::LargeInt, 0, 8, 0},
        {"FloatField", FieldType::Float, 0, 8, 0},
        {"BcdField", FieldType::Bcd, 0, 34, 2},
        {"DateField", FieldType::Date, 0, 4, 0},
        {"TimeField", FieldType::Time, 0, 4, 0},
        {"StampField", FieldType::TimeStamp, 0, 8, 0},
        {"Active", FieldType::Boolean, 0, 2, 0},
        {"Notes", FieldType::Blob, FieldSubType::Memo, 8, 0},
        {"Picture", FieldType::Blob, FieldSubType::Graphic, 8, 0},
        {"S50", FieldType::String, 0, 51, 0},
        {"S10", FieldType::String, 0, 11, 0},
        {"S20", FieldType::String, 0, 21, 0},
        {"LongFieldName", FieldType::String, 0, 3, 0},  // CHAR(2): shorter than its name
        {"WordField", FieldType::Word, 0, 2, 0},
    };
    return fields;
}

// Finds the column by an exact, case-sensitive match and writes its number and type into the
// token. False leaves the token untouched, and the binder then reports an invalid column name.
inline bool TestResolver(void* owner, TExpToken& column) {
    const auto& fields = *static_cast<const std::vector<TTestField>*>(owner);
    // There is just one table and it has no correlation name, so a qualified column is refused.
    if (!column.CorrelationName.empty()) return false;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].Name != column.ColumnName) continue;
        column.FieldNo = static_cast<uint16_t>(i + 1);
        column.DataType = fields[i].Type;
        column.SubType = fields[i].SubType;
        column.SetSize(fields[i].Size);
        column.Scale = fields[i].Scale;
        return true;
    }
    return false;
}

// A record: one value per field, each a bound Constant of the field's type.
struct TTestRecord {
    // Index i belongs to field number i + 1, the same order as TestFields().
    std::vector<TTokenTreePtr> Values;

    // Creates the values typed but NULL, so a test sets only the fields its expression reads.
    TTestRecord() {
        for (const TTestField& f : TestFields()) {
            TTokenTreePtr v(NewToken());
            v->Kind = ExpNodeKind::Constant;
            v->DataType = f.Type;
            v->SubType = f.SubType;
            v->SetSize(f.Size);
            v->Scale = f.Scale;
            v->IsNull = 1;
            Values.push_back(std::move(v));
        }
    }
    // An unknown name marks the test as failed, yet still returns the first value, since a
    // reference has to refer to something.
    TExpToken& Field(const std::string& name) {
        for (size_t i = 0; i < TestFields().size(); ++i)
            if (TestFields()[i].Name == name) return *Values[i];
        ADD_FAILURE() << "no field " << name;
        return *Values[0];
    }
    void SetString(const std::string& name, const std::string& text) {
        TExpToken& v = Field(name);
        v.ReserveValue(static_cast<int32_t>(text.size()) + 1);
        // Clears the whole block first, so a shorter text leaves no tail of a longer one. The zero
        // after the text is also what the value callback measures its length by.
        std::memset(v.Value, 0, static_cast<size_t>(v.ValueCapacity));
        std::memcpy(v.Value, text.data(), text.size());
        // An empty text is stored as NULL.
        v.IsNull = text.empty();
    }
    // Cuts x to the field's width: 2 bytes for SmallInt, Word and Boolean, 4 for Integer and Date,
    // 8 for LargeInt.
    void SetInt(const std::string& name, int64_t x) {
        TExpToken& v = Field(name);
        if (v.DataType == FieldType::SmallInt || v.DataType == FieldType::Word)
            StoreU16LE(v.Value, static_cast<uint16_t>(x));
        if (v.DataType == FieldType::Integer || v.DataType == FieldType::Date)
            StoreI32LE(v.Value, static_cast<int32_t>(x));
        if (v.DataType == FieldType::LargeInt) StoreI64LE(v.Value, x);
        if (v.DataType == FieldType::Boolean) StoreU16LE(v.Value, static_cast<uint16_t>(x));
        v.IsNull = 0;
    }
    // Writes 8 bytes without checking the type, so name must be a float or timestamp field.
    void SetDouble(const std::string& name, double x) {
        StoreDoubleLE(Field(name).Value, x);
        Field(name).IsNull = 0;
    }
    void SetCurrency(const std::string& name, TCurrency count) {
        TExpToken& v = Field(name);
        // If the count cannot be converted, the ASSERT leaves the method before the null flag is
        // cleared.
        ASSERT_TRUE(CurrencyToBcd(v.Scale, count, v.Value));
        v.IsNull = 0;
    }
};

// The value callback: source is the TTestRecord.
inline void TestValueCallback(void* source, const uint8_t*, TExpToken& value) {
    auto* record = static_cast<TTestRecord*>(source);
    // Field numbers start at 1; a 0 would index before the first value below.
    ASSERT_GE(value.FieldNo, 1);
    const TExpToken& v = *record->Values[value.FieldNo - 1];
    // The room must be reserved before the copy, since the whole capacity is copied and not just
    // the used part.
    value.ReserveValue(v.ValueCapacity);
    std::memcpy(value.Value, v.Value, static_cast<size_t>(v.ValueCapacity));
    value.IsNull = v.IsNull;
    // A string reports its actual length plus the terminator, not the column's size: 'abc' in Name
    // gives 4, not 31.
    if (v.DataType == FieldType::String)
        value.Size = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(v.Value),
                                                  static_cast<size_t>(v.ValueCapacity))) +
                     1;
}

constexpr uint8_t TestParseFlags =
    ExpParseFlag::ExtendedPredicates | ExpParseFlag::Aggregates | ExpParseFlag::AllColumns;

// Takes a text through the stages in order: Parse, Bind, Prepare, then Matches. Each stage returns
// an owned tree, and Record supplies the column values.
class TBindFixture : public TPoolFixture {
protected:
    TTokenTreePtr Parse(const std::string& text) {
        return TTokenTreePtr(Parser.ParseText(text, TestParseFlags));
    }
    // Parsed and bound as a filter binds: 10051, both flags, "filter expression".
    TTokenTreePtr Bind(const std::string& text, bool fromStrings = true, bool booleans = true) {
        // Binding changes the parsed tree in place. If it throws, the owner here releases the
        // tree.
        TTokenTreePtr tree = Parse(text);
        BindExpression(QUARNE_INVALIDFILTER, "db", "tbl", fromStrings, booleans, &TestResolver,
                       Owner(), nullptr, tree.get(), FilterContextName);
        return tree;
    }
    // The detail of the error binding raises, "" when it binds.
    std::string BindError(const std::string& text) {
        // LastCode and LastTable are written only when binding fails, so a caller that checks them
        // should reset them first.
        try {
            Bind(text);
        } catch (const EEngineError& e) {
            LastCode = e.ErrorCode;
            LastTable = e.Context[ecTable];
            return e.Context[ecDetail];
        }
        return "";
    }
    TTokenTreePtr Prepare(const std::string& text, bool noPartial = false,
                          bool caseInsensitive = false, uint16_t language = 0) {
        // The bound tree is released on return, so the prepared tree has to stand on its own.
        TTokenTreePtr bound = Bind(text);
        return TTokenTreePtr(PrepareExpression(bound.get(), &Record, &TestValueCallback, noPartial,
                                               caseInsensitive, language, 0));
    }
    // The boolean the prepared tree gives for Record.
    bool Matches(const TExpToken* prepared, uint16_t language = 0) {
        TTokenTreePtr v(
            EvaluateExpression(prepared, nullptr, &Record, language, 0, &TestValueCallback));
        // A NULL answer counts as no match, as does FALSE.
        return !v->IsNull && LoadU16LE(v->Value) != 0;
    }
    // The binder takes a plain void pointer, hence the cast; TestResolver turns it back into a
    // const list.
    void* Owner() { return const_cast<std::vector<TTestField>*>(&TestFields()); }

    TExpressionParser Parser{nullptr};
    TTestRecord Record;
    uint16_t LastCode = 0;
    std::string LastTable;
};

}  // namespace quarne::test
