// Generated tables and statements for comparing the SQL engine with SQLite. A seed gives
// the same three tables, rows and statements every run. Each statement comes in two texts,
// one for each engine, that must give the same rows: the SQLite text spells out what the
// engine's dialect does differently (two-valued logic, NULL strings as empty texts in
// ordered comparisons, the case rules of LIKE, `/` as a float division, 32-bit products and
// differences, AVG of nothing 0, UNION chains folded from their far end), and the generator
// stays where the two agree otherwise (small constants, no trailing blanks, no empty
// strings, links and sub-selects over columns without NULLs, no inner join below an outer
// join's missing row, HAVING over the select list's aggregates, MIN and MAX over numbers
// only).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quarne::test {

enum class TGenKind { Integer, SmallInt, Text, Float };

struct TGenColumn {
    std::string Name;
    TGenKind Kind = TGenKind::Integer;
    bool Nullable = true;
    int Size = 0;  // texts: the declared width
};

// NULL, an integer or a text.
using TGenValue = std::variant<std::monostate, int32_t, std::string>;
using TGenRow = std::vector<TGenValue>;

struct TGenIndex {
    std::string Name;  // empty: the primary index
    int Field = 1;     // 1-based
};

struct TGenTable {
    std::string Name;
    std::vector<TGenColumn> Columns;
    std::vector<TGenIndex> Indexes;
    std::vector<TGenRow> Rows;
};

struct TGenStatement {
    std::string Quarne;
    std::string Sqlite;
    bool IsSelect = true;
    int ColumnCount = 0;
    // The result columns (0-based) whose values the ORDER BY fixes, in order; empty for a
    // result compared as a multiset.
    std::vector<int> OrderColumns;
    // A TOP cuts the ordered rows: only the ORDER BY columns are then compared, since rows
    // that tie on them may be cut differently.
    bool Top = false;
    // Data changes: a text that ends in a ROLLBACK or COMMIT of its own, whose row count is
    // not that of its one statement.
    bool Transaction = false;
};

// Shapes the generator may leave out while the engine answers them wrongly.
struct TGenOptions {
    bool Updates = true;            // UPDATE statements
    bool UnionPartWhere = true;     // a WHERE in a UNION part after the first
    bool OuterJoinOnExtra = true;   // a further ON condition beside an outer join's link
    bool SubSelects = true;         // IN (SELECT ...)
    bool SubSelectAnyColumn = true; // a sub-select of another column than its table's first
};

class TQueryGenerator {
public:
    explicit TQueryGenerator(uint64_t seed, TGenOptions options = {});

    const std::vector<TGenTable>& Tables() const { return Schema; }
    // SQLite's CREATE TABLE and INSERT texts of the tables and rows.
    std::vector<std::string> SqliteSetup() const;

    TGenStatement NextSelect();
    // An INSERT, DELETE or (with updates) UPDATE, now and then inside a transaction.
    TGenStatement NextChange();

    // One pair of texts: the engine's and SQLite's.
    struct TPair {
        std::string Q;
        std::string S;
    };

private:
    struct TOperand {
        TPair Text;
        TGenKind Kind = TGenKind::Integer;
        bool Nullable = true;
        int Table = -1;  // a plain column: its table and column, else -1
        int Column = -1;
    };
    // A table of a FROM list under its correlation name.
    struct TSource {
        int Table = 0;
        std::string Name;
        // The side of an outer join whose rows may be missing: an inner join below it would
        // keep the missing row (the engine's nested loop), so none is generated.
        bool MayBeMissing = false;
    };
    struct TFrom {
        TPair Text;
        std::vector<TSource> Sources;
        std::vector<TPair> WhereLinks;  // links of tables listed with commas
    };

    uint64_t Next();
    int Below(int n);
    bool Chance(int percent);
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(Below(static_cast<int>(items.size())))];
    }

    void MakeSchema();
    std::string RandomText();
    std::string Fragment();

    TOperand Column(const TSource& source, int column) const;
    TOperand RandomColumn(const std::vector<TSource>& sources, bool numeric, bool text);
    TOperand Constant(TGenKind kind);
    // A constant to compare the operand with: mostly a value its column holds.
    TOperand ConstantFor(const TOperand& operand);
    TOperand ValueExpression(const std::vector<TSource>& sources);

    TPair Comparison(const TOperand& left, const std::string& op, const TOperand& right);
    TPair Predicate(const std::vector<TSource>& sources, int depth, bool subSelects);
    TPair SubSelectPredicate(const std::vector<TSource>& sources);
    TPair Condition(const std::vector<TSource>& sources, bool subSelects);

    TFrom FromList(int maxTables);
    // Appends the WHERE of the comma links and maybe a condition.
    void Where(const TFrom& from, bool subSelects, TPair& text);

    TGenStatement PlainSelect(bool distinct);
    TGenStatement GroupedSelect();
    TGenStatement SingleGroupSelect();
    TGenStatement UnionSelect();
    // ORDER BY over the result's columns by number, maybe with TOP.
    void OrderBy(TGenStatement& statement, std::vector<int> columns, bool mayTop);
    // An aggregate; argument: the text it aggregates, empty for COUNT(*).
    TPair Aggregate(const std::vector<TSource>& sources, TOperand& operand, std::string& argument);

    uint64_t State;
    TGenOptions Options;
    std::vector<TGenTable> Schema;
    // Above every ID a table holds: new records take IDs above it.
    int32_t IdCeiling = 0;
    int AliasCount = 0;
};

}  // namespace quarne::test
