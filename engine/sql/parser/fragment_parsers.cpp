// The fragments: the expression-like pieces of a statement that the expression grammar
// reads, each under a context name of its own (which ends the grammar's own messages), with
// an empty message of its own and its source text kept.
#include <cstring>
#include <string>
#include <utility>

#include "engine/expr/binder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/expression_parser.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/parser/parse_text.h"
#include "engine/storage/field_types.h"

namespace quarne {

using sql_text::ConstantText;
using sql_text::IsStringConstant;
using sql_text::ShortText;

namespace {

// Sets the parser's context name for one fragment and puts the one before it back after
// it: "SQL statement", or the enclosing fragment's when a sub-select ends inside a condition.
class TFragmentContext {
public:
    TFragmentContext(TExpressionParser& parser, const char* name)
        : Parser(parser), Previous(std::move(parser.ContextName)) {
        Parser.ContextName = name;
    }
    ~TFragmentContext() { Parser.ContextName = std::move(Previous); }
    TFragmentContext(const TFragmentContext&) = delete;
    TFragmentContext& operator=(const TFragmentContext&) = delete;

private:
    TExpressionParser& Parser;
    std::string Previous;
};

uint8_t AggregateKindOf(uint8_t code) {
    switch (code) {
        case ExpFunctionCode::Sum:
            return AggregateKind::Sum;
        case ExpFunctionCode::RunSum:
            return AggregateKind::RunSum;
        case ExpFunctionCode::Min:
            return AggregateKind::Min;
        case ExpFunctionCode::Max:
            return AggregateKind::Max;
        case ExpFunctionCode::Avg:
            return AggregateKind::Avg;
        default:
            return AggregateKind::Count;
    }
}

// An integer constant's value; false for any other node.
bool IntegerConstant(const TExpToken& node, int64_t& value) {
    if (node.Kind != ExpNodeKind::Constant || node.IsNull != 0 || node.Value == nullptr)
        return false;
    if (node.DataType == FieldType::Integer) {
        value = value_access::I32(node);
        return true;
    }
    if (node.DataType == FieldType::LargeInt) {
        value = value_access::I64(node);
        return true;
    }
    return false;
}

}  // namespace

void TDataQuery::CheckDepth(const TExpToken* tree) const {
    // The grammar checks the depth of the trees it finishes outside any parentheses only; a
    // sub-select's trees inside them, and a WHERE grown by its ON conditions, are checked
    // here, since binding and evaluation recurse over them.
    if (TokenTreeDepth(tree) > MaxTokenTreeDepth)
        Raise("Expression nested too deeply" + Parser().InContext());
}

void TDataQuery::ParseResultColumn(TResultField& column) {
    TFragmentContext context(Parser(), "source column expression");
    // FROM cannot begin an item: "SELECT FROM t" has an empty list, not a column "FROM".
    if (AtFragmentEnd() || IsKeyword("FROM")) Raise("Source column expression is empty");
    Parser().MarkStart();
    column.Expression.reset(Parser().ParseExpression(
        ExpParseFlag::Aggregates | ExpParseFlag::AllColumns | ExpParseFlag::ExtendedPredicates));
    column.ExpressionText = ShortText(Parser().TextSinceMark());
    CheckDepth(column.Expression.get());
    const TExpToken& node = *column.Expression;
    if (node.Kind == ExpNodeKind::Column) {
        column.Calculated = 0;
        column.CorrelationName = node.CorrelationName;
        column.SetColumnName(node.ColumnName);
        return;
    }
    if (node.Kind == ExpNodeKind::Function && IsAggregateCode(node.Code)) {
        column.AggregateKind = AggregateKindOf(node.Code);
        if (column.AggregateKind == AggregateKind::Avg) HasAvg = 1;
        const TExpToken* argument = node.GetArgument(0);
        if (argument == nullptr) return;
        if (ContainsAggregate(argument)) Raise("Aggregate functions cannot be nested");
        if (argument->Kind == ExpNodeKind::Column) {
            // The planner names an aggregate's column.
            column.CorrelationName = argument->CorrelationName;
            column.ColumnName = argument->ColumnName;
            column.Alias.clear();
        } else {
            column.Calculated = 1;
            HasCalculatedColumns = 1;
        }
        return;
    }
    if (ContainsAggregate(&node)) Raise("Aggregate functions cannot be used within expressions");
    column.Calculated = 1;
    HasCalculatedColumns = 1;
}

TExpToken* TDataQuery::ParseCondition(bool allowSubSelects) {
    TFragmentContext context(Parser(), "WHERE or JOIN clause");
    if (AtFragmentEnd()) Raise("WHERE or JOIN clause is empty");
    const uint8_t flags = ExpParseFlag::ExtendedPredicates | ExpParseFlag::Parameters |
                          (allowSubSelects ? ExpParseFlag::SubSelects : 0);
    TTokenTreePtr condition(Parser().ParseExpression(flags));
    CheckDepth(condition.get());
    TExpToken* made = condition.get();
    if (Where == nullptr) {
        Where = std::move(condition);
        return made;
    }
    TTokenTreePtr node(NewToken());
    node->Kind = ExpNodeKind::Binary;
    node->Code = ExpOpCode::And;
    node->DataType = FieldType::Boolean;
    node->Text = "AND";
    node->Left = Where.release();
    node->Right = condition.release();
    Where = std::move(node);
    CheckDepth(Where.get());  // every ON condition adds a level
    return made;
}

void TDataQuery::ParseHavingCondition() {
    TFragmentContext context(Parser(), "HAVING clause");
    if (AtFragmentEnd()) Raise("HAVING clause is empty");
    Having.reset(Parser().ParseExpression(ExpParseFlag::Aggregates));
    CheckDepth(Having.get());
}

void TDataQuery::ParseUpdateColumn(TUpdateField& field, bool wholeExpression) {
    TFragmentContext context(Parser(), "table column");
    if (AtFragmentEnd()) Raise("Table column name is empty");
    Parser().MarkStart();
    field.Column.reset(wholeExpression ? Parser().ParseExpression(0) : Parser().ParsePrimary(0));
    field.ExpressionText = ShortText(Parser().TextSinceMark());
    CheckDepth(field.Column.get());
    TExpToken& node = *field.Column;
    if (IsStringConstant(node) && !ConstantText(node).empty()) {
        // A column named by a string: the binder may turn it back.
        node.ColumnName = ConstantText(node);
        node.Kind = ExpNodeKind::Column;
        node.FromStringConstant = 1;
        node.SavedDataType = node.DataType;
        node.SavedSubType = node.SubType;
        node.SavedSize = static_cast<uint32_t>(node.Size);
        node.SavedScale = node.Scale;
    }
    field.ColumnName = node.ColumnName;
    field.CorrelationName = node.CorrelationName;
}

void TDataQuery::ParseUpdateValue(TUpdateValue& value) {
    TFragmentContext context(Parser(), "value expression");
    if (AtFragmentEnd()) Raise("Value expression is empty");
    Parser().MarkStart();
    value.Expression.reset(Parser().ParseExpression(ExpParseFlag::Parameters));
    value.ExpressionText = ShortText(Parser().TextSinceMark());
    CheckDepth(value.Expression.get());
}

void TDataQuery::ParseColumnDefinition(TCreateField& field, bool typeOptional) {
    TFragmentContext context(Parser(), "table column");
    if (AtFragmentEnd()) Raise("Table column name is empty");
    Parser().MarkStart();
    TTokenTreePtr node(Parser().ParsePrimary(0));
    // Only a name or a string names a column; anything else would lose its own children to
    // the link below.
    if (node->Kind != ExpNodeKind::Column && !IsStringConstant(*node))
        Raise("Invalid table column name '" + ShortText(Parser().TextSinceMark()) + "'");
    if (IsStringConstant(*node)) node->ColumnName = ShortText(ConstantText(*node));
    node->Left = field.TypeNode.release();
    node->DataType = 0;
    if (Parser().ParseDataType(*node, 0, typeOptional)) {
        TBindContext bind;
        bind.ErrorCode = QUARNE_SQLPARSE;
        bind.DatabaseName = Parser().DatabaseName;
        bind.TableName = TargetName;
        bind.ContextName = "table column";
        ApplyDataTypeArguments(bind, *node);
    }
    field.DefinitionText = ShortText(Parser().TextSinceMark());
    field.TypeNode = std::move(node);
}

void TDataQuery::ParseIndexColumn(TCreateIndex& index) {
    TFragmentContext context(Parser(), "index column");
    if (AtFragmentEnd()) Raise("Index column name is empty");
    if (index.ColumnNodes.size() >= static_cast<size_t>(SqlLimit::MaxIndexColumns))
        Raise("Maximum number of columns (" + std::to_string(SqlLimit::MaxIndexColumns) +
              ") in index exceeded");
    Parser().MarkStart();
    TTokenTreePtr node(Parser().ParsePrimary(0));
    index.ColumnText = ShortText(Parser().TextSinceMark());
    // A column the index could not name would silently be left out of it.
    if (node->Kind != ExpNodeKind::Column && !IsStringConstant(*node))
        Raise("Invalid index column '" + index.ColumnText + "' specified in indexed columns");
    index.ColumnNodes.push_back(std::move(node));
}

int32_t TDataQuery::ParseLastAutoIncValue() {
    TFragmentContext context(Parser(), "next auto-increment number");
    if (AtFragmentEnd()) Raise("Next auto-increment number is empty");
    Parser().MarkStart();
    TTokenTreePtr node(Parser().ParseUnary(0));
    const std::string text = Parser().TextSinceMark();
    int64_t value = 0;
    const TExpToken* operand = node.get();
    bool negative = false;
    if (node->Kind == ExpNodeKind::Unary &&
        (node->Code == ExpOpCode::Negate || node->Code == ExpOpCode::UnaryPlus) &&
        node->Left != nullptr) {
        negative = node->Code == ExpOpCode::Negate;
        operand = node->Left;
    }
    if (!IntegerConstant(*operand, value)) return 0;
    if (negative) value = -value;
    // The counter is 32 bits; a larger number must not wrap into another one.
    if (value < INT32_MIN || value > INT32_MAX)
        Raise("LAST AUTOINC value must be from -2147483648 to 2147483647, instead found '" + text +
              "'");
    return static_cast<int32_t>(value);
}

std::string TDataQuery::ParseEvaluatedString(const char* contextName, const char* empty) {
    TFragmentContext context(Parser(), contextName);
    if (AtFragmentEnd()) Raise(empty);
    TTokenTreePtr tree(Parser().ParseAdditive(0));
    BindExpression(QUARNE_SQLPARSE, Parser().DatabaseName, TargetName, false, false, nullptr,
                   nullptr, nullptr, tree.get(), contextName);
    TValuePtr value(EvaluateExpression(tree.get(), nullptr, nullptr, 0, 0, nullptr));
    if (value->IsNull != 0) return {};
    // Whatever the expression gives is read as its text.
    TValuePtr text(NewToken());
    text->DataType = FieldType::String;
    text->SetSize(256);
    AssignTokenValue(*text, *value);
    return ShortText(ConstantText(*text));
}

TTokenTreePtr TDataQuery::ParseIndexName() {
    TFragmentContext context(Parser(), "index name expression");
    if (AtFragmentEnd()) Raise("Index name expression is empty");
    return TTokenTreePtr(Parser().ParsePrimary(0));
}

}  // namespace quarne
