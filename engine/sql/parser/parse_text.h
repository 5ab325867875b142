// Small helpers every SQL parser file shares: the 255-byte cut of the texts a query keeps,
// and the string constants that name columns.
#pragma once

#include <string>

#include "engine/expr/exp_token.h"
#include "engine/expr/value_access.h"
#include "engine/storage/field_types.h"

namespace quarne::sql_text {

// Names, texts and passwords a query keeps: at most 255 bytes (a byte cut).
constexpr size_t MaxShortText = 255;

inline std::string ShortText(std::string text) {
    if (text.size() > MaxShortText) text.resize(MaxShortText);
    return text;
}

// A non-null string constant (no parameter): what may name a column where a name stands.
inline bool IsStringConstant(const TExpToken& node) {
    return node.Kind == ExpNodeKind::Constant && node.IsNull == 0 && node.IsParameter == 0 &&
           node.DataType == FieldType::String;
}

// A string constant's text, up to its terminator and never past its block.
inline std::string ConstantText(const TExpToken& node) {
    return value_access::StoredText(node);
}

}  // namespace quarne::sql_text
