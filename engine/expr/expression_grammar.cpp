// The recursive-descent half of TExpressionParser: from the lexer's tokens it builds one
// expression tree, lowest precedence first (OR, AND, NOT, comparisons and predicates, + - and
// the concatenation, * and /, the signs, the primaries). Chains of one level build left-deep
// trees in a loop; only nesting (parentheses, function arguments) recurses, and ParsePrimary
// bounds it.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "engine/expr/expression_parser.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_formats.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/date_time.h"

namespace quarne {

namespace {

// Returns the node in an owning pointer, so a raise between here and the caller's release() frees
// it. Type 0 means no provisional type yet; columns, NULL and parameters start that way.
TTokenTreePtr MakeNode(uint8_t kind, uint8_t code, std::string_view text, uint8_t type = 0) {
    TTokenTreePtr node(NewToken());
    node->Kind = kind;
    node->Code = code;
    // A new string moved in: assigning into the node's own string makes GCC 12 follow
    // std::string's path for a source inside itself and warn of a copy of 2^63 bytes
    // (-Wstringop-overflow), which a fresh node's text can never be.
    node->Text = std::string(text);
    node->DataType = type;
    return node;
}

// tree := (tree <op> right); right is owned from here on, also when this raises.
void Combine(TTokenTreePtr& tree, uint8_t kind, uint8_t code, const char* text, TExpToken* right,
             uint8_t type) {
    // The order keeps both subtrees owned throughout: right is taken before MakeNode can raise,
    // and tree gives up its root only once the new node exists to receive it. The caller parses
    // the right operand while evaluating the call's arguments, when tree still owns the left one.
    TTokenTreePtr owned(right);
    TTokenTreePtr node = MakeNode(kind, code, text, type);
    node->Left = tree.release();
    node->Right = owned.release();
    tree = std::move(node);
}

// The value is stored with a closing zero that Size counts: "abc" takes 4 bytes. An empty string
// takes 1 byte and is marked null, so '' and NULL both reach the evaluator as null constants,
// though only '' has the String type.
TTokenTreePtr StringConstant(const std::string& text, const std::string& value) {
    TTokenTreePtr node = MakeNode(ExpNodeKind::Constant, 0, text, FieldType::String);
    const int32_t size = static_cast<int32_t>(value.size()) + 1;
    node->SetSize(size);
    if (!value.empty()) std::memcpy(node->Value, value.data(), value.size());
    node->Value[size - 1] = 0;
    node->IsNull = value.empty();
    return node;
}

// Text and ColumnName differ for a qualified column: t.id has the text "t.id" and the column name
// "id". The type stays 0, since the parser knows nothing of the table's fields.
TTokenTreePtr ColumnNode(std::string_view text, const std::string& name) {
    TTokenTreePtr node = MakeNode(ExpNodeKind::Column, 0, text);
    node->ColumnName = name.substr(0, 255);  // a short string, as the byte forms carry it
    return node;
}

TTokenTreePtr NullConstant(std::string_view text) {
    TTokenTreePtr node = MakeNode(ExpNodeKind::Constant, 0, text);
    node->IsNull = 1;
    return node;
}

// A quoted table path may serve as a correlation name: its file name counts, without the
// directory and the table extension.
std::string CorrelationOfTable(const std::string& written) {
    // "data/ORDERS.DAT" gives "ORDERS": the directory goes first, at the last slash of either
    // kind, then the extension. The cut to 255 comes last, so that the extension of a longer name
    // is still found at its end. A plain correlation name passes through unchanged.
    std::string name = written;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() >= 4 && SameText(std::string_view(name).substr(name.size() - 4), ".DAT"))
        name.erase(name.size() - 4);
    return name.substr(0, 255);
}

// Keeps the parser's nesting count right however a level is left.
class TNestingGuard {
public:
    // Holds a reference to the parser's own count, so a raise that unwinds through the guard also
    // takes the level back and the parser can be used again.
    explicit TNestingGuard(int32_t& nesting) : Nesting(nesting) { ++Nesting; }
    ~TNestingGuard() { --Nesting; }
    // A copy would take the same level back twice.
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;

private:
    int32_t& Nesting;
};

// Shared by the two depth checks: ParsePrimary's on the nesting while parsing, and Bounded's on
// the finished tree.
constexpr const char* TooDeep = "Expression nested too deeply";

}  // namespace

// 0 means the name is no aggregate. ParseKeywordPrimary relies on that, so no aggregate may be
// given the code 0.
uint8_t AggregateCodeOfName(std::string_view name) {
    static const std::pair<const char*, uint8_t> names[] = {
        {"SUM", ExpFunctionCode::Sum}, {"RUNSUM", ExpFunctionCode::RunSum},
        {"AVG", ExpFunctionCode::Avg}, {"MIN", ExpFunctionCode::Min},
        {"MAX", ExpFunctionCode::Max}, {"COUNT", ExpFunctionCode::Count}};
    for (const auto& [word, code] : names) {
        if (SameText(name, word)) return code;
    }
    return 0;
}

// True for UPPER(name) but not for UPPER(a || b), whose argument is a Binary node. The tests run
// from left to right, so the argument is fetched only once the node is known to be a function with
// exactly one.
bool IsUpperOfColumn(const TExpToken* tree) {
    return tree != nullptr && tree->Kind == ExpNodeKind::Function &&
           tree->Code == ExpFunctionCode::Upper && tree->ArgumentCount() == 1 &&
           tree->GetArgument(0) != nullptr && tree->GetArgument(0)->Kind == ExpNodeKind::Column;
}

// Looks at the root only: a TEXTSEARCH below an AND gives false, and so does a null tree.
bool IsTextSearch(const TExpToken* tree) {
    return tree != nullptr && tree->Kind == ExpNodeKind::Function &&
           tree->Code == ExpFunctionCode::TextSearch;
}

// The error is raised while the offending token is still current, so that the message can quote
// it; the lexer moves on only after a match. The message is put together from its three pieces
// around the function or type name.
void TExpressionParser::Expect(uint8_t symbol, const char* before, const char* name,
                               const char* after) {
    if (Kind != symbol) RaiseTokenError(before, name, after);
    NextToken();
}

// The same contract as Expect, for a word instead of a symbol: on success the token after it is
// current.
void TExpressionParser::ExpectKeyword(const char* word, const char* before, const char* name,
                                      const char* after) {
    if (!IsKeyword(word)) RaiseTokenError(before, name, after);
    NextToken();
}

void TExpressionParser::RaiseTokenError(const char* before, const char* name,
                                        const char* after) const {
    RaiseTokenError(std::string(before) + name + after);
}

void TExpressionParser::RaiseInContext(const char* what) const {
    RaiseError(what + InContext());
}

void TExpressionParser::RaiseUnexpectedSymbol() const {
    RaiseError("Unknown or unexpected symbol '" + TokenText() + "'" + " found in " + ContextName);
}

// The first NextToken loads the token the levels start from: a parse method expects its
// construct's first token to be current and leaves the one after it current. Whatever remains
// after a complete expression is an error, so "a b" raises at b. The caller owns the returned
// tree.
TExpToken* TExpressionParser::ParseText(std::string_view text, uint8_t flags) {
    SetText(text);
    NextToken();
    TTokenTreePtr tree(ParseExpression(flags));
    if (Kind != LexTokenKind::EndOfText) RaiseUnexpectedSymbol();
    return tree.release();
}

// The levels.

TExpToken* TExpressionParser::Bounded(TTokenTreePtr& tree, bool grown) const {
    // Long chains are built in loops, so only a finished tree shows their depth. Inner levels
    // leave the check to the outermost one, which a statement parser may enter at any level.
    // A level that hands on its lower level's tree unchanged hands on a tree that level has
    // already measured (the nesting is the same on both): it is not walked again.
    if (grown && Nesting == 0 && TokenTreeDepth(tree.get()) > MaxTokenTreeDepth)
        RaiseInContext(TooDeep);
    // Empties the caller's pointer, so the returned one is the sole owner. When the check above
    // raises, the caller's pointer still holds the tree and frees it.
    return tree.release();
}

// The entry for a whole expression, to which parentheses and the condition of IF come back. "a OR
// b AND c" becomes OR(a, AND(b, c)), because ParseAnd takes all of "b AND c" before this loop
// looks for another OR.
TExpToken* TExpressionParser::ParseExpression(uint8_t flags) {
    TTokenTreePtr tree(ParseAnd(flags));
    bool grown = false;
    while (IsKeyword("OR")) {
        NextToken();
        Combine(tree, ExpNodeKind::Binary, ExpOpCode::Or, "OR", ParseAnd(flags),
                FieldType::Boolean);
        grown = true;
    }
    return Bounded(tree, grown);
}

// The operands come from ParseNot, so "NOT a AND b" negates a alone: AND(NOT(a), b).
TExpToken* TExpressionParser::ParseAnd(uint8_t flags) {
    TTokenTreePtr tree(ParseNot(flags));
    bool grown = false;
    while (IsKeyword("AND")) {
        NextToken();
        Combine(tree, ExpNodeKind::Binary, ExpOpCode::And, "AND", ParseNot(flags),
                FieldType::Boolean);
        grown = true;
    }
    return Bounded(tree, grown);
}

// NOT covers a whole comparison: "NOT a = b" is NOT(a = b). One NOT is taken per call, and its
// operand starts at the comparison level; a second one goes in parentheses, as in NOT (NOT a).
TExpToken* TExpressionParser::ParseNot(uint8_t flags) {
    if (!IsKeyword("NOT")) return ParseComparison(flags);
    NextToken();
    TTokenTreePtr operand(ParseComparison(flags));
    TTokenTreePtr node = MakeNode(ExpNodeKind::Unary, ExpOpCode::Not, "NOT", FieldType::Boolean);
    node->Left = operand.release();
    return Bounded(node);
}

// Takes one comparison operator or predicate at most. In "a = b = c" the second "=" is left to the
// caller, and ParseText raises on it. A comparison used as an operand has to stand in parentheses.
TExpToken* TExpressionParser::ParseComparison(uint8_t flags) {
    TTokenTreePtr tree(ParseAdditive(flags));
    uint8_t code = 0;
    const char* text = nullptr;
    if (Kind == '=') {
        code = ExpOpCode::Equal, text = "=";
    } else if (Kind == '<') {
        // The lexer hands out the signs one by one, so the operator is known only from the next
        // token. If that is neither ">" nor "=", it is already the first token of the right
        // operand.
        NextToken();
        if (Kind == '>')
            code = ExpOpCode::NotEqual, text = "< >";
        else if (Kind == '=')
            code = ExpOpCode::LessOrEqual, text = "< =";
        else
            code = ExpOpCode::Less, text = "<";
    } else if (Kind == '>') {
        NextToken();
        if (Kind == '=')
            code = ExpOpCode::GreaterOrEqual, text = "> =";
        else
            code = ExpOpCode::Greater, text = ">";
    } else if (IsKeyword("NOT") || IsKeyword("LIKE") || IsKeyword("BETWEEN") || IsKeyword("IN") ||
               IsKeyword("IS")) {
        // The operand changes hands here: tree is empty afterwards, and ParseExtendedPredicate
        // frees the operand if it raises.
        TTokenTreePtr predicate(ParseExtendedPredicate(tree.release(), flags));
        return Bounded(predicate);
    } else {
        // No operator followed, so the additive level's tree is handed on as it is and need not be
        // measured again.
        return Bounded(tree, false);
    }
    // "<" and ">" alone have already moved on to their right operand.
    if (code != ExpOpCode::Less && code != ExpOpCode::Greater) NextToken();
    Combine(tree, ExpNodeKind::Binary, code, text, ParseAdditive(flags), FieldType::Boolean);
    return Bounded(tree);
}

// Called with the predicate's first word (IS, NOT, LIKE, BETWEEN or IN) still current. It owns
// left from its first statement on, so the flag check below can raise without leaking it. The
// depth of the result is checked by ParseComparison.
TExpToken* TExpressionParser::ParseExtendedPredicate(TExpToken* left, uint8_t flags) {
    TTokenTreePtr operand(left);
    if ((flags & ExpParseFlag::ExtendedPredicates) == 0)
        RaiseInContext("Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed");
    // IS NULL has no node kind of its own: it becomes an Equal (or NotEqual) comparison with a
    // NULL constant. "a IS NULL" and "a = NULL" therefore have the same shape and code, and only
    // the node's Text tells them apart.
    if (IsKeyword("IS")) {
        NextToken();
        const bool negated = IsKeyword("NOT");
        if (negated) NextToken();
        // NULL is the only word accepted after IS or IS NOT; "a IS TRUE" raises here.
        if (!IsKeyword("NULL")) RaiseUnexpectedSymbol();
        NextToken();
        Combine(operand, ExpNodeKind::Binary, negated ? ExpOpCode::NotEqual : ExpOpCode::Equal,
                negated ? "IS NOT NULL" : "IS NULL", NullConstant("NULL").release(),
                FieldType::Boolean);
        return operand.release();
    }
    const bool negated = IsKeyword("NOT");
    // This NOT stands after the operand, as in "a NOT LIKE b"; one before it belongs to ParseNot.
    // It must be followed by one of the three words below, so "a NOT IS NULL" raises.
    if (negated) {
        NextToken();
        if (!IsKeyword("BETWEEN") && !IsKeyword("LIKE") && !IsKeyword("IN"))
            RaiseTokenError("Unknown or unexpected symbol '");
    }
    // The tested operand goes to argument 0, and what it is tested against follows from 1 on. Code
    // is filled in once the predicate is known.
    TTokenTreePtr node = MakeNode(ExpNodeKind::Predicate, 0, "", FieldType::Boolean);
    node->SetArgument(0, operand.release());
    if (IsKeyword("BETWEEN")) {
        node->Code = negated ? ExpOpCode::NotBetween : ExpOpCode::Between;
        node->Text = negated ? "NOT BETWEEN" : "BETWEEN";
        NextToken();
        // The bounds are additive expressions, so neither can swallow an AND. In "x BETWEEN 1 AND
        // 5 AND y = 2" the low bound stops at the first AND, the high bound at the second, and
        // that second one goes back to ParseAnd's loop.
        node->SetArgument(1, ParseAdditive(flags));
        ExpectKeyword("AND", negated
                                 ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                                 : "Expected AND operator in BETWEEN operator, instead found '");
        node->SetArgument(2, ParseAdditive(flags));
    } else if (IsKeyword("LIKE")) {
        node->Code = negated ? ExpOpCode::NotLike : ExpOpCode::Like;
        node->Text = negated ? "NOT LIKE" : "LIKE";
        NextToken();
        node->SetArgument(1, ParseAdditive(flags));
    } else {
        node->Text = negated ? "NOT IN" : "IN";
        NextToken();
        // Ownership passes on with the node. ParseInList sets the code, since it depends on
        // whether a list or a sub-select follows the parenthesis.
        return ParseInList(node.release(), flags, negated);
    }
    return node.release();
}

// Starts at the "(" after IN, with the operand already in argument 0. Both forms end by consuming
// the ")".
TExpToken* TExpressionParser::ParseInList(TExpToken* predicate, uint8_t flags, bool negated) {
    TTokenTreePtr node(predicate);
    Expect('(', negated ? "Expected left parentheses for NOT IN operator, instead found '"
                        : "Expected left parentheses for IN operator, instead found '");
    if (IsKeyword("SELECT")) {
        if ((flags & ExpParseFlag::SubSelects) == 0 || Statement == nullptr)
            RaiseInContext("Sub-select queries are not allowed");
        node->Code = negated ? ExpOpCode::NotInSubSelect : ExpOpCode::InSubSelect;
        // The SubSelect node is attached before the query is parsed, so a raise inside
        // ParseSubSelect finds it already owned by the predicate. The statement parser reads on
        // from this parser's own tokens and has to stop at the ")".
        node->SetArgument(1, MakeNode(ExpNodeKind::SubSelect, 0, "SELECT").release());
        node->GetArgument(1)->SubQuery = Statement->ParseSubSelect(*this);
        Expect(')', negated ? "Expected right parentheses for NOT IN operator, instead found '"
                            : "Expected right parentheses for IN operator, instead found '");
        return node.release();
    }
    node->Code = negated ? ExpOpCode::NotInList : ExpOpCode::InList;
    // Counts from 1 because argument 0 is the tested operand: x IN (10, 20, 30) has four
    // arguments. An empty list raises, since ParseAdditive finds no primary at the ")".
    for (int32_t i = 1;; ++i) {
        node->SetArgument(i, ParseAdditive(flags));
        if (Kind != ',') break;
        NextToken();
    }
    Expect(')', negated ? "Expected right parentheses after NOT IN operator, instead found '"
                        : "Expected right parentheses after IN operator, instead found '");
    return node.release();
}

// Left-deep trees give the usual order: 8 - 3 - 2 is (8 - 3) - 2 = 3. This is also the level most
// function arguments are parsed at, so a comparison inside one needs parentheses.
TExpToken* TExpressionParser::ParseAdditive(uint8_t flags) {
    TTokenTreePtr tree(ParseMultiplicative(flags));
    // grown is false only on the first pass; every later pass follows a Combine, so the tree must
    // be measured on the way out.
    for (bool grown = false;; grown = true) {
        uint8_t code = ExpOpCode::Add;
        const char* text = "+";
        if (Kind == '-') {
            code = ExpOpCode::Subtract, text = "-";
        } else if (Kind == '|') {
            // The concatenation arrives as two "|" tokens. It keeps the Add code set above, so
            // Text "||" is what distinguishes it from "+".
            NextToken();
            if (Kind != '|')
                RaiseTokenError(
                    "Second concatenation symbol '|' expected after first concatentation "
                    "symbol, instead found '");
            text = "||";
        } else if (Kind != '+') {
            return Bounded(tree, grown);
        }
        NextToken();
        // The new node starts with its left operand's type: 1 + 2.5 is an Integer node here, 2.5 +
        // 1 a Float one. It has to be read before Combine, after which tree points to the new
        // node.
        const uint8_t type = tree->DataType;
        Combine(tree, ExpNodeKind::Binary, code, text, ParseMultiplicative(flags), type);
    }
}

// Binds tighter than + and -: in 1 + 2 * 3 the right operand of "+" is the whole product. Equal
// precedence runs from the left, so 12 / 6 * 2 is (12 / 6) * 2 = 4.
TExpToken* TExpressionParser::ParseMultiplicative(uint8_t flags) {
    TTokenTreePtr tree(ParseUnary(flags));
    bool grown = false;
    // A "*" here follows a complete operand and so means multiplication; one at the start of a
    // primary means all columns.
    while (Kind == '*' || Kind == '/') {
        const bool multiply = Kind == '*';
        NextToken();
        const uint8_t type = tree->DataType;
        Combine(tree, ExpNodeKind::Binary, multiply ? ExpOpCode::Multiply : ExpOpCode::Divide,
                multiply ? "*" : "/", ParseUnary(flags), type);
        grown = true;
    }
    return Bounded(tree, grown);
}

// The sign becomes a node above its operand and is not folded into the constant: -5 is Negate over
// 5. So -2147483648 is a Negate over a LargeInt, because 2147483648 does not fit 32 bits. Only a
// primary may follow the sign, so a second sign needs parentheses: -(-5).
TExpToken* TExpressionParser::ParseUnary(uint8_t flags) {
    if (Kind != '+' && Kind != '-') return ParsePrimary(flags);
    const bool negate = Kind == '-';
    NextToken();
    TTokenTreePtr operand(ParsePrimary(flags));
    TTokenTreePtr node =
        MakeNode(ExpNodeKind::Unary, negate ? ExpOpCode::Negate : ExpOpCode::UnaryPlus,
                 negate ? "-" : "+", operand->DataType);
    node->Left = operand.release();
    return Bounded(node);
}

TExpToken* TExpressionParser::ParsePrimary(uint8_t flags) {
    // Every nesting of the grammar passes through here: bounding it bounds the stack.
    if (Nesting >= MaxTokenTreeDepth) RaiseInContext(TooDeep);
    TTokenTreePtr tree;
    {
        // The guard's block ends before Bounded is called. At the outermost primary Nesting is
        // then 0 again and the finished tree is measured once; inside parentheses or function
        // arguments it is still above 0 and the walk is skipped.
        TNestingGuard nested(Nesting);
        tree.reset(ParseNestedPrimary(flags));
    }
    return Bounded(tree);
}

// Only names and parentheses recurse; the other primaries have frames of their own.
TExpToken* TExpressionParser::ParseNestedPrimary(uint8_t flags) {
    // Kind holds either a LexTokenKind value or, for a symbol, its own character, which is why
    // both sorts of label stand in one switch.
    switch (Kind) {
        case LexTokenKind::Name:
            return ParseNamePrimary(flags);
        case LexTokenKind::BracketedName:
        case LexTokenKind::SingleQuoted:
        case LexTokenKind::DoubleQuoted:
            return ParseQuotedPrimary(flags);
        case LexTokenKind::CharConstant:
            return ParseCharConstant();
        case LexTokenKind::Integer:
        case LexTokenKind::Number:
            return ParseNumber();
        case '(': {
            // Parentheses leave no node of their own: they restart at the lowest precedence, and
            // the tree's shape records the grouping. (a + b) * c is a Multiply whose left side is
            // the Add.
            NextToken();
            TTokenTreePtr tree(ParseExpression(flags));
            Expect(')', "Right parentheses expected, instead found '");
            return tree.release();
        }
        case '*':
            // Reached for COUNT(*) as well, whose argument comes down through the levels with the
            // same flags: both Aggregates and AllColumns are needed for it.
            if ((flags & ExpParseFlag::AllColumns) == 0)
                RaiseInContext("* (all columns) symbol is not allowed");
            NextToken();
            return ColumnNode("*", "*").release();
        case '?':
            return ParseParameter(flags);
        default:
            // The end of the text lands here too, so "a +" raises for its missing operand.
            RaiseUnexpectedSymbol();
    }
}

// What the quotes mean depends on the next token. Before a point, any of the three forms names a
// table; otherwise [id] is a column, while both 'id' and "id" are string constants.
TExpToken* TExpressionParser::ParseQuotedPrimary(uint8_t flags) {
    // Kind and text are copied first, because NextToken replaces them.
    const uint8_t kind = Kind;
    const std::string text = TokenText();
    NextToken();
    if (Kind == '.') return ParseColumnAfterPoint(text, flags);
    if (kind == LexTokenKind::BracketedName) return ColumnNode(text, text).release();
    return StringConstant(text, text).release();
}

// The token's first character is its "#" mark, and the rest is the code in decimal: #65 gives the
// one-character string "A" with the text "65". #0 is a string holding one zero byte, 2 bytes in
// size; it is not null, as its value is not empty.
TExpToken* TExpressionParser::ParseCharConstant() {
    const std::string digits = TokenText().substr(1);
    int64_t code = 0;
    if (!TryTextToInt(digits, 0, 255, code))
        RaiseError(std::string("Character constants (#) must be within the range of ") + "0" +
                   " to " + "255" + InContext());
    NextToken();
    return StringConstant(digits, std::string(1, static_cast<char>(code))).release();
}

// The parameter starts as a Constant node with neither type nor value. The text is parsed from
// left to right, so the statement hears of its parameters in the order they are written.
TExpToken* TExpressionParser::ParseParameter(uint8_t flags) {
    if ((flags & ExpParseFlag::Parameters) == 0) RaiseInContext("Parameters are not allowed");
    NextToken();
    TTokenTreePtr node = MakeNode(ExpNodeKind::Constant, 0, "?");
    node->IsParameter = 1;
    // Passes the node's address only; the node stays part of the tree and is freed with it.
    // Without a statement the mark alone shows that it is a parameter.
    if (Statement != nullptr) Statement->AddParameter(node.get());
    return node.release();
}

// The narrowest form that holds the number wins: 42 is an Integer of 4 bytes, 3000000000 a
// LargeInt of 8, and 99999999999999999999, past 64 bits, falls through to Float. A Number token
// such as 1.5 skips both integer forms.
TExpToken* TExpressionParser::ParseNumber() {
    const std::string text = TokenText();
    int64_t whole = 0;
    double real = 0;
    TTokenTreePtr node = MakeNode(ExpNodeKind::Constant, 0, text);
    if (Kind == LexTokenKind::Integer && TryTextToInt(text, INT32_MIN, INT32_MAX, whole)) {
        node->DataType = FieldType::Integer;
        node->SetSize(4);
        StoreI32LE(node->Value, static_cast<int32_t>(whole));
    } else if (Kind == LexTokenKind::Integer && TryTextToInt64(text, whole)) {
        node->DataType = FieldType::LargeInt;
        node->SetSize(8);
        StoreI64LE(node->Value, whole);
    } else if (TryEngineTextToFloat(text, real)) {
        node->DataType = FieldType::Float;
        node->SetSize(8);
        StoreDoubleLE(node->Value, real);
    } else {
        RaiseError("Constant '" + text + "'" + " is not a valid number " + InContext());
    }
    NextToken();
    return node.release();
}

// Called with the "." current; first is the name before it, already without its quotes.
// 'data/ORDERS.DAT'.id gives column "id" with correlation name "ORDERS", while the node's Text
// keeps both parts as written.
TExpToken* TExpressionParser::ParseColumnAfterPoint(const std::string& first, uint8_t flags) {
    NextToken();  // the "."
    std::string second;
    if (Kind == '*') {
        if ((flags & ExpParseFlag::AllColumns) == 0)
            RaiseInContext("* (all columns) symbol is not allowed");
        second = "*";
    } else if (IsNameOrString()) {
        second = TokenText();
    } else {
        RaiseTokenError(
            "Symbol or string expression expected after table correlation name separator '.', "
            "instead found '");
    }
    NextToken();
    // The part before the point goes into Text only; ColumnName holds the second part, which is
    // "*" for t.*.
    TTokenTreePtr node = ColumnNode(first + "." + second, second);
    node->CorrelationName = CorrelationOfTable(first);
    return node.release();
}

// Keywords win over column names: a column called LENGTH or TRUE has to be written in brackets, as
// [LENGTH], which ParseQuotedPrimary takes without this test.
TExpToken* TExpressionParser::ParseNamePrimary(uint8_t flags) {
    if (TExpToken* construct = ParseKeywordPrimary(flags)) return construct;
    const std::string name = TokenText();
    NextToken();
    // A name that reached this line is no known function or aggregate, so a parenthesis after it
    // is reported as an unknown function and not as a stray symbol.
    if (Kind == '(')
        RaiseError("Unknown or unexpected function '" + name + "'" + " found in " + ContextName);
    if (Kind == '.') return ParseColumnAfterPoint(name, flags);
    return ColumnNode(name, name).release();
}

// Null means no construct begins here, and then no token has been consumed: ParseNamePrimary reads
// the same token again as a name. Any keyword parser added here must keep to that.
TExpToken* TExpressionParser::ParseKeywordPrimary(uint8_t flags) {
    const uint8_t aggregate = AggregateCodeOfName(TokenText());
    if (aggregate != 0) return ParseAggregate(flags, aggregate);
    if (TExpToken* function = ParseFunction(flags)) return function;
    return ParseKeywordConstant();
}

TExpToken* TExpressionParser::ParseKeywordConstant() {
    if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
        TTokenTreePtr node = MakeNode(ExpNodeKind::Constant, 0, TokenText(), FieldType::Boolean);
        node->SetSize(2);
        // The word is tested again for its value, so this has to come before NextToken. A Boolean
        // is stored in 2 bytes, as 1 or 0.
        StoreU16LE(node->Value, IsKeyword("TRUE") ? 1 : 0);
        NextToken();
        return node.release();
    }
    if (IsKeyword("NULL")) {
        TTokenTreePtr node = NullConstant(TokenText());
        NextToken();
        return node.release();
    }
    // The loop's own spelling is passed on, since ParseCurrentValue compares it with strcmp.
    for (const char* name : {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"}) {
        if (IsKeyword(name)) return ParseCurrentValue(name);
    }
    return nullptr;
}

// Takes exactly one additive expression as its argument, placed in slot 0. The node starts without
// a type.
TExpToken* TExpressionParser::ParseAggregate(uint8_t flags, uint8_t code) {
    if ((flags & ExpParseFlag::Aggregates) == 0)
        RaiseInContext("Aggregate functions are not allowed");
    TTokenTreePtr node = MakeNode(ExpNodeKind::Function, code, TokenText());
    // Points into the node's own text, which outlives the NextToken calls below; Text must not be
    // changed while the messages may still use it.
    const char* name = node->Text.c_str();
    NextToken();
    Expect('(', "Left parentheses expected after aggregate function '", name, "', instead found '");
    node->SetArgument(0, ParseAdditive(flags));
    Expect(')', "Right parentheses expected after aggregate ", name,
           " function argument, instead found '");
    return node.release();
}

TExpToken* TExpressionParser::ParseCurrentValue(const char* name) {
    TTokenTreePtr node = MakeNode(ExpNodeKind::Constant, 0, TokenText());
    // Read once, when the text is parsed: the tree keeps the moment it was written for.
    const platform::TDateTime now = platform::Now();
    // Both parts come from the one reading above, so a timestamp taken around midnight cannot pair
    // one day with the other day's time.
    int32_t day = 0, msecs = 0;
    DateTimeToStoredDate(now, day);
    DateTimeToStoredTime(now, msecs);
    if (std::strcmp(name, "CURRENT_DATE") == 0) {
        node->DataType = FieldType::Date;
        node->SetSize(4);
        StoreI32LE(node->Value, day);
    } else if (std::strcmp(name, "CURRENT_TIME") == 0) {
        node->DataType = FieldType::Time;
        node->SetSize(4);
        StoreI32LE(node->Value, msecs);
    } else {
        node->DataType = FieldType::TimeStamp;
        node->SetSize(8);
        // Milliseconds: days times 86400000 (24 * 60 * 60 * 1000) plus the time of day, so day 2
        // at 500 ms is 172800500. The product is taken in double because 32 bits would overflow
        // from day 25 on (2160000000).
        StoreDoubleLE(node->Value, static_cast<double>(day) * 86400000.0 + msecs);
    }
    NextToken();
    // The empty parentheses are optional: CURRENT_DATE and CURRENT_DATE() give the same node.
    if (Kind == '(') {
        NextToken();
        Expect(')', "Right parentheses expected after first ", name,
               " function parentheses, instead found '");
    }
    return node.release();
}

// Scalar functions.

namespace {

// One row for each function word. Type is 0 where the result depends on the arguments:
// ParseDataType sets it for CAST and ParseScalarArguments for ROUND, while ABS, IF, IFNULL and
// COALESCE leave the parser without one.
struct TScalarFunction {
    const char* Name;  // in capitals, as the messages write it
    uint8_t Code;      // TRIM and EXTRACT: the first of their codes
    uint8_t Type;      // provisional type, 0 none
};

const TScalarFunction ScalarFunctions[] = {
    {"LOWER", ExpFunctionCode::Lower, FieldType::String},
    {"UPPER", ExpFunctionCode::Upper, FieldType::String},
    {"LENGTH", ExpFunctionCode::Length, FieldType::Integer},
    {"SUBSTRING", ExpFunctionCode::Substring, FieldType::String},
    {"REPLACE", ExpFunctionCode::Replace, FieldType::String},
    {"POS", ExpFunctionCode::Pos, FieldType::Integer},
    {"OCCURS", ExpFunctionCode::Occurs, FieldType::Integer},
    {"CAST", ExpFunctionCode::Cast, 0},
    {"TRIM", ExpFunctionCode::TrimLeading, FieldType::String},
    {"EXTRACT", ExpFunctionCode::ExtractYear, FieldType::Integer},
    {"ABS", ExpFunctionCode::Abs, 0},
    {"ROUND", ExpFunctionCode::Round, 0},
    {"IF", ExpFunctionCode::If, 0},
    {"IFNULL", ExpFunctionCode::IfNull, 0},
    {"COALESCE", ExpFunctionCode::Coalesce, 0},
    {"TEXTSEARCH", ExpFunctionCode::TextSearch, FieldType::Boolean},
    {"TEXTOCCURS", ExpFunctionCode::TextOccurs, FieldType::Word},
    {"LASTAUTOINC", ExpFunctionCode::LastAutoInc, FieldType::Integer},
    {"IDENT_CURRENT", ExpFunctionCode::IdentCurrent, FieldType::Integer},
};

// The position is added to ExtractYear to give the code, so the order must match that of the
// Extract codes, and the 9 in ParseExtractArguments must match the length.
const char* const ExtractParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",   "DAYOFWEEK",
                                    "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND"};

}  // namespace

// Returns null before touching the lexer when the word is no function, as ParseKeywordPrimary
// requires. Once the word matches, a "(" is compulsory: a bare LENGTH raises.
TExpToken* TExpressionParser::ParseFunction(uint8_t flags) {
    const TScalarFunction* function = nullptr;
    for (const TScalarFunction& f : ScalarFunctions) {
        if (IsKeyword(f.Name)) function = &f;
    }
    if (function == nullptr) return nullptr;
    TTokenTreePtr node =
        MakeNode(ExpNodeKind::Function, function->Code, TokenText(), function->Type);
    NextToken();
    Expect('(', "Left parentheses expected after ", function->Name, " keyword, instead found '");
    ParseScalarArguments(*node, flags, function->Name);
    return node.release();
}

namespace {

// The pieces of the functions' messages around their names.
constexpr const char* RightAfter = "Right parentheses expected after ";
// These pieces carry their own blanks, because the messages are joined without adding any.
constexpr const char* OneArgument = " function argument, instead found '";
constexpr const char* Arguments = " function arguments, instead found '";
constexpr const char* AfterFirst = " keyword expected after first ";
constexpr const char* AfterSecond = " keyword expected after second ";

}  // namespace

void TExpressionParser::ParseScalarArguments(TExpToken& node, uint8_t flags, const char* name) {
    // Appends to the next free slot, so arguments are stored in the order they are written:
    // REPLACE(a WITH b IN c) holds a, b, c in 0, 1, 2.
    auto next = [&node](TExpToken* argument) { node.SetArgument(node.ArgumentCount(), argument); };
    // "FROM keyword expected after first SUBSTRING function argument, instead found '"
    auto keyword = [this, name](const char* word, const char* ordinal) {
        // The joined text is a temporary that lives until the end of the full expression, so its
        // c_str() is valid for the whole call.
        if (!IsKeyword(word))
            RaiseTokenError((std::string(word) + ordinal).c_str(), name, OneArgument);
        NextToken();
    };
    // Starts behind the "(" that ParseFunction consumed; the cases consume the closing one.
    // Arguments followed by a keyword are parsed at the additive level or below, which leaves
    // words such as IN, AND and FROM unread.
    switch (node.Code) {
        case ExpFunctionCode::Lower:
        case ExpFunctionCode::Upper:
        case ExpFunctionCode::Length:
        case ExpFunctionCode::Abs:
            next(ParseAdditive(flags));
            Expect(')', RightAfter, name, OneArgument);
            return;
        case ExpFunctionCode::LastAutoInc:
        case ExpFunctionCode::IdentCurrent:
            // A primary only: an expression with an operator has to be put in parentheses.
            next(ParsePrimary(flags));
            Expect(')', RightAfter, name, OneArgument);
            return;
        case ExpFunctionCode::Substring:
            next(ParseAdditive(flags));
            keyword("FROM", AfterFirst);
            next(ParseAdditive(flags));
            // The length is optional and ArgumentCount shows whether it was given: SUBSTRING(s
            // FROM 2) has two arguments, SUBSTRING(s FROM 2 FOR 3) has three.
            if (IsKeyword("FOR")) {
                NextToken();
                next(ParseAdditive(flags));
            }
            Expect(')', RightAfter, name, Arguments);
            return;
        case ExpFunctionCode::Replace:
            next(ParseAdditive(flags));
            keyword("WITH", AfterFirst);
            next(ParseAdditive(flags));
            keyword("IN", AfterSecond);
            next(ParseAdditive(flags));
            Expect(')', RightAfter, name, Arguments);
            return;
        case ExpFunctionCode::Pos:
        case ExpFunctionCode::Occurs:
            // ParseExpression would not do here: in POS('a' IN s) its comparison level would take
            // IN for the list predicate and then demand a parenthesis.
            next(ParseAdditive(flags));
            keyword("IN", AfterFirst);
            next(ParseAdditive(flags));
            Expect(')', RightAfter, name, Arguments);
            return;
        case ExpFunctionCode::TextSearch:
        case ExpFunctionCode::TextOccurs:
            next(ParseAdditive(flags));
            keyword("IN", AfterFirst);
            next(ParsePrimary(flags));
            Expect(')', RightAfter, name, OneArgument);
            return;
        case ExpFunctionCode::Cast:
            next(ParseAdditive(flags));
            keyword("AS", AfterFirst);
            // The value is already in slot 0; the target type goes into the node's DataType and
            // SubType, and its length or precision into the slots from 1 on.
            ParseDataType(node, flags, false);
            Expect(')', RightAfter, name, Arguments);
            return;
        case ExpFunctionCode::TrimLeading:
            ParseTrimArguments(node, flags);
            return;
        case ExpFunctionCode::ExtractYear:
            ParseExtractArguments(node, flags);
            return;
        case ExpFunctionCode::Round: {
            next(ParseAdditive(flags));
            if (IsKeyword("TO")) {
                NextToken();
                next(ParsePrimary(flags));
            }
            Expect(')', RightAfter, name, Arguments);
            // ROUND takes the form of its first argument: ROUND(1.5 TO 0) starts as a Float of 8
            // bytes. A column has no type at this point, so ROUND over one starts without a type
            // as well.
            const TExpToken& number = *node.GetArgument(0);
            node.DataType = number.DataType;
            node.Scale = number.Scale;
            node.SetSize(number.Size);
            return;
        }
        case ExpFunctionCode::If:
        case ExpFunctionCode::IfNull:
            // IF's condition may test with the extended predicates whatever the flags.
            next(ParseExpression(node.Code == ExpFunctionCode::If
                                     ? flags | ExpParseFlag::ExtendedPredicates
                                     : flags));
            // Two spellings give one tree: IF(a > 0 THEN 1 ELSE 2) and IF(a > 0, 1, 2). They may
            // even be mixed, since the two separators are tested independently. IFNULL takes the
            // same three arguments.
            if (!IsKeyword("THEN") && Kind != ',')
                RaiseTokenError("THEN keyword or comma expected after first ", name, OneArgument);
            NextToken();
            // The branches get the caller's flags again, as the widening above is for the
            // condition alone. They are additive expressions, so a comparison as a result needs
            // parentheses.
            next(ParseAdditive(flags));
            if (!IsKeyword("ELSE") && Kind != ',')
                RaiseTokenError("ELSE keyword or comma expected after second ", name, OneArgument);
            NextToken();
            next(ParseAdditive(flags));
            Expect(')', RightAfter, name, Arguments);
            return;
        case ExpFunctionCode::Coalesce:
            // At least one argument is required: COALESCE() raises in ParseAdditive at the ")".
            for (;;) {
                next(ParseAdditive(flags));
                if (Kind != ',') break;
                NextToken();
            }
            Expect(')',
                   "Expected right parentheses after COALESCE expression arguments, instead "
                   "found '");
            return;
        // The codes in ScalarFunctions are all handled above. A row added there without a case
        // here would return with its arguments and its ")" still unread.
        default:
            return;
    }
}

void TExpressionParser::ParseTrimArguments(TExpToken& node, uint8_t flags) {
    // The order follows the codes from TrimLeading on, as the index is added to that code: BOTH is
    // TrimLeading + 2.
    const char* const sides[] = {"LEADING", "TRAILING", "BOTH"};
    int side = 0;
    while (side < 3 && !IsKeyword(sides[side]))
        ++side;
    if (side == 3)
        RaiseTokenError(
            "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead "
            "found '");
    // Replaces the provisional code from the table; until here TrimLeading stood for all three
    // sides.
    node.Code = static_cast<uint8_t>(ExpFunctionCode::TrimLeading + side);
    NextToken();
    // What to trim is compulsory and comes first, so TRIM(BOTH ' ' FROM s) stores ' ' in slot 0
    // and s in slot 1.
    node.SetArgument(0, ParsePrimary(flags));
    ExpectKeyword("FROM", "FROM", AfterSecond, "TRIM function argument, instead found '");
    node.SetArgument(1, ParseAdditive(flags));
    Expect(')', RightAfter, "TRIM", Arguments);
}

// The part is kept in the code and not as an argument: EXTRACT(MONTH FROM d) finds part 1, gets
// ExtractYear + 1 and has d as its single argument.
void TExpressionParser::ParseExtractArguments(TExpToken& node, uint8_t flags) {
    int part = 0;
    while (part < 9 && !IsKeyword(ExtractParts[part]))
        ++part;
    if (part == 9)
        RaiseTokenError(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND "
            "keyword expected after EXTRACT keyword, instead found '");
    node.Code = static_cast<uint8_t>(ExpFunctionCode::ExtractYear + part);
    NextToken();
    ExpectKeyword("FROM", "FROM", AfterSecond, "EXTRACT function argument, instead found '");
    node.SetArgument(0, ParseAdditive(flags));
    Expect(')', RightAfter, "EXTRACT", Arguments);
}

// Data types.

namespace {

// How a type may be followed by parentheses. None: not at all. Precision: optional, with one or
// two values. Length: compulsory, with one value. Blob: optional, but then with exactly two.
enum class TTypeArguments { None, Precision, Length, Blob };

struct TDataTypeKeyword {
    const char* Name;
    uint8_t Type;
    uint8_t SubType;
    TTypeArguments Arguments;
};

// Several words share one type, and the word itself is not kept: CHAR and VARCHAR give the same
// node, as do BYTES and VARBINARY. AUTOINC and MONEY differ from INTEGER and FLOAT only in the
// subtype.
const TDataTypeKeyword DataTypeKeywords[] = {
    {"SMALLINT", FieldType::SmallInt, 0, TTypeArguments::None},
    {"WORD", FieldType::Word, 0, TTypeArguments::None},
    {"INTEGER", FieldType::Integer, 0, TTypeArguments::None},
    {"INT", FieldType::Integer, 0, TTypeArguments::None},
    {"LARGEINT", FieldType::LargeInt, 0, TTypeArguments::None},
    {"AUTOINC", FieldType::Integer, FieldSubType::AutoInc, TTypeArguments::None},
    {"DECIMAL", FieldType::Bcd, 0, TTypeArguments::Precision},
    {"NUMERIC", FieldType::Bcd, 0, TTypeArguments::Precision},
    {"FLOAT", FieldType::Float, 0, TTypeArguments::Precision},
    {"MONEY", FieldType::Float, FieldSubType::Money, TTypeArguments::None},
    {"CHARACTER", FieldType::String, 0, TTypeArguments::Length},
    {"CHAR", FieldType::String, 0, TTypeArguments::Length},
    {"VARCHAR", FieldType::String, 0, TTypeArguments::Length},
    {"BYTES", FieldType::Bytes, 0, TTypeArguments::Length},
    {"VARBYTES", FieldType::Bytes, 0, TTypeArguments::Length},
    {"BINARY", FieldType::Bytes, 0, TTypeArguments::Length},
    {"VARBINARY", FieldType::Bytes, 0, TTypeArguments::Length},
    {"DATE", FieldType::Date, 0, TTypeArguments::None},
    {"TIME", FieldType::Time, 0, TTypeArguments::None},
    {"TIMESTAMP", FieldType::TimeStamp, 0, TTypeArguments::None},
    {"BOOLEAN", FieldType::Boolean, 0, TTypeArguments::None},
    {"BOOL", FieldType::Boolean, 0, TTypeArguments::None},
    {"BIT", FieldType::Boolean, 0, TTypeArguments::None},
    {"BLOB", FieldType::Blob, FieldSubType::Binary, TTypeArguments::Blob},
    {"LONGVARBINARY", FieldType::Blob, FieldSubType::Binary, TTypeArguments::None},
    {"LONGVARCHAR", FieldType::Blob, FieldSubType::Memo, TTypeArguments::None},
    {"MEMO", FieldType::Blob, FieldSubType::Memo, TTypeArguments::None},
    {"GRAPHIC", FieldType::Blob, FieldSubType::Graphic, TTypeArguments::None},
};

}  // namespace

// Returns false, with node and token untouched, only when optional is set and no type word is
// current; without optional that raises. Otherwise it overwrites the node's type and subtype and
// returns true with the token after the type current.
bool TExpressionParser::ParseDataType(TExpToken& node, uint8_t flags, bool optional) {
    const TDataTypeKeyword* keyword = nullptr;
    for (const TDataTypeKeyword& k : DataTypeKeywords) {
        if (IsKeyword(k.Name)) keyword = &k;
    }
    if (keyword == nullptr) {
        if (optional) return false;
        RaiseTokenError("SQL data type keyword expected, instead found '");
    }
    const char* kind = keyword->Name;
    const char* const closing = " data type arguments, instead found '";
    node.DataType = keyword->Type;
    node.SubType = keyword->SubType;
    NextToken();
    switch (keyword->Arguments) {
        case TTypeArguments::None:
            break;
        case TTypeArguments::Precision:
            if (Kind != '(') break;
            NextToken();
            // Type arguments go to fixed slots, 1 and 2, because slot 0 belongs to the value being
            // cast: CAST(x AS DECIMAL(10, 2)) holds x, 10, 2. With DECIMAL(10) slot 2 is not set,
            // and with plain DECIMAL neither is.
            node.SetArgument(1, ParsePrimary(flags));
            if (Kind == ',') {
                NextToken();
                node.SetArgument(2, ParsePrimary(flags));
            } else if (Kind != ')') {
                RaiseTokenError("Comma expected after first ", kind, " argument, instead found '");
            }
            Expect(')', RightAfter, kind, closing);
            break;
        case TTypeArguments::Length:
            // The length cannot be left out, unlike a precision: CAST(x AS CHAR) raises here.
            Expect('(', "Left parentheses expected after ", kind, " data type, instead found '");
            node.SetArgument(1, ParsePrimary(flags));
            Expect(')', RightAfter, kind, closing);
            break;
        case TTypeArguments::Blob:
            // A plain BLOB keeps the Binary subtype from the table; once a parenthesis is open,
            // both arguments are required.
            if (Kind != '(') break;
            NextToken();
            node.SetArgument(1, ParsePrimary(flags));
            if (Kind != ',')
                RaiseTokenError("Comma expected after first BLOB argument, instead found '");
            NextToken();
            node.SetArgument(2, ParsePrimary(flags));
            Expect(')', RightAfter, kind, closing);
            node.SubType = 0;  // the type argument says which
            break;
    }
    return true;
}

}  // namespace quarne
