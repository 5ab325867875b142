// Preparation (preparation.h): the prepared copy of a bound tree, the folding of constant
// operands, the numeric conversions folding uses, and the StringCompare evaluation.
#include "engine/expr/preparation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/expr/binary_ops.h"
#include "engine/expr/binder.h"
#include "engine/expr/value_access.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

using value_access::StoredText;

// Links that come over with Assign are dropped, so the copy never points into the source tree;
// callers attach children they have prepared themselves.
TTokenTreePtr CopyNode(const TExpToken& node) {
    TTokenTreePtr copy(NewToken());
    copy->Assign(node);
    copy->Left = copy->Right = copy->Third = nullptr;
    copy->Arguments.clear();
    return copy;
}

// A number read from its stored form: whole (integers), real (floats) or a currency count.
struct TNumber {
    // Form says which one of the three members below counts. Whole is the default, which is why
    // the integer cases of ReadNumber set only WholeValue.
    enum { Whole, Real, Money } Form = Whole;
    int64_t WholeValue = 0;
    double RealValue = 0;
    TCurrency Count = 0;
};

// False for a value without bytes, for a type that is no number, and for a BCD that gives no
// currency count; number is not to be used then.
bool ReadNumber(const TExpToken& n, TNumber& number) {
    if (n.Value == nullptr) return false;
    switch (n.DataType) {
        case FieldType::SmallInt:
            // The cast brings the sign back: the bytes FF FF read as -1 here and as 65535 in the
            // Word case.
            number.WholeValue = static_cast<int16_t>(LoadU16LE(n.Value));
            return true;
        case FieldType::Word:
            number.WholeValue = LoadU16LE(n.Value);
            return true;
        case FieldType::Integer:
            number.WholeValue = LoadI32LE(n.Value);
            return true;
        case FieldType::LargeInt:
            number.WholeValue = LoadI64LE(n.Value);
            return true;
        case FieldType::Float:
            number.Form = TNumber::Real;
            number.RealValue = LoadDoubleLE(n.Value);
            return true;
        case FieldType::Bcd:
            number.Form = TNumber::Money;
            return TryBcdToCurrency(n.Value, number.Count);
        default:
            return false;
    }
}

// Toward zero; a value outside 64 bits gives 0 rather than an undefined conversion.
int64_t TruncateReal(double x) {
    // The bound lies a little below 2^63, about 9.223e18, so the cast below cannot overflow; reals
    // from 9.2e18 up give 0 as well. Within it 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(x) || x >= 9.2e18 || x <= -9.2e18) return 0;
    return static_cast<int64_t>(x);
}

int64_t WholeOf(const TNumber& n) {
    switch (n.Form) {
        case TNumber::Real:
            return TruncateReal(n.RealValue);
        case TNumber::Money:
            // Integer division also cuts toward zero, so an amount of -2.5 gives -2, just as the
            // same real would.
            return n.Count / CurrencyScale;
        default:
            return n.WholeValue;
    }
}

bool CountOf(const TNumber& n, TCurrency& count) {
    switch (n.Form) {
        case TNumber::Money:
            count = n.Count;
            return true;
        case TNumber::Real:
            return FloatToCurrency(n.RealValue, count);
        default:
            // Tested by division before multiplying, because the product itself could overflow,
            // which is undefined for signed integers.
            if (n.WholeValue > INT64_MAX / CurrencyScale ||
                n.WholeValue < INT64_MIN / CurrencyScale)
                return false;
            count = n.WholeValue * CurrencyScale;
            return true;
    }
}

// Writes the number in the target type's stored form into out (BcdSize bytes).
bool WriteNumber(const TNumber& n, uint8_t type, uint8_t scale, uint8_t* out) {
    switch (type) {
        case FieldType::SmallInt:
        case FieldType::Word:
            // Keeps the low 16 bits and reports no range error: 70000 is stored as 4464, and -1 as
            // FF FF for both types. EvaluateAsConstant finds such losses afterwards by comparing
            // values.
            StoreU16LE(out, static_cast<uint16_t>(static_cast<uint64_t>(WholeOf(n))));
            return true;
        case FieldType::Integer:
            StoreI32LE(out, static_cast<int32_t>(
                                static_cast<uint32_t>(static_cast<uint64_t>(WholeOf(n)))));
            return true;
        case FieldType::LargeInt:
            StoreI64LE(out, WholeOf(n));
            return true;
        case FieldType::Float: {
            // A 64-bit integer beyond 2^53 may be rounded here: 9007199254740993 becomes
            // 9007199254740992. The way back in EvaluateAsConstant then shows the difference and
            // the constant keeps its own type.
            const double x = n.Form == TNumber::Real ? n.RealValue
                             : n.Form == TNumber::Money
                                 ? static_cast<double>(n.Count) / CurrencyScale
                                 : static_cast<double>(n.WholeValue);
            StoreDoubleLE(out, x);
            return true;
        }
        case FieldType::Bcd: {
            TCurrency count = 0;
            return CountOf(n, count) && CurrencyToBcd(scale, count, out);
        }
        default:
            return false;
    }
}

// Equal values of one type, BCD by their amounts.
bool SameValue(const TExpToken& a, const TExpToken& b) {
    // Used to judge a conversion there and back, so any doubt counts as different: the constant
    // then merely stays in its own type.
    if (a.DataType != b.DataType || a.Value == nullptr || b.Value == nullptr) return false;
    switch (a.DataType) {
        case FieldType::Bcd: {
            TCurrency x = 0, y = 0;
            return TryBcdToCurrency(a.Value, x) && TryBcdToCurrency(b.Value, y) && x == y;
        }
        case FieldType::Float:
        case FieldType::TimeStamp:
            // Compared as numbers, not bytes: the two zeros are equal, and a NaN equals nothing,
            // so a NaN constant is never taken as converted without loss.
            return LoadDoubleLE(a.Value) == LoadDoubleLE(b.Value);
        default: {
            const int size = FieldPhysicalSize(a.DataType, 0);
            return size > 0 && std::memcmp(a.Value, b.Value, static_cast<size_t>(size)) == 0;
        }
    }
}

// Whether two numbers of any types hold one value. The way back alone cannot tell: a word
// and a 16-bit integer map onto each other by their bits, so 65535 goes to -1 and returns.
// Only wholes are compared here; a real or a currency count that the way back keeps has
// kept its value.
bool SameWholeValue(const TExpToken& a, const TExpToken& b) {
    TNumber x;
    TNumber y;
    // True here means no objection, not equality: dates and timestamps are no numbers for
    // ReadNumber, and the way back alone decides about them.
    if (!ReadNumber(a, x) || !ReadNumber(b, y)) return true;
    if (x.Form != TNumber::Whole || y.Form != TNumber::Whole) return true;
    return x.WholeValue == y.WholeValue;
}

// Carries the settings of one preparation through the recursion. Prepare copies a node and its
// children; Operand decides between copying and folding; the two helpers turn suitable comparisons
// and LIKE tests into StringCompare nodes.
class TPreparer {
public:
    TPreparer(void* owner, TColumnValueCallback callback, bool noPartialCompare,
              bool caseInsensitive, uint16_t language, uint16_t sort)
        : Owner(owner),
          Callback(callback),
          NoPartialCompare(noPartialCompare),
          CaseInsensitive(caseInsensitive),
          Language(language),
          Sort(sort) {}

    TExpToken* Prepare(const TExpToken* node, TExpToken* parent);

private:
    // Prepared when it reads a column, else folded into a constant against the model.
    TExpToken* Operand(const TExpToken& model, const TExpToken* operand, TExpToken* parent) {
        if (operand == nullptr) return nullptr;
        // An operand that reads a column has no value before there is a record, so it is only
        // copied; all others are evaluated now and not once per record.
        if (ReferencesColumn(operand)) return Prepare(operand, parent);
        TExpToken* constant = EvaluateAsConstant(model, *operand, Owner, Language, Sort, Callback);
        // EvaluateAsConstant returns a node that stands alone, so it is linked into the prepared
        // tree here.
        constant->Parent = parent;
        return constant;
    }
    void PrepareComparison(const TExpToken& node, TExpToken& n);
    void PrepareLike(const TExpToken& node, TExpToken& n);

    void* Owner;
    TColumnValueCallback Callback;
    bool NoPartialCompare;
    bool CaseInsensitive;
    uint16_t Language;
    uint16_t Sort;
};

TExpToken* TPreparer::Prepare(const TExpToken* node, TExpToken* parent) {
    if (node == nullptr) return nullptr;
    // The smart pointer holds the unfinished copy until the release at the end, so an error raised
    // while a child is folded does not leak it.
    TTokenTreePtr n = CopyNode(*node);
    n->Parent = parent;
    const uint8_t code = node->Code;
    switch (node->Kind) {
        case ExpNodeKind::Unary:
            n->Left = Prepare(node->Left, n.get());
            break;
        case ExpNodeKind::Binary:
            // Relies on the comparison codes being contiguous from Equal to LessOrEqual; TFilter's
            // index leaf test uses the same range.
            if (code >= ExpOpCode::Equal && code <= ExpOpCode::LessOrEqual) {
                PrepareComparison(*node, *n);
            } else {
                n->Left = Prepare(node->Left, n.get());
                n->Right = Prepare(node->Right, n.get());
            }
            break;
        case ExpNodeKind::StringCompare:
            // Already prepared once (a tree handed on): the children are copied, never shared.
            n->Left = Prepare(node->Left, n.get());
            n->Right = Prepare(node->Right, n.get());
            break;
        case ExpNodeKind::Function:
            for (int32_t i = 0; i < node->ArgumentCount(); ++i) {
                const TExpToken* a = node->GetArgument(i);
                // The argument is its own model, so a folded one is not converted to the type of a
                // neighbouring argument. A null argument keeps its position.
                n->SetArgument(i, a != nullptr ? Operand(*a, a, n.get()) : nullptr);
            }
            break;
        case ExpNodeKind::Predicate:
            if (code == ExpOpCode::Like || code == ExpOpCode::NotLike) {
                PrepareLike(*node, *n);
            } else if (code == ExpOpCode::InSubSelect || code == ExpOpCode::NotInSubSelect) {
                // These arguments are only copied, without folding any of them against the first.
                for (int32_t i = 0; i < node->ArgumentCount(); ++i)
                    n->SetArgument(i, Prepare(node->GetArgument(i), n.get()));
            } else {
                // The first argument is the model for the rest: in IntField IN (2.0, 2.5) the 2.0
                // becomes the integer 2, while 2.5 stays as it is because an integer would lose
                // the half.
                const TExpToken* operand = node->GetArgument(0);
                n->SetArgument(0, Prepare(operand, n.get()));
                for (int32_t i = 1; i < node->ArgumentCount(); ++i) {
                    const TExpToken* a = node->GetArgument(i);
                    n->SetArgument(i, operand != nullptr ? Operand(*operand, a, n.get())
                                                         : Prepare(a, n.get()));
                }
            }
            break;
        default:
            break;
    }
    return n.release();
}

void TPreparer::PrepareComparison(const TExpToken& node, TExpToken& n) {
    // The left side comes first and is the model for the right one. The roles are not swapped: a
    // constant on the left is copied, not fitted to a column on the right.
    n.Left = Prepare(node.Left, &n);
    if (node.Left != nullptr)
        n.Right = Operand(*node.Left, node.Right, &n);
    else
        n.Right = Prepare(node.Right, &n);
    TExpToken* right = n.Right;
    if ((node.Code != ExpOpCode::Equal && node.Code != ExpOpCode::NotEqual) || right == nullptr ||
        right->Kind != ExpNodeKind::Constant || right->DataType != FieldType::String)
        return;
    const std::string text = StoredText(*right);
    const bool star = !text.empty() && text.back() == '*';
    // With NoPartialCompare a trailing star still leads to a StringCompare node, but PartialLength
    // stays 0, so the star is compared as ordinary text.
    if (!star && !CaseInsensitive) return;
    n.Kind = ExpNodeKind::StringCompare;
    n.CaseInsensitive = CaseInsensitive ? 1 : 0;
    n.PartialLength = 0;
    if (star && !NoPartialCompare) {
        // For "Smith*" the text has 6 characters, so the length is 5; the terminator replaces the
        // star and the size becomes 6, text and terminator. The change is made in the prepared
        // constant, never in the bound tree.
        const int32_t length = static_cast<int32_t>(text.size()) - 1;
        n.PartialLength = length;
        right->Value[length] = 0;
        right->SetSize(length + 1);
    }
}

void TPreparer::PrepareLike(const TExpToken& node, TExpToken& n) {
    const TExpToken* operand = node.GetArgument(0);
    n.SetArgument(0, Prepare(operand, &n));
    const TExpToken* pattern = node.GetArgument(1);
    n.SetArgument(1, operand != nullptr ? Operand(*operand, pattern, &n) : Prepare(pattern, &n));
    TExpToken* prepared = n.GetArgument(1);
    if (prepared == nullptr || prepared->Kind != ExpNodeKind::Constant ||
        prepared->DataType != FieldType::String || n.GetArgument(0) == nullptr)
        return;
    // A pattern of "%" alone stays a LIKE node: its prefix would be empty, and a PartialLength of
    // 0 means comparing the whole texts.
    const std::string text = StoredText(*prepared);
    // Only a plain prefix: one "%", at the end, no "_".
    if (text.size() < 2 || text.back() != '%' || std::count(text.begin(), text.end(), '%') != 1 ||
        text.find('_') != std::string::npos)
        return;
    const int32_t length = static_cast<int32_t>(text.size()) - 1;
    n.Kind = ExpNodeKind::StringCompare;
    // LIKE 'Sm%' becomes = over the first 2 characters with the constant "Sm", and NOT LIKE
    // becomes <> over the same prefix.
    n.Code = node.Code == ExpOpCode::Like ? ExpOpCode::Equal : ExpOpCode::NotEqual;
    n.PartialLength = length;
    // The CaseInsensitive setting covers = and <> only; a prefix LIKE keeps comparing with case.
    n.CaseInsensitive = 0;
    // A StringCompare node has its operands in Left and Right. Arguments is emptied after the move
    // so that no child hangs in the tree twice.
    n.Left = n.GetArgument(0);
    n.Right = prepared;
    n.Arguments.clear();
    prepared->Value[length] = 0;
    prepared->SetSize(length + 1);
}

}  // namespace

TExpToken* PrepareExpression(const TExpToken* tree, void* owner, TColumnValueCallback callback,
                             bool noPartialCompare, bool caseInsensitive, uint16_t language,
                             uint16_t sort) {
    TPreparer preparer(owner, callback, noPartialCompare, caseInsensitive, language, sort);
    return preparer.Prepare(tree, nullptr);
}

TExpToken* EvaluateAsConstant(const TExpToken& model, const TExpToken& expression, void* owner,
                              uint16_t language, uint16_t sort, TColumnValueCallback callback) {
    TTokenTreePtr value(EvaluateExpression(&expression, nullptr, owner, language, sort, callback));
    // Strings are never converted to the model's type, and a NULL has no value to convert.
    if (value->IsNull || value->DataType == FieldType::String || value->DataType == model.DataType)
        return value.release();
    // Converted only when the model's type holds the same value: a constant cut to the model's
    // type would compare as another value (IntField = 1.5 would match 1, WordField =
    // CAST(-1 AS SMALLINT) would match 65535). Kept as it is, it compares by value.
    TTokenTreePtr converted = CopyNode(*value);
    // CoerceNumericValue works in place, hence the copy: value must survive for the comparison and
    // as the fallback. A 64-bit 4294967301 against an Integer model becomes 5 and is turned down
    // here.
    if (!CoerceNumericValue(*converted, model) || !SameWholeValue(*converted, *value))
        return value.release();
    // The way back catches what the whole-number test lets through. 2.0 goes to 2 and returns as
    // 2.0, so the integer is kept; 1.5 goes to 1 and returns as 1.0, so 1.5 itself is returned. A
    // timestamp at noon returns as midnight and also stays a timestamp.
    TTokenTreePtr back = CopyNode(*converted);
    if (!CoerceNumericValue(*back, *value) || !SameValue(*back, *value)) return value.release();
    return converted.release();
}

bool CoerceNumericValue(TExpToken& value, const TExpToken& target) {
    const uint8_t type = target.DataType;
    // The result is built here first and value is changed only once the conversion has succeeded,
    // which keeps it untouched on every false return.
    uint8_t out[BcdSize] = {};
    int32_t size = 0;
    if (value.Value == nullptr) return false;
    if (type == FieldType::Date && value.DataType == FieldType::TimeStamp) {
        // Floor, not a cut toward zero: a timestamp of -1 belongs to day -1, where a plain cast
        // would give day 0.
        const double day = std::floor(LoadDoubleLE(value.Value) / 86400000.0);
        // Written as a negated range test so that a NaN, which fails both comparisons, is refused
        // too.
        if (!(day >= INT32_MIN && day <= INT32_MAX)) return false;
        StoreI32LE(out, static_cast<int32_t>(day));
        size = 4;
    } else if (type == FieldType::TimeStamp && value.DataType == FieldType::Date) {
        StoreDoubleLE(out, static_cast<double>(LoadI32LE(value.Value)) * 86400000.0);
        size = 8;
    } else {
        TNumber number;
        if (!ReadNumber(value, number) || !WriteNumber(number, type, target.Scale, out))
            return false;
        size = FieldPhysicalSize(type, 0);
    }
    value.DataType = type;
    value.SubType = target.SubType;
    value.Scale = target.Scale;
    // At least as large as the bytes copied below, even if the target states a smaller size; what
    // a larger target size adds stays zero.
    value.SetSize(std::max(target.Size, size));
    std::memset(value.Value, 0, static_cast<size_t>(value.Size));
    std::memcpy(value.Value, out, static_cast<size_t>(size));
    return true;
}

// Note the parameter order: right stands before left, unlike in EvaluateBinaryOp.
void EvaluateStringCompare(uint8_t op, int32_t partialLength, bool caseInsensitive, uint16_t sort,
                           uint16_t language, TExpToken& result, const TExpToken& right,
                           const TExpToken& left) {
    // The top bit of the operator code plays no part in the choice of the comparison.
    op &= 0x7F;
    if (!value_access::IsText(left) || (op != ExpOpCode::Equal && op != ExpOpCode::NotEqual)) {
        EvaluateBinaryOp(op, left, right, language, sort, result);
        return;
    }
    bool equal;
    if (left.IsNull || right.IsNull) {
        equal = left.IsNull && right.IsNull;
    } else {
        const std::string a = StoredText(left);
        const std::string b = StoredText(right);
        equal = LocaleCompareStr(language, sort, a.c_str(), caseInsensitive,
                                 std::max<int32_t>(partialLength, 0), b.c_str()) == 0;
    }
    const bool value = op == ExpOpCode::Equal ? equal : !equal;
    result.ReserveValue(2);
    StoreU16LE(result.Value, value ? 1 : 0);
    // The result is never NULL on this path: with one NULL operand = stores 0 and <> stores 1.
    result.IsNull = 0;
}

}  // namespace quarne
