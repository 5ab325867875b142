/*
 * Computes the value of function and predicate nodes in a bound expression tree and stores it in a
 * result node the caller supplies. EvaluateFunction and EvaluatePredicate pick a routine by the
 * node's Code; the routine evaluates the arguments it needs through EvaluateNode, so control runs
 * down the tree recursively and values come back up as TValuePtr objects. The routines then write
 * into result, either copying an argument with its type (TakeValue), assigning to it
 * (AssignTokenValue) or storing text, integer or boolean bytes. Nothing is kept between calls:
 * language, sort order and other surroundings arrive in the evaluation context, and the tree
 * itself is read, never changed.
 */
#include "engine/expr/expr_functions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/expr/binary_ops.h"
#include "engine/expr/column_source.h"
#include "engine/expr/type_rules.h"
#include "engine/expr/value_access.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/date_rules.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/like_match.h"
#include "engine/storage/os_locale.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

using namespace value_access;

// Splits a timestamp, counted in milliseconds, into whole days and the time within the day: 24 *
// 60 * 60 * 1000.
constexpr int64_t MsecsPerDay = 86400000;

// Being noreturn matters to the callers: ArgumentOf dereferences its pointer right after the null
// test, and SetText relies on the length being in range.
[[noreturn]] void RaiseInternal(const std::string& what) {
    RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {}, {}, {}, {}, {}, what);
}

// Argument i, which a bound tree always has; a tree that lacks it (a damaged byte form) is
// refused rather than read.
const TExpToken& ArgumentOf(const TExpToken& node, int32_t i) {
    // GetArgument gives nullptr both for an index past the list and for an empty entry, so one
    // test covers both. The message counts from 1: a missing argument 0 is reported as "argument
    // 1".
    const TExpToken* argument = node.GetArgument(i);
    if (argument == nullptr)
        RaiseInternal("Internal error: Function '" + node.Text + "' without argument " +
                      std::to_string(i + 1));
    return *argument;
}

// The returned TValuePtr must stay in scope for as long as a raw pointer to the value is in use,
// as EvaluateInSubSelect does with its two links.
TValuePtr EvaluateArgument(const TExpToken& node, int32_t i, const TEvaluationContext& context) {
    return EvaluateNode(ArgumentOf(node, i), context);
}

// result becomes a copy of the value: type, subtype, size, scale, null flag and bytes.
void TakeValue(TExpToken& result, const TExpToken& value) {
    // The type fields are overwritten too, so a routine that needs what result held before, as
    // EvaluateRound needs the scale, must save it before this call.
    result.DataType = value.DataType;
    result.SubType = value.SubType;
    result.Scale = value.Scale;
    result.IsNull = value.IsNull;
    // Whole blocks are copied rather than Size bytes, so the reservation goes by capacity as well.
    // It must come before the copy because result may hold a smaller block.
    result.ReserveValue(value.ValueCapacity);
    if (value.ValueCapacity > 0)
        std::memcpy(result.Value, value.Value, static_cast<size_t>(value.ValueCapacity));
    // Size is set directly: the block is already large enough, and SetSize would free it for a
    // value whose Size is 0.
    result.Size = value.Size;
}

// The text's block holds a terminator (grown by one zero-filled block when it has none), so
// the in-place text helpers stop inside it.
char* TerminatedText(TExpToken& value) {
    // The null test comes first because memchr must not be given a null block. Asking for one byte
    // more than the capacity adds a whole block: 256 bytes full of text become 512, and byte 256
    // is a zero that ends the string.
    if (value.Value == nullptr || std::memchr(value.Value, 0, value.ValueCapacity) == nullptr)
        value.ReserveValue(value.ValueCapacity + 1);
    return reinterpret_cast<char*>(value.Value);
}

// Type, Size and scale stay as they are; only the flag and the bytes change. Zeroing the whole
// block means no earlier text or number remains under the null flag.
void SetNull(TExpToken& result) {
    result.IsNull = 1;
    if (result.Value != nullptr && result.ValueCapacity > 0)
        std::memset(result.Value, 0, static_cast<size_t>(result.ValueCapacity));
}

// result holds the text (size: its length plus 1); an empty text is NULL.
void SetText(TExpToken& result, const char* text, size_t length) {
    // The terminator needs one byte more, and INT32_MAX + 1 would overflow the 32-bit size, so
    // INT32_MAX itself is refused.
    if (length >= static_cast<size_t>(INT32_MAX))
        RaiseInternal("Internal error: Function result too long");
    const int32_t size = static_cast<int32_t>(length) + 1;
    // SetSize does nothing when Size already equals the new size, even if the block is too small
    // or absent. The ReserveValue that follows guarantees the bytes in that case.
    result.SetSize(size);
    result.ReserveValue(size);
    // The block is cleared before the copy, which both supplies the terminator and removes a
    // longer earlier text. For this reason text must not point into result's own block.
    std::memset(result.Value, 0, static_cast<size_t>(result.ValueCapacity));
    if (length > 0) std::memcpy(result.Value, text, length);
    result.IsNull = length == 0 ? 1 : 0;
}

// Writes the bytes and the null flag only. DataType and Size are left alone, so the result node
// must already describe an integer.
void SetInt32(TExpToken& result, int32_t v) {
    result.ReserveValue(4);
    StoreI32LE(result.Value, v);
    result.IsNull = 0;
}

// A boolean is stored as a 16-bit little-endian word, which is why EvaluateChoice reads its
// condition with U16.
void SetBoolean(TExpToken& result, bool v) {
    result.ReserveValue(2);
    StoreU16LE(result.Value, NormalizeBoolean(v ? 1 : 0));
    result.IsNull = 0;
}

// The text is copied first and then mapped in place in result, so the argument's value is not
// altered. A NULL argument needs no branch, since TakeValue has already carried its flag over.
void EvaluateCaseMap(const TExpToken& node, const TEvaluationContext& context, TExpToken& result,
                     bool upper) {
    TValuePtr value = EvaluateArgument(node, 0, context);
    TakeValue(result, *value);
    char* text = TerminatedText(result);
    if (upper)
        LocaleUpperCase(context.Language, context.Sort, text);
    else
        LocaleLowerCase(context.Language, context.Sort, text);
}

// The result is never longer than what the text holds from start on, whatever the length
// argument says, so a huge length allocates nothing.
void EvaluateSubstring(const TExpToken& node, const TEvaluationContext& context,
                       TExpToken& result) {
    TValuePtr s = EvaluateArgument(node, 0, context);
    TValuePtr startValue = EvaluateArgument(node, 1, context);
    const TTextOf text(*s);
    // Positions count from 1, and a start of zero or below is read as 1. The 64-bit type keeps the
    // subtractions below from overflowing.
    const int64_t start = std::max<int32_t>(1, Int32Of(*startValue));
    // For 'ABCDE' and start 2 this gives 5 - 1 = 4 characters; for start 9 it would be -3 and
    // becomes 0.
    const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(text.size()) - (start - 1));
    int64_t length = available;
    if (node.GetArgument(2) != nullptr) {
        TValuePtr lengthValue = EvaluateArgument(node, 2, context);
        // With 'ABCDE', start 2 and length 10, the length is cut to 4 and the result is 'BCDE'. A
        // negative length becomes 0, which SetText turns into NULL.
        length = std::clamp<int64_t>(Int32Of(*lengthValue), 0, available);
    }
    // When nothing is left to take, the offset is 0, because start - 1 may lie far beyond the end
    // of the text and even forming that pointer would be invalid.
    SetText(result, text.c_str() + (length > 0 ? start - 1 : 0), static_cast<size_t>(length));
}

// Works in two passes: the first measures the result, the second writes it into a buffer of that
// length plus a terminator. The argument order is search, replacement, searched string, so the
// text being changed is the last one.
void EvaluateReplace(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr search = EvaluateArgument(node, 0, context);
    TValuePtr replacement = EvaluateArgument(node, 1, context);
    TValuePtr s = EvaluateArgument(node, 2, context);
    const TTextOf sub(*search), with(*replacement), text(*s);
    const size_t length = ReplacedLength(sub.c_str(), with.c_str(), text.c_str());
    // Refused before anything is allocated: no value block holds it.
    if (length >= static_cast<size_t>(INT32_MAX))
        RaiseInternal("Internal error: Function result too long");
    std::string replaced(length + 1, '\0');
    ReplaceAllSubStr(sub.c_str(), with.c_str(), text.c_str(), replaced.data());
    SetText(result, replaced.data(), length);
}

// Serves both POS and OCCURS, which differ only in the helper called. Only a NULL in the searched
// string makes the result NULL; the search argument's null flag is not tested.
void EvaluateSearch(const TExpToken& node, const TEvaluationContext& context, TExpToken& result,
                    bool count) {
    TValuePtr search = EvaluateArgument(node, 0, context);
    TValuePtr s = EvaluateArgument(node, 1, context);
    if (s->IsNull != 0) {
        SetNull(result);
        return;
    }
    const TTextOf sub(*search), text(*s);
    SetInt32(result,
             count ? CountSubStr(sub.c_str(), text.c_str()) : SubStrPos(sub.c_str(), text.c_str()));
}

void EvaluateTrim(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    // The character is a constant the binder checked; it is read, not evaluated.
    const TExpToken& characterNode = ArgumentOf(node, 0);
    // Only the first byte of the constant counts. A missing or empty block gives '\0', and then
    // the text is left untrimmed.
    const char c = characterNode.Value != nullptr && characterNode.ValueCapacity > 0
                       ? static_cast<char>(characterNode.Value[0])
                       : '\0';
    TValuePtr value = EvaluateArgument(node, 1, context);
    TakeValue(result, *value);
    if (result.IsNull != 0) return;
    char* text = TerminatedText(result);
    if (c != '\0') {
        if (node.Code == ExpFunctionCode::TrimLeading)
            TrimCharLeft(text, c);
        else if (node.Code == ExpFunctionCode::TrimTrailing)
            TrimCharRight(text, c);
        else
            TrimChar(text, c);
    }
    // A text made up wholly of the trimmed character ends as NULL, in line with SetText: 'xxx'
    // trimmed of 'x' is NULL, while 'xxabxx' trimmed on both sides is 'ab'.
    if (text[0] == '\0') SetNull(result);
}

void EvaluateLength(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr value = EvaluateArgument(node, 0, context);
    if (value->IsNull != 0) {
        SetNull(result);
        return;
    }
    const TTextOf text(*value);
    // The cap keeps the conversion to a signed 32-bit count from wrapping for an oversized text.
    SetInt32(result, static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX)));
}

// The date (as a platform date-time) and the milliseconds since midnight of a date, time or
// timestamp value; a time stands for the day 1899-12-30, a date for its midnight.
void SplitDateTime(const TExpToken& value, platform::TDateTime& date, int64_t& msecs) {
    // Both outputs get a value before any branch, so an unexpected type or an out-of-range stamp
    // still leaves them defined.
    date = 0;
    msecs = 0;
    if (value.DataType == FieldType::Date) {
        date = StoredDateToDateTime(I32(value));
    } else if (value.DataType == FieldType::Time) {
        msecs = I32(value);
    } else if (value.DataType == FieldType::TimeStamp) {
        const long double stamp = std::round(static_cast<long double>(F64(value)));
        // Converting a floating value outside the int64 range is undefined in C++, so such a stamp
        // keeps day 0 and midnight.
        if (!FitsInt64(stamp)) return;
        const int64_t whole = static_cast<int64_t>(stamp);
        // A stamp of 90000000 splits into day 1 and 3600000 milliseconds, which is one o'clock.
        int64_t day = whole / MsecsPerDay;
        msecs = whole % MsecsPerDay;
        // C++ division truncates toward zero, so stamps before day 0 need a correction. A stamp of
        // -1 gives day 0 and remainder -1, which becomes day -1 and 86399999, the last millisecond
        // of the day before.
        if (msecs < 0) {
            msecs += MsecsPerDay;
            --day;
        }
        // A day number that does not fit 32 bits leaves date at 0, but the time of day already
        // computed is kept.
        if (day >= INT32_MIN && day <= INT32_MAX)
            date = StoredDateToDateTime(static_cast<int32_t>(day));
    }
}

int32_t ExtractPart(uint8_t code, const TExpToken& value) {
    platform::TDateTime date;
    int64_t msecs;
    SplitDateTime(value, date, msecs);
    // A part the type does not carry reads as 0: a time has no year, month or day, and a date has
    // no hour, minute or second. Week, day of week and day of year don't look at these flags and
    // use whatever date SplitDateTime gave.
    const bool hasDate = value.DataType != FieldType::Time;
    const bool hasTime = value.DataType != FieldType::Date;
    int year = 0, month = 0, day = 0;
    // A failed decode may have left partial output, so all three are set to 0 together.
    if (hasDate && !platform::DecodeDate(date, year, month, day)) year = month = day = 0;
    switch (code) {
        case ExpFunctionCode::ExtractYear:
            return year;
        case ExpFunctionCode::ExtractMonth:
            return month;
        case ExpFunctionCode::ExtractDay:
            return day;
        case ExpFunctionCode::ExtractHour:
            // For 5025000 milliseconds, which is 01:23:45, the hour is 5025000 / 3600000 = 1, the
            // minute 83 % 60 = 23 and the second 5025 % 60 = 45.
            return hasTime ? static_cast<int32_t>(msecs / 3600000) : 0;
        case ExpFunctionCode::ExtractMinute:
            return hasTime ? static_cast<int32_t>(msecs / 60000 % 60) : 0;
        case ExpFunctionCode::ExtractSecond:
            return hasTime ? static_cast<int32_t>(msecs / 1000 % 60) : 0;
        case ExpFunctionCode::ExtractWeek:
            return IsoWeekOfYear(date);
        case ExpFunctionCode::ExtractDayOfWeek:
            return IsoDayOfWeek(date);
        case ExpFunctionCode::ExtractDayOfYear:
            return DayOfYear(date);
        default:
            return 0;
    }
}

void EvaluateExtract(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr value = EvaluateArgument(node, 0, context);
    if (value->IsNull != 0) {
        SetNull(result);
        return;
    }
    SetInt32(result, ExtractPart(node.Code, *value));
}

// Evaluates the test and then just the chosen branch, so an error or a costly call in the other
// one does not occur.
void EvaluateChoice(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr first = EvaluateArgument(node, 0, context);
    int32_t chosen;
    if (node.Code == ExpFunctionCode::If)
        chosen = first->IsNull == 0 && U16(*first) != 0 ? 1 : 2;  // NULL counts as false
    else
        chosen = first->IsNull != 0 ? 1 : 2;
    TValuePtr value = EvaluateArgument(node, chosen, context);
    AssignTokenValue(result, *value);
}

// Stops at the first value that is not NULL, leaving later arguments unevaluated. With none found,
// or an empty list, the result is NULL.
void EvaluateCoalesce(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    for (int32_t i = 0; i < node.ArgumentCount(); ++i) {
        TValuePtr value = EvaluateArgument(node, i, context);
        if (value->IsNull == 0) {
            AssignTokenValue(result, *value);
            return;
        }
    }
    SetNull(result);
}

// The argument is copied with its type first, so the switch looks at the type of the value
// actually evaluated, and a positive number is already in place.
void EvaluateAbs(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr value = EvaluateArgument(node, 0, context);
    TakeValue(result, *value);
    if (result.IsNull != 0) return;
    // Negation in unsigned types: the most negative value stays as it is.
    switch (result.DataType) {
        case FieldType::SmallInt: {
            const int16_t x = static_cast<int16_t>(U16(result));
            // For -5 the stored word is 65531; 0 - 65531 keeps 5 in its low 16 bits. Signed
            // negation is avoided because it would overflow for the lowest value of the wider
            // types.
            if (x < 0)
                StoreU16LE(result.Value, static_cast<uint16_t>(0u - static_cast<uint16_t>(x)));
            break;
        }
        case FieldType::Integer: {
            const int32_t x = I32(result);
            if (x < 0) StoreU32LE(result.Value, 0u - static_cast<uint32_t>(x));
            break;
        }
        case FieldType::LargeInt: {
            const int64_t x = I64(result);
            if (x < 0) StoreU64LE(result.Value, uint64_t{0} - static_cast<uint64_t>(x));
            break;
        }
        case FieldType::Float:
            result.ReserveValue(8);
            StoreDoubleLE(result.Value, std::fabs(F64(result)));
            break;
        case FieldType::Bcd: {
            const int64_t x = CurrencyCount(result);
            result.ReserveValue(BcdSize);
            if (x < 0)
                CurrencyToBcd(value->Scale,
                              static_cast<TCurrency>(uint64_t{0} - static_cast<uint64_t>(x)),
                              result.Value);
            break;
        }
        default:
            break;  // words are never negative
    }
}

void EvaluateRound(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr value = EvaluateArgument(node, 0, context);
    // Must be read before TakeValue replaces it with the argument's scale; a BCD result is written
    // with the scale the result node came in with.
    const uint8_t scale = result.Scale;
    TakeValue(result, *value);
    if (result.IsNull != 0) return;
    int32_t places = 0;
    if (node.GetArgument(1) != nullptr) {
        TValuePtr placesValue = EvaluateArgument(node, 1, context);
        // Without a second argument the number is rounded to whole units. The clamp bounds
        // whatever the tree supplies before it reaches the rounding helpers.
        places = std::clamp(Int32Of(*placesValue), -32, 32);
    }
    if (result.DataType == FieldType::Float) {
        result.ReserveValue(8);
        StoreDoubleLE(result.Value, RoundToPlaces(places, F64(result)));
    } else if (result.DataType == FieldType::Bcd) {
        result.Scale = scale;
        result.ReserveValue(BcdSize);
        // The old amount is read from the block and rounded before CurrencyToBcd runs, so writing
        // the answer into the same block is no conflict. Integer types reach neither branch and
        // keep their copied value.
        CurrencyToBcd(scale, RoundCurrency(places, CurrencyCount(result)), result.Value);
    }
}

// TEXTSEARCH and TEXTOCCURS run against the column's owner; a column without one finds
// nothing.
void EvaluateTextSearch(const TExpToken& node, const TEvaluationContext& context,
                        TExpToken& result) {
    // Both arguments are evaluated even if no source turns up, since the source is only known from
    // the evaluated column.
    TValuePtr words = EvaluateArgument(node, 0, context);
    TValuePtr column = EvaluateArgument(node, 1, context);
    const bool occurs = node.Code == ExpFunctionCode::TextOccurs;
    // The evaluated copy carries the column's Source; a callback may have supplied it.
    TColumnSource* source = TColumnSource::FromNode(column->Source);
    if (source == nullptr) {
        if (occurs)
            SetInt32(result, 0);
        else
            SetBoolean(result, false);
        return;
    }
    const TTextOf searchText(*words), fieldText(*column);
    if (occurs)
        SetInt32(result, source->TextOccurs(searchText.str(), fieldText.str()));
    else
        SetBoolean(result, source->TextSearch(searchText.str(), fieldText.str()));
}

void EvaluateLastAutoInc(const TExpToken& node, TExpToken& result) {
    // The source hangs on the function node itself, so the table name argument is not evaluated
    // here. Without a source the answer is 0, not NULL.
    TAutoIncSource* source = TAutoIncSource::FromNode(node.Source);
    SetInt32(result, source != nullptr ? source->LastAutoInc() : 0);
}

// The aggregates give their argument's value per record; the SQL engine accumulates it.
void EvaluateAggregate(const TExpToken& node, const TEvaluationContext& context,
                       TExpToken& result) {
    const TExpToken* argument = node.GetArgument(0);
    // GetArgument is used instead of ArgumentOf because a missing argument is legal here and
    // treated like "*". The star must be caught before EvaluateNode, as it names no single column.
    // Only the null flag is set; the value bytes are left as they are.
    if (argument == nullptr ||
        (argument->Kind == ExpNodeKind::Column && argument->ColumnName == "*")) {
        result.IsNull = 0;  // COUNT(*): every record counts
        return;
    }
    TValuePtr value = EvaluateNode(*argument, context);
    TakeValue(result, *value);
}

void EvaluateLike(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr operand = EvaluateArgument(node, 0, context);
    TValuePtr pattern = EvaluateArgument(node, 1, context);
    bool matches = false;
    // A NULL on either side skips the match and counts as no match, so LIKE gives false and NOT
    // LIKE gives true.
    if (operand->IsNull == 0 && pattern->IsNull == 0) {
        const TTextOf text(*operand), like(*pattern);
        matches = MatchesLike(context.Language, context.Sort, text.c_str(), like.c_str());
    }
    // The top bit of Code is ignored, as in EvaluatePredicate: a code of 171 is handled as 43,
    // NotLike. Comparing the unmasked byte would lose the negation.
    SetBoolean(result, (node.Code & 0x7F) == ExpOpCode::NotLike ? !matches : matches);
}

void EvaluateInList(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr operand = EvaluateArgument(node, 0, context);
    bool found = false;
    // Argument 0 is the operand, so the values start at 1. The loop ends at the first match and
    // later values are not evaluated; with no values at all, IN is false and NOT IN is true.
    for (int32_t i = 1; i < node.ArgumentCount() && !found; ++i) {
        TValuePtr value = EvaluateArgument(node, i, context);
        found = CompareValues(ExpOpCode::Equal, *operand, *value, context.Language, context.Sort);
    }
    SetBoolean(result, (node.Code & 0x7F) == ExpOpCode::NotInList ? !found : found);
}

// The upper bound is evaluated only if the lower one holds. For 5 BETWEEN 7 AND 9 the first
// comparison fails, the 9 is never looked at, and NOT BETWEEN gives true.
void EvaluateBetween(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    TValuePtr operand = EvaluateArgument(node, 0, context);
    bool inside;
    {
        TValuePtr low = EvaluateArgument(node, 1, context);
        inside = CompareValues(ExpOpCode::GreaterOrEqual, *operand, *low, context.Language,
                               context.Sort);
    }
    if (inside) {
        TValuePtr high = EvaluateArgument(node, 2, context);
        inside =
            CompareValues(ExpOpCode::LessOrEqual, *operand, *high, context.Language, context.Sort);
    }
    SetBoolean(result, (node.Code & 0x7F) == ExpOpCode::NotBetween ? !inside : inside);
}

// The result node becomes, for the call, the condition operand = sub-select column that the
// SQL engine filters the sub-select's result with.
void EvaluateInSubSelect(const TExpToken& node, const TEvaluationContext& context,
                         TExpToken& result) {
    const TExpToken& subSelect = ArgumentOf(node, 1);
    // The hook is how this code reaches the SQL engine without depending on it directly. It is
    // tested together with the node's kind and query before anything is evaluated.
    const TSubSelectMatchHook hook = SubSelectMatchHook();
    if (hook == nullptr || subSelect.Kind != ExpNodeKind::SubSelect ||
        subSelect.SubQuery == nullptr)
        RaiseInternal("Internal error: Sub-select specified illegally");
    TValuePtr operand = EvaluateArgument(node, 0, context);
    TValuePtr column = EvaluateNode(subSelect, context);
    // Result is lent to the hook as a comparison node, so its own identity is saved here and put
    // back before the answer is stored.
    const uint8_t kind = result.Kind;
    const uint8_t code = result.Code;
    const uint8_t type = result.DataType;
    result.Kind = ExpNodeKind::Binary;
    result.Code = ExpOpCode::Equal;
    result.DataType = FieldType::Boolean;
    result.Left = operand.get();
    result.Right = column.get();
    bool found;
    try {
        found = hook(subSelect.SubQuery, result);
    } catch (...) {
        // The operand and column values are released when this function unwinds, so the links to
        // them must be dropped first or result would be left pointing at released nodes.
        result.Left = result.Right = nullptr;
        throw;
    }
    result.Left = result.Right = nullptr;
    result.Kind = kind;
    result.Code = code;
    result.DataType = type;
    SetBoolean(result, (node.Code & 0x7F) == ExpOpCode::NotInSubSelect ? !found : found);
}

}  // namespace

// The caller must pass a result node already prepared for the function's type, because several
// routines write only bytes and the null flag. A code that matches no case leaves result
// untouched.
void EvaluateFunction(const TExpToken& node, const TEvaluationContext& context, TExpToken& result) {
    switch (node.Code) {
        case ExpFunctionCode::Upper:
        case ExpFunctionCode::Lower:
            EvaluateCaseMap(node, context, result, node.Code == ExpFunctionCode::Upper);
            break;
        case ExpFunctionCode::Substring:
            EvaluateSubstring(node, context, result);
            break;
        case ExpFunctionCode::Replace:
            EvaluateReplace(node, context, result);
            break;
        case ExpFunctionCode::Pos:
        case ExpFunctionCode::Occurs:
            EvaluateSearch(node, context, result, node.Code == ExpFunctionCode::Occurs);
            break;
        case ExpFunctionCode::TrimLeading:
        case ExpFunctionCode::TrimTrailing:
        case ExpFunctionCode::TrimBoth:
            EvaluateTrim(node, context, result);
            break;
        case ExpFunctionCode::Length:
            EvaluateLength(node, context, result);
            break;
        // Only the value is evaluated. The target type comes from the result node; the data-type
        // arguments 1 and 2 are not read here.
        case ExpFunctionCode::Cast: {
            TValuePtr value = EvaluateArgument(node, 0, context);
            AssignTokenValue(result, *value);
            break;
        }
        case ExpFunctionCode::If:
        case ExpFunctionCode::IfNull:
            EvaluateChoice(node, context, result);
            break;
        case ExpFunctionCode::Coalesce:
            EvaluateCoalesce(node, context, result);
            break;
        case ExpFunctionCode::Abs:
            EvaluateAbs(node, context, result);
            break;
        case ExpFunctionCode::Round:
            EvaluateRound(node, context, result);
            break;
        case ExpFunctionCode::TextSearch:
        case ExpFunctionCode::TextOccurs:
            EvaluateTextSearch(node, context, result);
            break;
        case ExpFunctionCode::LastAutoInc:
        case ExpFunctionCode::IdentCurrent:
            EvaluateLastAutoInc(node, result);
            break;
        default:
            // Aggregates (23 to 28) and date parts (55 to 63) are recognised by range, so a new
            // function code must not be placed inside either range unless it belongs to that
            // group.
            if (IsAggregateCode(node.Code))
                EvaluateAggregate(node, context, result);
            else if (node.Code >= ExpFunctionCode::ExtractYear &&
                     node.Code <= ExpFunctionCode::ExtractSecond)
                EvaluateExtract(node, context, result);
            break;
    }
}

// Each positive and negated pair shares one routine, which works out the positive answer and flips
// it at the end. An unknown code leaves result as it was passed in.
void EvaluatePredicate(const TExpToken& node, const TEvaluationContext& context,
                       TExpToken& result) {
    switch (node.Code & 0x7F) {
        case ExpOpCode::Like:
        case ExpOpCode::NotLike:
            EvaluateLike(node, context, result);
            break;
        case ExpOpCode::InList:
        case ExpOpCode::NotInList:
            EvaluateInList(node, context, result);
            break;
        case ExpOpCode::Between:
        case ExpOpCode::NotBetween:
            EvaluateBetween(node, context, result);
            break;
        case ExpOpCode::InSubSelect:
        case ExpOpCode::NotInSubSelect:
            EvaluateInSubSelect(node, context, result);
            break;
        default:
            break;
    }
}

}  // namespace quarne
