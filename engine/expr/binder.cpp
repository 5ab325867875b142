// The binder: one walk over the tree that resolves columns and applies the type rules
// (binder.h). Messages are the system's own texts, composed here byte for byte.
#include "engine/expr/binder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/expr/type_rules.h"
#include "engine/expr/value_access.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne {

// Binds an expression tree in place, children before parents, so that an operator or function is
// checked against operands that already have their types. Bind dispatches on the node kind; the
// handlers bind their operands, raise a message at the first rule broken, and otherwise write
// type, size and scale into the node for its parent to read. On the way a string constant may turn
// into a column and back, a text beside a date or time may turn into a stored value, and a boolean
// standing alone as a condition may become a comparison with True. BindExpression starts the walk;
// the other public functions are steps of it or questions about a tree.
void TBindContext::Raise(const std::string& message) const {
    RaiseErrorWithContext(ErrorCode, {}, {}, DatabaseName, TableName, {}, {}, message);
}

namespace {

// A string, not a memo.
bool IsStringNode(const TExpToken* n) {
    return n != nullptr && n->DataType == FieldType::String;
}

// "Strings": a string or a memo.
bool IsStrings(const TExpToken* n) {
    return n != nullptr && value_access::IsText(*n);
}

bool IsDateTimeType(uint8_t type) {
    return type == FieldType::Date || type == FieldType::Time || type == FieldType::TimeStamp;
}

bool IsConstant(const TExpToken* n) {
    return n != nullptr && n->Kind == ExpNodeKind::Constant;
}

// The size and pointer tests let callers load four bytes from Value straight after this returns
// true.
bool IsIntegerConstant(const TExpToken* n) {
    return IsConstant(n) && n->DataType == FieldType::Integer && n->Size >= 4 &&
           n->Value != nullptr;
}

// The NULL constant and the empty string constant: what is NULL before any record is read.
bool IsNullAtBind(const TExpToken* n) {
    // A parameter is a Constant node as well, but it does not count as NULL here, whatever it
    // holds while the tree is being bound.
    if (!IsConstant(n) || n->IsParameter) return false;
    if (n->DataType == 0) return n->IsNull != 0;
    // The size test must stay ahead of the read of Value[0]: a string with Size 0 has no byte to
    // look at.
    return n->DataType == FieldType::String && (n->IsNull != 0 || n->Size < 1 || n->Value[0] == 0);
}

// The word that names an operand in a type-mismatch message.
const char* KindWord(const TExpToken* n) {
    // A missing operand, a sub-select and a predicate give an empty word, so the message then has
    // two spaces before the quoted text.
    if (n == nullptr) return "";
    switch (n->Kind) {
        case ExpNodeKind::Unary:
        case ExpNodeKind::Binary:
            return "expression";
        case ExpNodeKind::Column:
            return "column";
        case ExpNodeKind::Constant:
            return "constant";
        case ExpNodeKind::Function:
            return "function";
        default:
            return "";
    }
}

std::string TextOf(const TExpToken* n) {
    return n != nullptr ? n->Text : std::string();
}

// Codes not listed fall through to AVG, so the caller must pass an aggregate code other than
// Count, as BindFunction does.
const char* AggregateName(uint8_t code) {
    switch (code) {
        case ExpFunctionCode::Sum:
            return "SUM";
        case ExpFunctionCode::RunSum:
            return "RUNSUM";
        case ExpFunctionCode::Min:
            return "MIN";
        case ExpFunctionCode::Max:
            return "MAX";
        default:
            return "AVG";
    }
}

// Codes not listed give NOT BETWEEN; the name goes into messages and has no part in the checks.
const char* PredicateName(uint8_t code) {
    switch (code) {
        case ExpOpCode::Like:
            return "LIKE";
        case ExpOpCode::NotLike:
            return "NOT LIKE";
        case ExpOpCode::InList:
        case ExpOpCode::InSubSelect:
            return "IN";
        case ExpOpCode::NotInList:
        case ExpOpCode::NotInSubSelect:
            return "NOT IN";
        case ExpOpCode::Between:
            return "BETWEEN";
        default:
            return "NOT BETWEEN";
    }
}

// Goes through SetSize instead of assigning Size, because ConvertDateTimeText writes into Value
// right after this call and needs the block to have room for the new size.
void SetType(TExpToken& node, uint8_t type, uint8_t subType, int32_t size, uint8_t scale) {
    node.DataType = type;
    node.SubType = subType;
    node.SetSize(size);
    node.Scale = scale;
}

void TakeTypeOf(TExpToken& node, const TExpToken& from) {
    SetType(node, from.DataType, from.SubType, from.Size, from.Scale);
}

// A column made from a string constant becomes that constant again. Size is restored by
// hand: the value block still holds the text, and SetSize would not give back bytes a
// shorter column size cut off from Size only.
void RevertToConstant(TExpToken& n) {
    n.Kind = ExpNodeKind::Constant;
    n.ColumnName.clear();
    n.FieldNo = 0;
    n.Source = nullptr;
    n.FromStringConstant = 0;
    // The saved fields mean something only once TakeStringAsColumn has filled them, so this may be
    // called just on a node that went through it. Text is not touched on either way, which is why
    // the constant needs no copy of it.
    n.DataType = n.SavedDataType;
    n.SubType = n.SavedSubType;
    n.ReserveValue(static_cast<int32_t>(n.SavedSize));
    n.Size = static_cast<int32_t>(n.SavedSize);
    n.Scale = n.SavedScale;
}

// Holds what stays the same during one walk, so the handlers pass along just the node, its parent
// and the columns-from-strings flag. The parent travels as an argument because the choice to
// rewrite a bare boolean depends on it.
class TBinder {
public:
    TBinder(const TBindContext& context, bool rewriteBooleans, TColumnResolver resolver,
            void* owner, TBindQueryHooks* query)
        : Context(context),
          RewriteBooleans(rewriteBooleans),
          Resolver(resolver),
          Owner(owner),
          Query(query) {}

    void Bind(TExpToken* parent, TExpToken* node, bool fromStrings);

private:
    [[noreturn]] void Raise(const std::string& message) const { Context.Raise(message); }
    // Starts with a space, so callers append it directly to their text.
    std::string In() const { return " in " + Context.ContextName; }
    [[noreturn]] void RaiseInvalidColumn(const TExpToken& n) const {
        Raise("Invalid column name '" + n.ColumnName + "'" + " or table correlation name " + "'" +
              n.CorrelationName + "'" + " specified in " + Context.ContextName);
    }
    // Argument i bound with the columns-from-strings flag given (cleared: bound plainly);
    // nullptr when missing.
    TExpToken* BindArgument(TExpToken& node, int32_t i, bool fromStrings) {
        TExpToken* argument = node.GetArgument(i);
        if (argument != nullptr) Bind(&node, argument, fromStrings);
        return argument;
    }
    bool WhereConditionStands(const TExpToken* parent) const;
    void RewriteIfBareBoolean(TExpToken& node, const TExpToken* parent);
    bool TakeStringAsColumn(TExpToken& node);
    void BindColumn(TExpToken& node, const TExpToken* parent, bool resolved);
    void BindUnary(TExpToken& node, bool fromStrings);
    void BindBinary(TExpToken& node, bool fromStrings);
    void ConvertDateTimeText(TExpToken& text, const TExpToken& other) const;
    void BindSubSelect(TExpToken& node);
    void BindFunction(TExpToken& node, const TExpToken* parent, bool fromStrings);
    void BindStringFunction(TExpToken& node, bool fromStrings);
    void BindTextSearch(TExpToken& node, const TExpToken* parent, bool fromStrings);
    void BindTableNameFunction(TExpToken& node, const char* name);
    void BindRound(TExpToken& node, bool fromStrings);
    void BindCast(TExpToken& node, const TExpToken* parent, bool fromStrings);
    void BindPredicate(TExpToken& node, bool fromStrings);

    // A reference: the context must outlive the binder. BindExpression keeps both on its stack.
    const TBindContext& Context;
    bool RewriteBooleans;
    // May be null; then a column name other than * is refused, and string constants stay
    // constants.
    TColumnResolver Resolver;
    void* Owner;
    // May be null; sub-selects are then refused, while the table name functions are still typed
    // but register no table.
    TBindQueryHooks* Query;
};

// fromStrings says whether a string constant at this place may be read as a column name. Handlers
// pass it down, or override it where the position decides: the result arguments of IF get true, a
// LIKE pattern gets false.
void TBinder::Bind(TExpToken* parent, TExpToken* node, bool fromStrings) {
    // A missing operand is no error here; the handler that asked for it tests the pointer and
    // words the message.
    if (node == nullptr) return;
    // Set for constants too, although nothing else is done to them; IsUnderNot climbs these links
    // later.
    node->Parent = parent;
    // The resolver has already accepted the name by now, so BindColumn is told not to ask again
    // and merely considers the boolean rewrite.
    if (fromStrings && TakeStringAsColumn(*node)) {
        BindColumn(*node, parent, true);
        return;
    }
    switch (node->Kind) {
        case ExpNodeKind::Unary:
            BindUnary(*node, fromStrings);
            break;
        case ExpNodeKind::Binary:
            BindBinary(*node, fromStrings);
            break;
        case ExpNodeKind::Column:
            BindColumn(*node, parent, false);
            break;
        case ExpNodeKind::SubSelect:
            BindSubSelect(*node);
            break;
        case ExpNodeKind::Function:
            BindFunction(*node, parent, fromStrings);
            break;
        case ExpNodeKind::Predicate:
            BindPredicate(*node, fromStrings);
            break;
        default:
            break;
    }
}

// A string constant whose text names a column the resolver knows becomes that column; its
// own type is kept in the saved fields for the way back.
bool TBinder::TakeStringAsColumn(TExpToken& node) {
    if (node.Kind != ExpNodeKind::Constant || node.DataType != FieldType::String ||
        node.IsParameter)
        return false;
    // Only the first 255 characters are tried as a name, so a text of 300 characters is looked up
    // by its first 255. Text keeps the whole string for the way back.
    node.ColumnName = node.Text.substr(0, 255);
    // An empty text or a star is not offered to the resolver. The saved fields are still unwritten
    // at this point, so clearing the name is enough to undo the attempt.
    if (node.ColumnName.empty() || node.ColumnName == "*") {
        node.ColumnName.clear();
        return false;
    }
    // Must happen before the resolver runs, since it may overwrite the type fields. The size is
    // stored unsigned, so a negative one is raised to 0 first instead of wrapping to a huge
    // number.
    node.SavedDataType = node.DataType;
    node.SavedSubType = node.SubType;
    node.SavedSize = static_cast<uint32_t>(std::max<int32_t>(node.Size, 0));
    node.SavedScale = node.Scale;
    // The resolver sees the node while its Kind is still Constant; the kind changes after it has
    // accepted the name.
    if (Resolver != nullptr && Resolver(Owner, node)) {
        node.Kind = ExpNodeKind::Column;
        node.FromStringConstant = 1;
        return true;
    }
    // The resolver may have written into the node before it refused.
    RevertToConstant(node);
    return false;
}

// True where a boolean value is itself a condition: at the root, or directly below NOT, AND or OR.
// In Active AND Total = 1 the parent of Active is the AND, so it qualifies; in Active = Other the
// parent is a comparison, and as an argument of IF it is a function, so neither does.
bool TBinder::WhereConditionStands(const TExpToken* parent) const {
    if (!RewriteBooleans) return false;
    if (parent == nullptr) return true;
    if (parent->Kind == ExpNodeKind::Unary) return parent->Code == ExpOpCode::Not;
    if (parent->Kind == ExpNodeKind::Binary)
        return parent->Code == ExpOpCode::And || parent->Code == ExpOpCode::Or;
    return false;
}

// Call this once the node has its final type. Afterwards the node is the = operator and its former
// content is the left operand, so a handler must not go on treating it as the column or function
// it was.
void TBinder::RewriteIfBareBoolean(TExpToken& node, const TExpToken* parent) {
    if (node.DataType == FieldType::Boolean && WhereConditionStands(parent))
        RewriteBooleanColumn(&node);
}

void TBinder::BindColumn(TExpToken& node, const TExpToken* parent, bool resolved) {
    // A star is not looked up and keeps the type it came with; the Count branch of BindFunction
    // accepts that because it does not examine its argument.
    if (!resolved && node.ColumnName != "*") {
        // Without a resolver no name can be known: such a column would only fail later,
        // at its first evaluation.
        if (Resolver == nullptr || !Resolver(Owner, node)) RaiseInvalidColumn(node);
    }
    RewriteIfBareBoolean(node, parent);
}

void TBinder::BindUnary(TExpToken& node, bool fromStrings) {
    Bind(&node, node.Left, fromStrings);
    // Read after the bind: the operand may have been rewritten in place meanwhile. In NOT Active
    // it is by now Active = True, still boolean, so the check below holds for both forms.
    const TExpToken* operand = node.Left;
    if (operand == nullptr || !UnaryOperandTypeValid(node.Code, operand->DataType))
        Raise("Type mismatch between '" + node.Text + "'" + " operator and " + "'" +
              TextOf(operand) + "'" + In());
    SetType(node, UnaryResultType(node.Code, operand->DataType),
            UnaryResultSubtype(node.Code, operand->SubType), operand->Size, operand->Scale);
}

// A date, time or timestamp text compared with such a value becomes that value.
void TBinder::ConvertDateTimeText(TExpToken& text, const TExpToken& other) const {
    std::array<uint8_t, FieldValueBufferSize + 1> buffer{};
    // The length ends at the first zero byte, at Size, or one short of FieldValueBufferSize,
    // whichever comes first, so a value without a terminator is not read past its block and the
    // zero-filled buffer keeps one after the copy.
    const size_t length =
        text.Size > 0 && text.Value != nullptr
            ? strnlen(reinterpret_cast<const char*>(text.Value),
                      std::min<size_t>(static_cast<size_t>(text.Size), FieldValueBufferSize - 1))
            : 0;
    if (length > 0) std::memcpy(buffer.data(), text.Value, length);
    // The conversion works in place: the buffer goes in as text and comes out as the stored value.
    // An empty text is refused as well, so it cannot stand for a NULL date.
    if (length == 0 || !LiteralToStoredDateTime(buffer.data(), other.DataType))
        Raise("Date, time, or timestamp expression expected, instead found '" + text.Text + "'" +
              In());
    const int32_t size = other.DataType == FieldType::TimeStamp ? 8 : 4;
    // The new type and size are set before the copy so that Value has room for the 4 or 8 bytes.
    // Text keeps the literal as written, for later messages.
    text.IsNull = 0;
    SetType(text, other.DataType, other.SubType, size, other.Scale);
    std::memcpy(text.Value, buffer.data(), static_cast<size_t>(size));
}

// The order of the steps matters: the operands are bound first, then a column may be turned back
// into text, then a text may become a date or time, and the type check sees the outcome. Turning
// back has to come before the conversion, because the text it restores may be the one to convert.
void TBinder::BindBinary(TExpToken& node, bool fromStrings) {
    Bind(&node, node.Left, fromStrings);
    Bind(&node, node.Right, fromStrings);
    TExpToken* left = node.Left;
    TExpToken* right = node.Right;
    // A function counts when a column appears somewhere in its arguments; a nested operator does
    // not count, whatever it contains.
    auto columnSide = [](const TExpToken* n) {
        return n != nullptr && (n->Kind == ExpNodeKind::Column ||
                                (n->Kind == ExpNodeKind::Function && ReferencesColumn(n)));
    };
    // 'Name' = 'Name': when both sides resolved, one of them is meant as text.
    if (columnSide(left) && columnSide(right) &&
        (IsComparisonOperator(node.Code) || node.Code == ExpOpCode::Add) && !node.Placed) {
        // The right side is tried first: in 'Name' = 'Name' the left stays a column and the right
        // is text again. If the first column on the right was written as a real column, the left
        // side is tried, and two real columns are left alone.
        TExpToken* first = FirstColumnToken(right);
        if (first == nullptr || !first->FromStringConstant) first = FirstColumnToken(left);
        if (first != nullptr && first->FromStringConstant) RevertToConstant(*first);
    }
    // At most one side is converted, and the other must already be of a date or time type; two
    // string constants stay strings.
    if (left != nullptr && right != nullptr) {
        if (right->Kind == ExpNodeKind::Constant && IsStringNode(right) &&
            IsDateTimeType(left->DataType))
            ConvertDateTimeText(*right, *left);
        else if (left->Kind == ExpNodeKind::Constant && IsStringNode(left) &&
                 IsDateTimeType(right->DataType))
            ConvertDateTimeText(*left, *right);
    }
    // The arguments run left type, left subtype, right subtype, right type. A swapped pair of
    // these small integers would still compile.
    if (left == nullptr || right == nullptr ||
        !OperandTypesCompatible(node.Code, left->DataType, left->SubType, right->SubType,
                                right->DataType))
        Raise(std::string("Type mismatch between ") + KindWord(left) + " '" + TextOf(left) +
              "' and " + KindWord(right) + " '" + TextOf(right) + "'" + In());
    SetOperatorResultType(node, *left, *right);
}

void TBinder::BindSubSelect(TExpToken& node) {
    // Without query hooks a sub-select cannot be bound, and it is reported with the same message
    // as an unknown column.
    if (Query == nullptr || node.SubQuery == nullptr) RaiseInvalidColumn(node);
    if (Query->SubSelectColumnCount(*node.SubQuery) > 1)
        Raise("More than 1 column for sub-select  specified in " + Context.ContextName);
    // The node's type is left to this hook; BindPredicate reads it from the node when it checks IN
    // against a sub-select.
    if (!Query->BindSubSelectColumn(*node.SubQuery, node)) RaiseInvalidColumn(node);
}

void TBinder::BindFunction(TExpToken& node, const TExpToken* parent, bool fromStrings) {
    const uint8_t code = node.Code;
    // Count is kept out because it takes an argument of whatever type and yields an integer. The
    // other aggregates keep their argument's type, size and scale, so SUM over an Integer column
    // of size 4 is itself an Integer of size 4.
    if (IsAggregateCode(code) && code != ExpFunctionCode::Count) {
        const TExpToken* a = BindArgument(node, 0, fromStrings);
        const bool valid =
            a != nullptr && (IsNumberType(a->DataType) || IsDateTimeType(a->DataType));
        if (!valid)
            Raise(std::string(AggregateName(code)) + " aggregate function " +
                  "must contain a numeric, date, time, or timestamp expression" + In());
        TakeTypeOf(node, *a);
        return;
    }
    // Relies on the EXTRACT codes from ExtractYear to ExtractSecond being consecutive, with no
    // other function between them.
    if (code >= ExpFunctionCode::ExtractYear && code <= ExpFunctionCode::ExtractSecond) {
        const TExpToken* a = BindArgument(node, 0, fromStrings);
        if (a == nullptr || !IsDateTimeType(a->DataType))
            Raise("FROM argument of EXTRACT function must be a date, time, or timestamp" + In());
        SetType(node, FieldType::Integer, 0, 4, 0);
        return;
    }
    switch (code) {
        case ExpFunctionCode::Count:
            // The returned pointer is ignored on purpose of the rule: a missing argument or a star
            // passes.
            BindArgument(node, 0, fromStrings);
            SetType(node, FieldType::Integer, 0, 4, 0);
            return;
        case ExpFunctionCode::Cast:
            BindCast(node, parent, fromStrings);
            return;
        case ExpFunctionCode::If: {
            const TExpToken* condition = BindArgument(node, 0, fromStrings);
            if (condition == nullptr || condition->DataType != FieldType::Boolean)
                Raise("First expression argument of IF function must be a boolean type" + In());
            // The two results are bound with the flag on, whatever the caller passed, so a string
            // there that names a column is taken as the column.
            BindArgument(node, 1, true);
            BindArgument(node, 2, true);
            // Starting at 1 leaves the condition out of the comparison of result types. The call
            // also gives the node its type, which the boolean rewrite below depends on.
            CheckResultArguments(Context, node, "IF", 1);
            RewriteIfBareBoolean(node, parent);
            return;
        }
        case ExpFunctionCode::IfNull:
            // The tested argument may be of whatever type: it is bound but takes no part in the
            // result type.
            BindArgument(node, 0, fromStrings);
            BindArgument(node, 1, true);
            BindArgument(node, 2, true);
            CheckResultArguments(Context, node, "IFNULL", 1);
            RewriteIfBareBoolean(node, parent);
            return;
        case ExpFunctionCode::Coalesce:
            // Unlike the results of IF and IFNULL, strings here stay text even if they match a
            // column name.
            for (int32_t i = 0; i < node.ArgumentCount(); ++i)
                BindArgument(node, i, false);
            CheckResultArguments(Context, node, "COALESCE", 0);
            RewriteIfBareBoolean(node, parent);
            return;
        case ExpFunctionCode::Abs: {
            const TExpToken* a = BindArgument(node, 0, fromStrings);
            if (a == nullptr || !IsNumberType(a->DataType))
                Raise(
                    "Expression argument of ABS function must be an integer, floating-point, "
                    "or BCD type" +
                    In());
            TakeTypeOf(node, *a);
            return;
        }
        case ExpFunctionCode::Round:
            BindRound(node, fromStrings);
            return;
        case ExpFunctionCode::TextSearch:
        case ExpFunctionCode::TextOccurs:
            BindTextSearch(node, parent, fromStrings);
            return;
        case ExpFunctionCode::LastAutoInc:
            BindTableNameFunction(node, "LASTAUTOINC");
            return;
        case ExpFunctionCode::IdentCurrent:
            BindTableNameFunction(node, "IDENT_CURRENT");
            return;
        default:
            BindStringFunction(node, fromStrings);
            return;
    }
}

// The functions over strings: UPPER, LOWER, SUBSTRING, REPLACE, POS, OCCURS, TRIM, LENGTH.
void TBinder::BindStringFunction(TExpToken& node, bool fromStrings) {
    const uint8_t code = node.Code;
    // Accepts an expression, not just a constant, but its type must be Integer itself: SmallInt,
    // Word and LargeInt are refused.
    auto integerArgument = [&](int32_t i, const char* message) {
        const TExpToken* a = BindArgument(node, i, false);
        if (a == nullptr || a->DataType != FieldType::Integer) Raise(message + In());
    };
    switch (code) {
        case ExpFunctionCode::Upper:
        case ExpFunctionCode::Lower: {
            const TExpToken* a = BindArgument(node, 0, fromStrings);
            if (!IsStrings(a))
                Raise(std::string("Type mismatch between ") +
                      (code == ExpFunctionCode::Upper ? "UPPER" : "LOWER") +
                      " function and function argument" + In());
            // The subtype is set afresh, Memo for a blob and 0 for a string, instead of being
            // taken from the argument.
            SetType(node, a->DataType, a->DataType == FieldType::Blob ? FieldSubType::Memo : 0,
                    a->Size, 0);
            return;
        }
        case ExpFunctionCode::Substring: {
            const TExpToken* a = BindArgument(node, 0, fromStrings);
            if (!IsStrings(a))
                Raise("Expression argument of SUBSTRING function must be a string or memo" + In());
            integerArgument(1, "FROM argument of SUBSTRING function must be an integer value");
            if (node.GetArgument(2) != nullptr)
                integerArgument(2, "FOR argument of SUBSTRING function must be an integer value");
            // The result keeps the full size of its source, since FROM and FOR may be known only
            // at evaluation: a part of a string of Size 31 is typed with Size 31 as well.
            TakeTypeOf(node, *a);
            return;
        }
        case ExpFunctionCode::Replace: {
            // The arguments are stored as search string, replacement, searched text. The last one
            // is bound first, so its message comes before those of the other two.
            const TExpToken* searched = BindArgument(node, 2, fromStrings);
            if (!IsStrings(searched))
                Raise("IN argument of REPLACE function must be a string or memo" + In());
            if (!IsStringNode(BindArgument(node, 0, false)))
                Raise("Type mismatch between REPLACE function and search string argument" + In());
            if (!IsStringNode(BindArgument(node, 1, false)))
                Raise("Type mismatch between REPLACE function and replacement string argument" +
                      In());
            // The size is that of the searched text, however long the replacement string is.
            TakeTypeOf(node, *searched);
            return;
        }
        case ExpFunctionCode::Pos:
        case ExpFunctionCode::Occurs: {
            const std::string name = code == ExpFunctionCode::Pos ? "POS" : "OCCURS";
            // Argument 1 is the text searched and may be a memo; argument 0 is the string looked
            // for and may not.
            if (!IsStrings(BindArgument(node, 1, fromStrings)))
                Raise("Type mismatch between " + name + " function and IN argument" + In());
            if (!IsStringNode(BindArgument(node, 0, false)))
                Raise("Type mismatch between " + name + " function and search string argument" +
                      In());
            SetType(node, FieldType::Integer, 0, 4, 0);
            return;
        }
        case ExpFunctionCode::TrimLeading:
        case ExpFunctionCode::TrimTrailing:
        case ExpFunctionCode::TrimBoth: {
            const TExpToken* a = BindArgument(node, 1, fromStrings);
            if (!IsStrings(a))
                Raise("FROM argument of TRIM function must be a string or memo" + In());
            // Fetched without binding, so the character cannot be taken for a column name. Size
            // counts the terminator: one character gives 2.
            const TExpToken* character = node.GetArgument(0);
            if (!IsConstant(character) || character->DataType != FieldType::String ||
                character->Size != 2)
                Raise(
                    "Trim character argument of TRIM function must be a single character "
                    "constant" +
                    In());
            TakeTypeOf(node, *a);
            return;
        }
        case ExpFunctionCode::Length:
            if (!IsStrings(BindArgument(node, 0, fromStrings)))
                Raise("Type mismatch between LENGTH function and function argument" + In());
            SetType(node, FieldType::Integer, 0, 4, 0);
            return;
        default:
            // A code the grammar never makes (a damaged byte form): the evaluator refuses it.
            return;
    }
}

void TBinder::BindTextSearch(TExpToken& node, const TExpToken* parent, bool fromStrings) {
    const std::string name = node.Code == ExpFunctionCode::TextSearch ? "TEXTSEARCH" : "TEXTOCCURS";
    // Bound with the flag off, so search words that match a column name remain a constant and pass
    // the test below.
    const TExpToken* words = BindArgument(node, 0, false);
    if (!IsStrings(words))
        Raise("Type mismatch between " + name + " function and search text function argument" +
              In());
    if (!IsConstant(words))
        Raise(name + " search text function argument must be a string constant" + In());
    // Bound with the caller's flag, so a quoted column name is accepted here where strings may
    // stand for columns.
    const TExpToken* column = BindArgument(node, 1, fromStrings);
    if (column == nullptr || column->Kind != ExpNodeKind::Column)
        Raise(name + " function column argument must be a valid column name" + In());
    if (!IsStrings(column))
        Raise("Type mismatch between " + name + " function and column function argument" + In());
    if (node.Code == ExpFunctionCode::TextSearch) {
        SetType(node, FieldType::Boolean, 0, 2, 0);
        RewriteIfBareBoolean(node, parent);
    } else {
        SetType(node, FieldType::Integer, 0, 4, 0);
    }
}

void TBinder::BindTableNameFunction(TExpToken& node, const char* name) {
    const TExpToken* table = BindArgument(node, 0, false);
    if (!IsStringNode(table))
        Raise(std::string("Type mismatch between ") + name + " function and " +
              "table name function argument" + In());
    if (!IsConstant(table))
        Raise(std::string(name) + " table name function argument must " + "be a string constant" +
              In());
    // The table joins the query's source tables, and what the hook returns is kept in Source.
    // Without hooks, Source stays as it was and just the type is set.
    if (Query != nullptr) {
        node.Source =
            TAutoIncSource::ToNode(Query->AddSourceTable(value_access::StoredText(*table)));
    }
    SetType(node, FieldType::Integer, 0, 4, 0);
}

void TBinder::BindRound(TExpToken& node, bool fromStrings) {
    const TExpToken* number = BindArgument(node, 0, fromStrings);
    if (number == nullptr ||
        (number->DataType != FieldType::Float && number->DataType != FieldType::Bcd))
        Raise("Expression argument of ROUND function must be a floating-point or BCD type" + In());
    // The places may be left out. They are not bound, so they must already be a literal integer; a
    // column or a calculation is refused.
    if (const TExpToken* places = node.GetArgument(1)) {
        if (!IsIntegerConstant(places))
            Raise("Decimal places argument of ROUND function must be an integer constant" + In());
        // The range is inclusive: 0 and 32 pass, 33 does not.
        const int32_t value = LoadI32LE(places->Value);
        if (value < 0 || value > 32)
            Raise(
                "Decimal places argument of ROUND function must be an integer constant between "
                "0 and 32" +
                In());
    }
    // The result takes the number's own scale, not the places asked for: a BCD of scale 4 rounded
    // to 2 places keeps Scale 4. SubType is left as it is.
    node.DataType = number->DataType;
    node.SetSize(number->Size);
    node.Scale = number->Scale;
}

void TBinder::BindCast(TExpToken& node, const TExpToken* parent, bool fromStrings) {
    const TExpToken* value = BindArgument(node, 0, fromStrings);
    if (value == nullptr) Raise("Type mismatch between  '' and AS argument" + In());
    // An untyped NULL constant has no source type to look up, so it may be cast to whatever type
    // is asked for.
    const bool nullConstant = IsConstant(value) && value->DataType == 0 && value->IsNull;
    if (!nullConstant && !CastConversionAllowed(node.DataType, value->DataType))
        Raise(std::string("Type mismatch between ") + KindWord(value) + " '" + value->Text + "'" +
              " and AS argument" + In());
    // The node's DataType is the target type and is set before binding. Its size must be settled
    // here, ahead of the rewrite, because the rewrite moves the node's fields into a copy and
    // retypes the node.
    ApplyDataTypeArguments(Context, node);
    RewriteIfBareBoolean(node, parent);
}

void TBinder::BindPredicate(TExpToken& node, bool fromStrings) {
    const uint8_t code = node.Code;
    const std::string name = PredicateName(code);
    // Does not return, since Raise throws the walk off; code after a call may therefore
    // dereference the operand it tested.
    auto mismatch = [&](const TExpToken* operand) {
        Raise("Type mismatch between " + name + " operator and expression " + "'" +
              TextOf(operand) + "'" + In());
    };
    TExpToken* operand = BindArgument(node, 0, fromStrings);
    if (operand == nullptr) mismatch(operand);
    if (code == ExpOpCode::Like || code == ExpOpCode::NotLike) {
        if (!IsStrings(operand)) mismatch(operand);
        // The pattern is bound with the flag off, so one that matches a column name stays text,
        // and a memo is refused.
        const TExpToken* pattern = BindArgument(node, 1, false);
        if (!IsStringNode(pattern)) mismatch(pattern);
    } else if (code == ExpOpCode::InSubSelect || code == ExpOpCode::NotInSubSelect) {
        const TExpToken* select = BindArgument(node, 1, fromStrings);
        if (select == nullptr ||
            !OperandTypesCompatible(ExpOpCode::Equal, operand->DataType, operand->SubType,
                                    select->SubType, select->DataType))
            mismatch(select);
    } else {
        // Serves the IN list and BETWEEN alike. The values are checked against the operand, not
        // against one another, and for a date or time operand each text constant is converted on
        // its own before its check.
        for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
            TExpToken* other = BindArgument(node, i, false);
            if (other == nullptr) mismatch(other);
            if (IsDateTimeType(operand->DataType) && IsConstant(other) && IsStringNode(other))
                ConvertDateTimeText(*other, *operand);
            if (!OperandTypesCompatible(ExpOpCode::Equal, operand->DataType, operand->SubType,
                                        other->SubType, other->DataType))
                mismatch(other);
        }
        // With the operand alone the loop above does not run, so an empty list is caught here.
        if (node.ArgumentCount() < 2) mismatch(nullptr);
    }
    SetType(node, FieldType::Boolean, 0, 2, 0);
}

// The integer value of a data-type argument, or the message.
int32_t IntegerArgument(const TBindContext& context, const TExpToken* argument,
                        const char* message) {
    // A missing argument raises the same message as one of the wrong kind.
    if (!IsIntegerConstant(argument)) context.Raise(message + (" in " + context.ContextName));
    return LoadI32LE(argument->Value);
}

// terminator is true for strings, whose Size includes the closing zero byte, and false for byte
// types: a length of 20 gives Size 21 for a string and 20 for bytes.
void ApplyLength(const TBindContext& context, TExpToken& node, bool terminator) {
    const std::string in = " in " + context.ContextName;
    const std::string rangeMessage =
        std::string(
            "Length argument must be an integer greater than 0 and less than or equal "
            "to ") +
        "250" + in;
    // The length comes from argument 1 if given, otherwise from the size of the value in argument
    // 0; 10 stands when both are missing.
    int32_t size = 10;
    if (const TExpToken* length = node.GetArgument(1)) {
        const int32_t n = IntegerArgument(context, length, "Length argument must be an integer");
        if (n < 1 || n > 250) context.Raise(rangeMessage);
        size = terminator ? n + 1 : n;
    } else if (const TExpToken* value = node.GetArgument(0)) {
        size = value->Size;
    }
    // A size taken from the value has not been checked yet. Bytes must lie within 1 to 250, while
    // a string size is merely raised to 1, which leaves room for the terminator.
    if (!terminator && (size < 1 || size > 250)) context.Raise(rangeMessage);
    if (terminator && size < 1) size = 1;
    node.SetSize(size);
}

}  // namespace

// The root is changed in place, so the caller's pointer remains the root even after a boolean
// rewrite. A null node is accepted and does nothing. When a message is raised, the tree stays
// partly bound; changes already made are not rolled back.
void BindExpression(uint16_t errorCode, const std::string& databaseName,
                    const std::string& tableName, bool columnsFromStrings, bool rewriteBooleans,
                    TColumnResolver resolver, void* owner, TExpToken* parent, TExpToken* node,
                    const std::string& contextName, TBindQueryHooks* query) {
    TBindContext context;
    context.ErrorCode = errorCode;
    context.DatabaseName = databaseName;
    context.TableName = tableName;
    context.ContextName = contextName;
    TBinder binder(context, rewriteBooleans, resolver, owner, query);
    binder.Bind(parent, node, columnsFromStrings);
}

// Checks the arguments from index first onward as alternative results of one function, then gives
// the node their common type. The type and subtype come from the first of them.
void CheckResultArguments(const TBindContext& context, TExpToken& node, const char* name,
                          int32_t first) {
    const std::string in = " in " + context.ContextName;
    const int32_t count = node.ArgumentCount();
    bool anyValue = false;
    // Empty string constants count as NULL here, so COALESCE(NULL, '') is refused. With no
    // arguments from first onward the flag stays false too, so the code below can rely on having
    // at least one.
    for (int32_t i = first; i < count; ++i)
        anyValue =
            anyValue || (node.GetArgument(i) != nullptr && !IsNullAtBind(node.GetArgument(i)));
    if (!anyValue)
        context.Raise(std::string("At least one of the ") + name + " expression " + "arguments" +
                      in + " must be a non-NULL value");
    const std::string mismatch =
        std::string("Type mismatch between ") + name + " expression arguments" + in;
    // This pass has to finish before the next one, which dereferences neighbouring arguments
    // without testing them.
    for (int32_t i = first; i < count; ++i) {
        if (node.GetArgument(i) == nullptr) context.Raise(mismatch);
    }
    // The earlier argument is the left operand, so a NULL is accepted after a value only.
    for (int32_t i = first; i + 1 < count; ++i) {
        const TExpToken& a = *node.GetArgument(i);
        const TExpToken& b = *node.GetArgument(i + 1);
        if (!OperandTypesCompatible(ExpOpCode::Equal, a.DataType, a.SubType, b.SubType, b.DataType))
            context.Raise(mismatch);
    }
    const TExpToken& head = *node.GetArgument(first);
    int32_t size = head.Size;
    uint8_t scale = head.Scale;
    // Strings get the widest size, so sizes 6 and 11 give 11 in either order. If a blob is among
    // the arguments, or the first is no string, the first argument's size and scale stand.
    if (head.DataType == FieldType::String) {
        bool blob = false;
        for (int32_t i = first; i < count; ++i)
            blob = blob || node.GetArgument(i)->DataType == FieldType::Blob;
        if (!blob) {
            for (int32_t i = first; i < count; ++i) {
                size = std::max(size, node.GetArgument(i)->Size);
                scale = std::max(scale, node.GetArgument(i)->Scale);
            }
        }
    }
    SetType(node, head.DataType, head.SubType, size, scale);
}

// Derives Size from the DataType already in the node, plus Scale for BCD and SubType for blobs.
// Argument 0 is the value; arguments 1 and 2 belong to the data type. Types not listed keep the
// size they have.
void ApplyDataTypeArguments(const TBindContext& context, TExpToken& node) {
    const std::string in = " in " + context.ContextName;
    switch (node.DataType) {
        case FieldType::String:
            ApplyLength(context, node, true);
            return;
        case FieldType::Bytes:
        case FieldType::VarBytes:
            ApplyLength(context, node, false);
            return;
        case FieldType::Date:
        case FieldType::Integer:
        case FieldType::Time:
            node.SetSize(4);
            return;
        case FieldType::Boolean:
        case FieldType::SmallInt:
        case FieldType::Word:
            node.SetSize(2);
            return;
        case FieldType::Float:
        case FieldType::TimeStamp:
        case FieldType::LargeInt:
            node.SetSize(8);
            return;
        case FieldType::Bcd:
            node.SetSize(BcdSize);
            // The scale is read only when both arguments are present, and the first of them is not
            // examined. With fewer, Scale stays as it was.
            if (node.GetArgument(1) != nullptr && node.GetArgument(2) != nullptr) {
                const int32_t scale = IntegerArgument(context, node.GetArgument(2),
                                                      "Scale argument must be an integer");
                if (scale < 0 || scale > 4)
                    context.Raise(
                        "Scale argument must be an integer less than or equal to 4 but greater "
                        "than or equal to 0 for the BCD data type " +
                        std::string("in ") + context.ContextName);
                node.Scale = static_cast<uint8_t>(scale);
            }
            return;
        case FieldType::Blob: {
            if (const TExpToken* value = node.GetArgument(0)) node.SetSize(value->Size);
            // A subtype already set is kept and the type arguments are not looked at; the size was
            // taken from the value just before.
            if (node.SubType != 0) return;
            IntegerArgument(context, node.GetArgument(1),
                            "First BLOB type argument must be an integer");
            const int32_t type = IntegerArgument(context, node.GetArgument(2),
                                                 "BLOB type argument must be an integer");
            if (type != 1 && type != 2 && type != 3 && type != 5 && type != 7)
                context.Raise(
                    "BLOB type argument must be an integer with a value of 1,2,3,5, or 7" + in);
            // The accepted numbers map onto the subtype codes by a fixed offset: 1 gives 22 and 7
            // gives 28. A change in the subtype numbering would break this.
            node.SubType = static_cast<uint8_t>(type + 21);
            return;
        }
        default:
            return;
    }
}

// NOT inverts the answer for what lies below it: NOT (a OR b) gives false, while NOT (a AND b)
// gives true, being the same as NOT a OR NOT b. A NOT over a plain comparison gives true as well.
bool IsTopLevelOr(const TExpToken* node) {
    if (node == nullptr) return false;
    if (node->Kind == ExpNodeKind::Binary) return node->Code == ExpOpCode::Or;
    if (node->Kind == ExpNodeKind::Unary && node->Code == ExpOpCode::Not)
        return !IsTopLevelOr(node->Left);
    return false;
}

// The node itself is tested first, then its ancestors through binary operators. From a = 1 in NOT
// (a = 1 AND b = 2) the climb passes the = and the AND and ends at the NOT with true. The nearest
// unary operator decides, so a sign in between gives false, as does a start at a column or
// function. Parent links must be set, which Bind does.
bool IsUnderNot(const TExpToken* node) {
    // A walk up the Parent links, not a recursion: the chain is as long as the tree is deep.
    while (node != nullptr) {
        if (node->Kind == ExpNodeKind::Unary) return node->Code == ExpOpCode::Not;
        if (node->Kind != ExpNodeKind::Binary) return false;
        node = node->Parent;
    }
    return false;
}

// A sub-select counts as no column, even when its query reads some. Null children and arguments
// give false, so callers need not test them.
bool ReferencesColumn(const TExpToken* node) {
    if (node == nullptr) return false;
    switch (node->Kind) {
        case ExpNodeKind::Column:
            return true;
        case ExpNodeKind::Unary:
            return ReferencesColumn(node->Left);
        case ExpNodeKind::Binary:
            return ReferencesColumn(node->Left) || ReferencesColumn(node->Right);
        case ExpNodeKind::Function:
        case ExpNodeKind::Predicate:
            return std::any_of(node->Arguments.begin(), node->Arguments.end(),
                               [](const TExpToken* a) { return ReferencesColumn(a); });
        default:
            return false;
    }
}

// Looks at the operands and arguments of a node whatever its kind, but does not enter the query of
// a sub-select.
bool ContainsAggregate(const TExpToken* node) {
    if (node == nullptr) return false;
    if (node->Kind == ExpNodeKind::Function && IsAggregateCode(node->Code)) return true;
    return ContainsAggregate(node->Left) || ContainsAggregate(node->Right) ||
           std::any_of(node->Arguments.begin(), node->Arguments.end(),
                       [](const TExpToken* a) { return ContainsAggregate(a); });
}

// Turns x into x = True without moving the node, because its parent and the caller hold its
// address: the content goes into a new left operand and the node becomes the operator. It serves
// boolean functions such as IF and CAST as well as columns. The new nodes are not bound again, so
// their types are set here by hand.
void RewriteBooleanColumn(TExpToken* node) {
    if (node == nullptr) return;
    // Held by an owning pointer until the node takes it over through release near the end.
    TTokenTreePtr truth(NewToken());
    truth->Kind = ExpNodeKind::Constant;
    truth->Text = "True";
    truth->DataType = FieldType::Boolean;
    truth->SetSize(2);
    StoreU16LE(truth->Value, 1);
    TExpToken* copy = NewToken();
    copy->Assign(*node);
    // The children were linked to the old node; without this, a climb from them would skip the
    // copy and land on the new = operator.
    for (TExpToken* child : {copy->Left, copy->Right})
        if (child != nullptr) child->Parent = copy;
    for (TExpToken* argument : copy->Arguments)
        if (argument != nullptr) argument->Parent = copy;
    copy->Parent = node;
    truth->Parent = node;
    // From here on the node loses its former content, so the copy must already be complete. Its
    // own Parent is left alone, which keeps it in its place in the tree.
    node->Kind = ExpNodeKind::Binary;
    node->Code = ExpOpCode::Equal;
    node->Text = "=";
    node->ColumnName.clear();
    node->CorrelationName.clear();
    node->FieldNo = 0;
    node->Source = nullptr;
    node->FromStringConstant = 0;
    node->IsNull = 0;
    SetType(*node, FieldType::Boolean, 0, 2, 0);
    node->Left = copy;
    node->Right = truth.release();
    // A binary operator uses Left and Right; the former arguments are reached through the copy on
    // the left.
    node->Arguments.clear();
}

}  // namespace quarne
