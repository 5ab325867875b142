// Reading the values of evaluated nodes, shared by the binary operators and the functions.
// A value node's block may be smaller than its type's width or hold a text without a
// terminator (a damaged byte form, a callback that filled it short): every read here is
// bounded by the block, reading zeros where it has none, so no value reads past its block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne::value_access {

// The value's first width bytes (width <= 8), zero where its block has none.
inline void LoadBytes(const TExpToken& v, int32_t width, uint8_t* out) {
    std::memset(out, 0, static_cast<size_t>(width));
    const int32_t held = v.Value == nullptr ? 0 : std::min(width, v.ValueCapacity);
    if (held > 0) std::memcpy(out, v.Value, static_cast<size_t>(held));
}

inline uint16_t U16(const TExpToken& v) {
    uint8_t b[2];
    LoadBytes(v, 2, b);
    return LoadU16LE(b);
}

inline int32_t I32(const TExpToken& v) {
    uint8_t b[4];
    LoadBytes(v, 4, b);
    return LoadI32LE(b);
}

inline int64_t I64(const TExpToken& v) {
    uint8_t b[8];
    LoadBytes(v, 8, b);
    return static_cast<int64_t>(LoadU64LE(b));
}

inline double F64(const TExpToken& v) {
    uint8_t b[8];
    LoadBytes(v, 8, b);
    return LoadDoubleLE(b);
}

// The currency count of a BCD value; a block too small to hold a record counts as 0.
inline int64_t CurrencyCount(const TExpToken& v) {
    if (v.Value == nullptr || v.ValueCapacity < BcdSize) return 0;
    return BcdToCurrency(v.Value);
}

// An integer value as a signed 64-bit value (the word unsigned); 0 for other types.
inline int64_t IntegerOf(const TExpToken& v) {
    switch (v.DataType) {
        case FieldType::SmallInt:
            return static_cast<int16_t>(U16(v));
        case FieldType::Word:
            return U16(v);
        case FieldType::Integer:
            return I32(v);
        case FieldType::LargeInt:
            return I64(v);
        default:
            return 0;
    }
}

// Any number in extended precision (BCD in units, not counts); 0 for other types.
inline long double NumberOf(const TExpToken& v) {
    if (v.DataType == FieldType::Float) return F64(v);
    if (v.DataType == FieldType::Bcd) return static_cast<long double>(CurrencyCount(v)) / 10000.0L;
    return static_cast<long double>(IntegerOf(v));
}

// Whether x converts to int64 without leaving its range (NaN does not).
inline bool FitsInt64(long double x) {
    return x >= -9223372036854775808.0L && x < 9223372036854775808.0L;
}

// A number as a 32-bit integer, toward zero and held to the 32-bit range; a value of another
// type is read as the 32-bit integer it holds.
inline int32_t Int32Of(const TExpToken& v) {
    long double x;
    if (v.DataType == FieldType::Float || v.DataType == FieldType::Bcd)
        x = NumberOf(v);
    else if (IsIntegerType(v.DataType))
        x = static_cast<long double>(IntegerOf(v));
    else
        return I32(v);
    if (!(x == x)) return 0;
    return static_cast<int32_t>(std::clamp<long double>(x, INT32_MIN, INT32_MAX));
}

// String or memo: the types whose values are texts.
inline bool IsText(const TExpToken& v) {
    return v.DataType == FieldType::String ||
           (v.DataType == FieldType::Blob && v.SubType == FieldSubType::Memo);
}

// A constant's or value's text as stored, whatever its null flag: no further than its Size
// (and its block), up to its terminator.
inline std::string StoredText(const TExpToken& v) {
    const int32_t limit = v.ValueCapacity > 0 ? std::min(v.Size, v.ValueCapacity) : v.Size;
    if (v.Value == nullptr || limit < 1) return {};
    const char* p = reinterpret_cast<const char*>(v.Value);
    return std::string(p, strnlen(p, static_cast<size_t>(limit)));
}

// A value's text, terminated: a NULL text is empty, and a block without a terminator is read
// only as far as it goes.
class TTextOf {
public:
    explicit TTextOf(const TExpToken& v) {
        if (v.IsNull != 0 || v.Value == nullptr || v.ValueCapacity <= 0) return;
        const char* p = reinterpret_cast<const char*>(v.Value);
        const size_t cap = static_cast<size_t>(v.ValueCapacity);
        if (std::memchr(p, 0, cap) != nullptr) {
            Text = p;
            Length = std::strlen(p);
        } else {
            Copy.assign(p, cap);
            Text = Copy.c_str();
            Length = cap;
        }
    }
    TTextOf(const TTextOf&) = delete;
    TTextOf& operator=(const TTextOf&) = delete;

    const char* c_str() const { return Text; }
    size_t size() const { return Length; }
    std::string str() const { return std::string(Text, Length); }

private:
    const char* Text = "";
    size_t Length = 0;
    std::string Copy;
};

}  // namespace quarne::value_access
