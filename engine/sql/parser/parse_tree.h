// The small parse-tree classes the SQL parsers fill: a select item (TResultField), a
// target column and a value of INSERT or UPDATE (TUpdateField, TUpdateValue), a column
// definition or change of CREATE and ALTER TABLE (TCreateField), an index of CREATE INDEX,
// PRIMARY KEY or TEXT INDEX (TCreateIndex), and the items of ORDER BY and GROUP BY.
//
// Each holds its query first (not owned). Their trees are owned and go back to the node
// pool with the object. The fields marked "planning" are filled by the later stages; the
// parser leaves them at their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "platform/classes/string_list.h"

namespace quarne {

class TDataQuery;
class TSourceTable;

// AggregateKind of a select item.
namespace AggregateKind {
constexpr uint8_t None = 0;
constexpr uint8_t Sum = 1;
constexpr uint8_t RunSum = 2;
constexpr uint8_t Min = 3;
constexpr uint8_t Max = 4;
constexpr uint8_t Avg = 5;
constexpr uint8_t Count = 6;
}  // namespace AggregateKind

// CharCase of a column definition.
namespace CharCaseKind {
constexpr uint8_t NoChange = 0;
constexpr uint8_t Lower = 1;
constexpr uint8_t Upper = 2;
}  // namespace CharCaseKind

// Compression of an index, as the index descriptor stores it.
namespace IndexCompression {
constexpr uint8_t None = 0;
constexpr uint8_t DupByte = 1;
constexpr uint8_t TrailByte = 2;
constexpr uint8_t Full = 3;
}  // namespace IndexCompression

// One select item.
class TResultField {
public:
    explicit TResultField(TDataQuery* query) : Query(query) {}

    // A new column name; it also becomes the alias while there is none, unless it is "*".
    void SetColumnName(const std::string& name);

    TDataQuery* Query;
    TSourceTable* Source = nullptr;  // planning
    std::string ColumnName;
    uint16_t FieldNumber = 0;  // planning
    std::string CorrelationName;
    uint8_t DataType = 0, SubType = 0, Size = 0, Scale = 0;  // planning
    std::string Alias;
    uint8_t AliasDefaulted = 1;  // 0 once an alias is written
    uint16_t ColumnNumber = 0;   // planning
    uint8_t ResultType = 0, ResultSubType = 0, ResultSize = 0, ResultScale = 0;  // planning
    uint8_t Calculated = 0;
    uint8_t AggregateKind = AggregateKind::None;
    uint16_t AvgCountColumn = 0;  // planning
    uint16_t AvgSumColumn = 0;    // planning: the 64-bit sum of an AVG over DATE or TIME
    uint8_t CountStar = 0;        // planning
    std::string ExpressionText;
    TTokenTreePtr Expression;
};

// One target column of INSERT or UPDATE.
class TUpdateField {
public:
    explicit TUpdateField(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    TSourceTable* Source = nullptr;  // planning
    std::string ColumnName;          // "*" for all columns
    uint16_t FieldNumber = 0;        // planning
    std::string CorrelationName;
    uint8_t DataType = 0, SubType = 0, Size = 0, Scale = 0;  // planning
    std::string ExpressionText;
    TTokenTreePtr Column;
};

// One value of INSERT or UPDATE.
class TUpdateValue {
public:
    explicit TUpdateValue(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string ExpressionText;
    TTokenTreePtr Expression;
};

// One column of CREATE TABLE, or one column change of ALTER TABLE. The given flags are set
// by ALTER TABLE only.
class TCreateField {
public:
    explicit TCreateField(TDataQuery* query) : Query(query) {}

    // Name, number, type, size and scale from TypeNode; for a REDEFINE whose node has the
    // first of two names as its left child, that child names the column and the node the
    // new name. Without a node nothing changes.
    void SetFromToken(uint16_t fieldNumber);

    TDataQuery* Query;
    std::string Name;     // for REDEFINE the existing column's name
    std::string NewName;  // REDEFINE with a second name
    uint16_t FieldNumber = 0;
    uint8_t DataType = 0, SubType = 0, Size = 0, Scale = 0;
    std::string Description;
    uint8_t DescriptionGiven = 0;
    uint8_t Required = 0;  // NOT NULL
    uint8_t RequiredGiven = 0;
    uint8_t CharCase = CharCaseKind::NoChange;
    uint8_t CharCaseGiven = 0;
    std::string Minimum;
    uint8_t MinimumGiven = 0;
    std::string Maximum;
    uint8_t MaximumGiven = 0;
    std::string Default;
    uint8_t DefaultGiven = 0;
    uint8_t Add = 0, Redefine = 0, Drop = 0;
    uint16_t Position = 0;  // AT n; 0 for none
    std::string DefinitionText;
    TTokenTreePtr TypeNode;
};

// One index: of CREATE INDEX, of a PRIMARY KEY clause, or the TEXT INDEX clause.
class TCreateIndex {
public:
    explicit TCreateIndex(TDataQuery* query) : Query(query) {}

    // Refills Columns from ColumnNodes: a column node gives its column name, a non-null
    // string constant its text.
    void SetColumns();

    TDataQuery* Query;
    std::string Name;
    platform::TStringList Columns;
    uint8_t Descending = 0;
    uint8_t Unique = 0;
    uint8_t NoCase = 0;
    uint8_t Compression = IndexCompression::None;
    uint8_t Add = 0, Redefine = 0, Drop = 0;
    std::string ColumnText;  // text of the last column read
    // The column nodes in the order written. A list rather than a chain through the nodes'
    // Left links, which a node's own child would have to give up.
    std::vector<TTokenTreePtr> ColumnNodes;
};

class TOrderByField {
public:
    explicit TOrderByField(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string ColumnName;
    std::string CorrelationName;
    uint16_t ColumnNumber = 0;  // 0 when a name is given
    uint8_t Descending = 0;
};

class TGroupByField {
public:
    explicit TGroupByField(TDataQuery* query) : Query(query) {}

    TDataQuery* Query;
    std::string ColumnName;
    std::string CorrelationName;
    uint16_t ColumnNumber = 0;  // 0 when a name is given
};

}  // namespace quarne
