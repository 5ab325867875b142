// Value nodes of every type for the evaluator's tests, and readers of a result's value. A
// value node is a bound Constant: its type, size and scale are set as the binder would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne::test {

inline TExpToken* TypedConstant(uint8_t type, int32_t size, uint8_t subType = 0) {
    TExpToken* n = NewToken();
    n->Kind = ExpNodeKind::Constant;
    n->DataType = type;
    n->SubType = subType;
    n->SetSize(size);
    return n;
}

inline TExpToken* SmallV(int16_t v) {
    TExpToken* n = TypedConstant(FieldType::SmallInt, 2);
    StoreU16LE(n->Value, static_cast<uint16_t>(v));
    return n;
}
inline TExpToken* WordV(uint16_t v) {
    TExpToken* n = TypedConstant(FieldType::Word, 2);
    StoreU16LE(n->Value, v);
    return n;
}
inline TExpToken* IntV(int32_t v) {
    TExpToken* n = TypedConstant(FieldType::Integer, 4);
    StoreI32LE(n->Value, v);
    return n;
}
inline TExpToken* LargeV(int64_t v) {
    TExpToken* n = TypedConstant(FieldType::LargeInt, 8);
    StoreU64LE(n->Value, static_cast<uint64_t>(v));
    return n;
}
inline TExpToken* FloatV(double v, uint8_t subType = 0) {
    TExpToken* n = TypedConstant(FieldType::Float, 8, subType);
    StoreDoubleLE(n->Value, v);
    return n;
}
// count is in ten-thousandths.
inline TExpToken* BcdV(int64_t count, uint8_t scale) {
    TExpToken* n = TypedConstant(FieldType::Bcd, BcdSize);
    n->Scale = scale;
    EXPECT_TRUE(CurrencyToBcd(scale, count, n->Value));
    return n;
}
inline TExpToken* BoolV(bool v) {
    TExpToken* n = TypedConstant(FieldType::Boolean, 2);
    StoreU16LE(n->Value, v ? 1 : 0);
    return n;
}
inline TExpToken* DateV(int32_t day) {
    TExpToken* n = TypedConstant(FieldType::Date, 4);
    StoreI32LE(n->Value, day);
    return n;
}
inline TExpToken* TimeV(int32_t msecs) {
    TExpToken* n = TypedConstant(FieldType::Time, 4);
    StoreI32LE(n->Value, msecs);
    return n;
}
inline TExpToken* StampV(double msecs) {
    TExpToken* n = TypedConstant(FieldType::TimeStamp, 8);
    StoreDoubleLE(n->Value, msecs);
    return n;
}
// A string value as a cursor gives it: size = length + 1; NULL when asked.
inline TExpToken* StrV(const std::string& s, bool isNull = false) {
    TExpToken* n = TypedConstant(FieldType::String, static_cast<int32_t>(s.size()) + 1);
    n->ReserveValue(static_cast<int32_t>(s.size()) + 1);
    std::memcpy(n->Value, s.data(), s.size());
    n->IsNull = isNull ? 1 : 0;
    return n;
}
inline TExpToken* MemoV(const std::string& s) {
    TExpToken* n = StrV(s);
    n->DataType = FieldType::Blob;
    n->SubType = FieldSubType::Memo;
    return n;
}
inline TExpToken* BytesV(const std::string& s) {
    TExpToken* n = TypedConstant(FieldType::Bytes, static_cast<int32_t>(s.size()));
    std::memcpy(n->Value, s.data(), s.size());
    return n;
}
// A NULL of a type: null flag set, value bytes zero.
inline TExpToken* NullV(uint8_t type, int32_t size = 4) {
    TExpToken* n = TypedConstant(type, size);
    n->IsNull = 1;
    return n;
}

inline int64_t BcdCount(const TExpToken& v) {
    TCurrency c = 0;
    EXPECT_TRUE(TryBcdToCurrency(v.Value, c));
    return c;
}
inline std::string TextOf(const TExpToken& v) {
    return std::string(reinterpret_cast<const char*>(v.Value),
                       strnlen(reinterpret_cast<const char*>(v.Value), v.ValueCapacity));
}

// Days of the stored date form (0001-01-01 is day 1).
constexpr int32_t Day18991230 = 693594;
constexpr double MsecsPerDay = 86400000.0;

// A stand-in record and its value callback: field n holds the n-th value added. Every read
// is logged, so a test sees which operands the evaluator looked at and in which order.
struct TValueRecord {
    std::vector<TTokenTreePtr> Fields;
    std::vector<uint16_t> Reads;

    // Adds the value as the next field and gives a Column node bound to it.
    TExpToken* Add(TExpToken* value, const std::string& name = "F") {
        Fields.emplace_back(value);
        TExpToken* c = NewToken();
        c->Kind = ExpNodeKind::Column;
        c->ColumnName = name;
        c->Text = name;
        c->FieldNo = static_cast<uint16_t>(Fields.size());
        c->DataType = value->DataType;
        c->SubType = value->SubType;
        c->Scale = value->Scale;
        c->SetSize(value->Size);
        return c;
    }

    static void Read(void* source, const uint8_t*, TExpToken& value) {
        auto* self = static_cast<TValueRecord*>(source);
        self->Reads.push_back(value.FieldNo);
        const TExpToken& field = *self->Fields.at(value.FieldNo - 1);
        value.ReserveValue(field.ValueCapacity);
        std::memset(value.Value, 0, static_cast<size_t>(value.ValueCapacity));
        std::memcpy(value.Value, field.Value, static_cast<size_t>(field.ValueCapacity));
        value.IsNull = field.IsNull;
        if (value.DataType == FieldType::String) value.SetSize(field.Size);
    }

    TTokenTreePtr Evaluate(const TExpToken* tree) {
        return TTokenTreePtr(EvaluateExpression(tree, nullptr, this, 0, 0, &Read));
    }
};

}  // namespace quarne::test
