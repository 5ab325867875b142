// The binder: between parsing and preparation every tree is bound. BindExpression resolves
// each column through the caller's resolver (the cursor for filters and computed fields, a
// query for SQL), checks the operand types of every operator, function and predicate
// against the type rules (type_rules.h), and gives every node its final type, subtype, size
// and scale. This file also holds the small tree predicates the filter optimiser and the
// SQL planner ask.
//
// Binding writes into the tree in place (Parent, the types, the resolved columns, and a
// string constant may become a Column node and back); the caller keeps owning the tree.
// Binding stops at the first error, which raises the caller's engine code with its database
// and table as context and a message ending in " in " (or " specified in ") and the
// context name; the tree may then be partly bound and is only fit to be freed.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"

namespace quarne {

// The column resolver: true when owner knows the Column node's column; it has then filled
// the node's FieldNo, Source, CorrelationName where needed, DataType, SubType, Size and
// Scale (with the value block grown to Size).
using TColumnResolver = bool (*)(void* owner, TExpToken& column);

// What an SQL query that owns the tree does for the binder: the sub-selects and the tables
// named by LASTAUTOINC and IDENT_CURRENT belong to the SQL engine, a higher layer. A cursor
// passes none; a sub-select then cannot be bound and the two functions read no table.
class TBindQueryHooks {
public:
    virtual ~TBindQueryHooks() = default;
    // Columns of the sub-select's result.
    virtual int32_t SubSelectColumnCount(TDataQuery& query) = 0;
    // Gives the SubSelect node the type, subtype, size and scale of the sub-select's result
    // column; false when it cannot.
    virtual bool BindSubSelectColumn(TDataQuery& query, TExpToken& node) = 0;
    // A new source table of the query for the named table, added to its list of tables; its
    // last auto-increment value is what LASTAUTOINC and IDENT_CURRENT give.
    virtual TAutoIncSource* AddSourceTable(const std::string& tableName) = 0;
};

// Who binds and how errors are reported.
struct TBindContext {
    uint16_t ErrorCode = 0;
    std::string DatabaseName;
    std::string TableName;
    std::string ContextName;  // ends every message: "filter expression", "SQL statement" ...

    // Raises ErrorCode with the message as the detail.
    [[noreturn]] void Raise(const std::string& message) const;
};

// Binds the subtree at node; parent is nullptr for a root. columnsFromStrings: a string
// constant naming a column the resolver knows becomes that column (reverted when both sides
// of a comparison resolved); rewriteBooleans: a bare boolean column (or CAST, TEXTSEARCH,
// IF ... of boolean type) where a condition stands becomes "= True". resolver may be
// nullptr: a named column then cannot be bound. query: the owner's query operations when an
// SQL query owns the tree.
void BindExpression(uint16_t errorCode, const std::string& databaseName,
                    const std::string& tableName, bool columnsFromStrings, bool rewriteBooleans,
                    TColumnResolver resolver, void* owner, TExpToken* parent, TExpToken* node,
                    const std::string& contextName, TBindQueryHooks* query = nullptr);

// IF, IFNULL and COALESCE: the value arguments from first on must not all be NULL at bind
// time, neighbours must compare with =, and the node takes the type of the first value
// argument (a string result the largest size and scale unless a BLOB is among them). The
// bare-boolean rewrite is the caller's.
void CheckResultArguments(const TBindContext& context, TExpToken& node, const char* name,
                          int32_t first);
// The size and scale of a data type written with its arguments (CAST, the column
// definitions of SQL): arguments 1 and 2 of node hold the length or precision and the scale
// or BLOB type.
void ApplyDataTypeArguments(const TBindContext& context, TExpToken& node);

// A Binary OR; for a Unary NOT the negation of its operand's answer; else false.
bool IsTopLevelOr(const TExpToken* node);
// Whether a NOT stands above the node: a Unary node answers whether it is NOT, a Binary node
// asks its Parent, anything else (and nullptr) gives false.
bool IsUnderNot(const TExpToken* node);
// A Column node, or an operator, function or predicate with one among its children.
// Constants, sub-selects and StringCompare nodes give false.
bool ReferencesColumn(const TExpToken* node);
// An aggregate function anywhere in the tree.
bool ContainsAggregate(const TExpToken* node);
// Turns the node in place into Binary "=" (boolean, size 2) of a pool copy of the node as it
// was (sharing its children, which now name the copy as their Parent) and the constant
// "True"; the node's argument list is emptied.
void RewriteBooleanColumn(TExpToken* node);

}  // namespace quarne
