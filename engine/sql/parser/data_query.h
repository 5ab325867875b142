// TDataQuery: one parsed statement, or one SELECT of a statement (a UNION part, the SELECT
// of INSERT ... SELECT, a sub-select). The parser stage fills it from the text: the
// statement type, the lists of source tables, select items, target columns and values,
// column and index definitions, ORDER BY and GROUP BY items, the condition trees, the
// flags and the options with their given-flags. Planning and execution work from it.
//
// The grammar is recursive descent over the lexer of the owner's expression parser; every
// expression inside a statement is read by that parser's grammar. Every failure raises
// QUARNE_SQLPARSE (11949, "SQL error - %s") through the parser, with a detail text of at
// most 255 bytes; the query keeps what it had built and is freed with its statement.
//
// The class spans several files of engine/sql/parser: data_query.cpp (life, dispatch,
// shared helpers), select_parser.cpp (SELECT and its clauses), change_parsers.cpp (INSERT,
// UPDATE, DELETE, transactions), definition_parsers.cpp (CREATE, ALTER, DROP) and
// fragment_parsers.cpp (the expression pieces with context names of their own).
//
// Ownership: the query owns its lists, trees and result; its owner (the statement) owns
// the query. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/expr/binder.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/parser/parse_tree.h"
#include "engine/sql/parser/query_owner.h"
#include "engine/sql/parser/source_table.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/index_descriptor.h"
#include "platform/classes/string_list.h"

namespace quarne {

class TDataCursor;
class TDataDirectory;
class TFilter;
class TTableJoin;

// SqlStatementType: the kind of statement a query holds.
namespace SqlStatementType {
constexpr uint8_t None = 0;
constexpr uint8_t Select = 1;
constexpr uint8_t Insert = 2;
constexpr uint8_t Update = 3;
constexpr uint8_t Delete = 4;
constexpr uint8_t CreateTable = 5;
constexpr uint8_t AlterTable = 6;
constexpr uint8_t DropTable = 7;
constexpr uint8_t CreateIndex = 8;
constexpr uint8_t DropIndex = 9;
constexpr uint8_t StartTransaction = 10;
constexpr uint8_t Rollback = 11;
constexpr uint8_t Commit = 12;
}  // namespace SqlStatementType

// JoinKind of a JOIN clause, and the mark its ON condition's comparisons carry.
namespace JoinKind {
constexpr uint8_t None = 0;
constexpr uint8_t Inner = 1;
constexpr uint8_t LeftOuter = 2;
constexpr uint8_t RightOuter = 3;
}  // namespace JoinKind

// The limits the parser holds texts to before any descriptor is filled from them.
namespace SqlLimit {
constexpr int MaxColumns = 1024;     // select list, ORDER BY, GROUP BY, CREATE TABLE
constexpr int MaxIndexColumns = 16;  // PRIMARY KEY, CREATE INDEX, TEXT INDEX
// Queries within one another: sub-selects and the parts of a UNION chain. Each is parsed
// (and later bound and run) by recursion, so the text may not nest them without bound.
constexpr int MaxQueryNesting = 256;
}  // namespace SqlLimit

using TCharSet32 = std::array<uint8_t, 32>;  // one bit per character code
// A list of keywords, for the places that test for any of several.
using TWordList = std::span<const char* const>;

class TDataQuery {
public:
    // The defaults, with MaxRowCount -1; the lists empty.
    explicit TDataQuery(TQueryOwner* statement);
    // Frees the stop words, the source and identity tables, the result, the parse-tree lists
    // and the condition trees, in that order.
    ~TDataQuery();
    TDataQuery(const TDataQuery&) = delete;
    TDataQuery& operator=(const TDataQuery&) = delete;

    // Parses one statement from the lexer's current token; nothing when Executed.
    void ParseStatement(bool isSubQuery, bool isUnionPart, TDataQuery* previousQuery);
    // A sub-select for the expression parser, which stands on the keyword SELECT: a new
    // query of the owner, added to it, parsed from here as a sub-query.
    static TDataQuery* ParseSubSelect(TQueryOwner& statement);

    // "SELECT", "INSERT" ... for a SqlStatementType; "UNKNOWN" for any other code.
    static const char* StatementTypeName(uint8_t type);

    // The statement's handlers as the planning and execution reach them.
    void ReportProgress(uint16_t percent, uint8_t& abort) {
        Statement->CallProgressHandler(percent, abort);
    }
    uint16_t GetProgressPercentStep() const { return Statement->GetProgressPercentStep(); }
    // The change kind a statement reports to the session's rights hook: SELECT (with INTO)
    // 4, INSERT 1, UPDATE 2, DELETE 3, CREATE TABLE and CREATE INDEX 4, ALTER TABLE 5, DROP
    // TABLE and DROP INDEX 6; 0 for the transactions, which report nothing.
    static int DatabaseRightsCode(uint8_t statementType);
    // Reports the query's change kind on directory to its session's hook.
    static void CheckDatabaseRights(const TDataQuery& query, TDataDirectory* directory);
    // The password callback of every cursor the SQL engine opens, with the query as its
    // data: the statement's password handler decides whether the cursor tries again.
    static bool SqlPasswordCallback(TDataCursor& cursor, void* query);

    // The planner's and joins' operations the parser uses.
    // Raises when another source table than table has the correlation name (ASCII case
    // ignored).
    void CheckDuplicateCorrelation(const std::string& name, const TSourceTable* table) const;
    // Marks an ON condition: Placed on every node walked (through NOT and the other unary
    // nodes, AND and OR), JoinMark = kind on its comparisons between two column operands.
    static void MarkJoinCondition(uint8_t kind, TExpToken* node);

    // ---- Planning (engine/sql/planner/) ----
    //
    // Every query of a statement is prepared once after the whole statement is parsed, the
    // last registered first and the master last: its tables open, its result columns are
    // built, and a SELECT is decided live (the caller gets the driving table's filtered
    // cursor) or canned (a result table of its own). The joins are linked and analysed here;
    // every run places the WHERE conditions as cursor filters or residues and walks the
    // joined rows with the nested loop. Every failure raises QUARNE_SQLPARSE with its
    // message; cursor and directory errors pass through. The files: query_prepare.cpp (the
    // preparation and the live-or-canned decision), query_binding.cpp (lookups, resolvers,
    // binding), result_columns.cpp, result_tables.cpp, join_planning.cpp (links, analysis,
    // pruning, the optimiser), where_placement.cpp and join_rows.cpp (the nested loop).

    // By statement type (query_prepare.cpp).
    void Prepare();
    void PrepareSelect();
    void PrepareInsert();
    void PrepareChange();
    void OpenSourceTables();
    void OpenIdentityTables();
    void AllocateRecordBuffers();
    bool IsSingleGroup() const;
    bool IsSingleCount() const;
    void MatchOrderByIndex();
    // Whether index (a descriptor of table's cursor) gives the order of candidate.
    bool IndexMatchesOrder(const TSourceTable& table, const TIndexDescriptor& candidate,
                           bool prefixAllowed, const TIndexDescriptor& index) const;
    bool IsLiveResult() const;
    bool ComputeOrderMatchesGrouping() const;
    void ResolveOrderBy();
    void ResolveGroupBy(std::vector<std::unique_ptr<TGroupByField>>& list);
    void CheckDistinct();
    // By ascending JoinLevel, equal levels in the order they stand, then renumbered.
    void SortSourceTables();
    // Whether the query's source tables hold the named table (database and table name).
    bool ReadsTable(const std::string& databaseName, const std::string& tableName) const;

    // Lookups and binding (query_binding.cpp).
    TSourceTable* FindSourceColumn(const std::string& correlationName,
                                   const std::string& columnName, uint16_t& fieldNumber) const;
    TSourceTable* FindSourceTable(const std::string& correlationName) const;
    TResultField* FindResultColumn(bool includeAggregates, const std::string& columnName,
                                   uint16_t& columnNumber,
                                   const std::string& correlationName) const;
    // The first aggregate result column of kind over argument.
    TResultField* FindAggregateColumn(uint8_t kind, const TExpToken* argument) const;
    static bool ResolveSourceColumn(void* query, TExpToken& node);
    static bool ResolveResultColumn(void* query, TExpToken& node);
    static bool BindSubSelectColumn(TDataQuery& subQuery, TExpToken& node);
    void BindWhere();
    void BindJoinResidue();
    void BindJoinCondition(TExpToken* tree);
    void BindJoinConditions();
    void BindHaving();
    void BindHavingAggregates();
    // The value callback of every tree a query evaluates: a column reads its table's current
    // row (zeroed, so NULL, while the table stands at its end).
    static void GetSourceColumnValue(void* query, const uint8_t* record, TExpToken& value);

    // Result columns (result_columns.cpp).
    void BuildResultColumns();
    void ExpandStarColumns();
    void TypeResultColumns();
    void NameResultColumns();
    void CheckUnionColumns();
    void ExpandTableColumns(TSourceTable& table, size_t& counter);
    std::string DefaultColumnName(const std::string& columnName, const std::string& alias,
                                  const TResultField* column, uint8_t aggregateKind) const;
    static std::string UniqueColumnName(const std::string& base, int suffix);

    // Result tables and data-change targets (result_tables.cpp).
    void CreateResultCursor(bool usePrivateDirectory);
    void CreateResultTable();
    void InstallLiveFields();
    void ResolveUpdateFields(bool starAllowed);
    // Columns of a live computed field renumbered to fields (hidden ones appended).
    static void RenumberLiveColumns(TExpToken* node, const std::vector<uint16_t>& positions);
    // Whether a table of the statement's queries is the named table of directory.
    bool StatementReadsTable(const TDataDirectory* directory, const std::string& tableName) const;
    void ExpandUpdateFields(TSourceTable& table, size_t at);
    void CheckUpdateValues();
    void BuildInsertSelectValues();

    // Joins (join_planning.cpp).
    void LinkFromList();
    void AnalyzeJoins();
    bool ExtractJoinConditions(TExpToken*& node, TExpToken* parent);
    void AddJoinResidue(TExpToken* node);
    void AddWhereResidue(TExpToken* node);
    void PruneJoinLinks();
    bool CanOptimizeJoins() const;
    void OptimizeJoins();
    void RerootJoin(TSourceTable& table);
    void MoveRootTable(TSourceTable& oldParent, TSourceTable& newRoot, bool several);
    bool ConditionTableName(TExpToken* node, std::string& name) const;
    static bool MergeTableNames(const std::string& a, const std::string& b, std::string& name);
    bool HasJoinComparison(TExpToken* node) const;
    bool HasOuterJoinComparison(TExpToken* node) const;
    bool IsJoinTarget(const TTableJoin* except, const TSourceTable& table) const;
    bool IsInnerJoinTarget(const TTableJoin* except, const TSourceTable& table) const;
    bool IsLeftJoinTarget(const TTableJoin* except, const TSourceTable& table) const;
    TSourceTable* InnerJoinParent(const TSourceTable& table) const;
    TSourceTable* InnerJoinRoot(TSourceTable& table) const;
    // The driving table of UPDATE and DELETE must be the named target; raises otherwise.
    void CheckTargetDrives() const;
    // Re-roots the links so that the target of UPDATE or DELETE drives: a link into it turns
    // inner (a row without the target changes nothing) and the tree is turned around it.
    void KeepTargetDriving();

    // WHERE placement and the run's planning steps (where_placement.cpp). keepRanges: the
    // key ranges the WHERE set stay until ReleaseStaleRanges, so that a run which sets the
    // same range again neither resets it nor switches the cursor's index twice.
    void DropJoinFilters(bool keepRanges = false);
    // The key ranges the WHERE kept that this run's first pass did not set again go.
    void ReleaseStaleRanges();
    void ApplyWhere(int pass);
    void PlaceCondition(int pass, TExpToken* node);
    void PushDownCondition(int pass, TExpToken* node, TSourceTable& table);
    // What each run does before its nested loop: filters dropped, WHERE, residue and links
    // bound, the first placement pass, the join optimiser, the second pass.
    void PlanRun();

    // The nested loop (join_rows.cpp): each answers whether a joined row is current.
    bool FirstRow();
    bool NextRow();
    bool NextRowFromCurrent();

    // The table named first in the text (the target of UPDATE and DELETE).
    TSourceTable* TextFirstTable() const;

    // ---- Execution (engine/sql/execution/) ----
    //
    // Execute runs one prepared query and sets RowsAffected and ExecutionTime (seconds on
    // the monotonic clock, 0 when it has not advanced); the result cursor of a SELECT comes
    // back, nullptr for every other statement. The data changes run in the statement's own
    // transaction unless the caller's is running, committing every CommitInterval records
    // (never fewer than 1), and report progress. Cursor and directory errors pass through;
    // the SQL messages are QUARNE_SQLPARSE.
    TDataCursor* Execute();
    // A SELECT: the live result's cursor, or the canned result table filled, grouped,
    // de-duplicated, ordered and cut (engine/sql/execution/select_execution.cpp).
    TDataCursor* ExecSelect();
    // START TRANSACTION, ROLLBACK and COMMIT [FLUSH] on the statement's directory.
    void ExecTransaction();
    // The data changes (change_execution.cpp): RowsAffected is the number of records
    // appended, changed or deleted. UPDATE and DELETE change every record their WHERE and
    // joins match when they start, each once.
    void ExecInsertValues();
    // Appends a record for each row of the SELECT's result, which has run before.
    void ExecInsertSelect();
    void ExecUpdate();
    void ExecDelete();
    // The definitions (definition_execution.cpp) on the result cursor, which planning made
    // on the target name without opening it.
    void ExecCreateTable();
    void ExecCreateIndex();
    // Restructures the table; a change that would lose records or values fails and leaves
    // the table as it was unless the statement's data-lost handler lets it go on.
    void ExecAlterTable();
    void ExecDropTable();
    void ExecDropIndex();
    // The interval at which a data change's own transaction commits: the given one, else
    // what twice the record cache holds of the target's records, at most the cache's record
    // limit, and at least 1 (a record longer than twice the cache still commits).
    int32_t EffectiveCommitInterval(int32_t recordLength) const;

    TQueryOwner* Statement;
    TDataDirectory* ResultDirectory = nullptr;  // released with the result
    uint8_t Executed = 0;
    uint8_t IsSubQuery = 0;
    uint8_t StatementType = SqlStatementType::None;
    uint8_t Parenthesized = 0;
    double ExecutionTime = 0;
    uint8_t RequestLive = 0;
    int32_t RowsAffected = 0;
    int32_t MaxRowCount = -1;
    uint8_t Distinct = 0;
    uint8_t HasAvg = 0;
    uint16_t AvgCountColumns = 0;  // planning
    uint8_t HasCalculatedColumns = 0;
    uint8_t HasCalculatedBlob = 0;    // planning
    uint8_t JoinConditionsMoved = 0;  // planning
    uint8_t HasResidualWhere = 0;     // planning
    uint8_t HasJoins = 0;
    uint8_t NoJoinOptimize = 0;
    uint8_t HasWhere = 0;
    uint8_t HasHaving = 0;
    uint8_t HasOrderBy = 0;
    uint8_t OrderByFromIndex = 0;    // planning
    uint8_t OrderByIndexSlot = 255;  // planning
    uint8_t OrderByCalculated = 0;   // planning
    std::vector<std::unique_ptr<TOrderByField>> OrderByList;
    uint8_t OrderByNoCase = 0;
    uint8_t Grouped = 0;
    std::vector<std::unique_ptr<TGroupByField>> GroupByList;
    uint8_t OrderMatchesGrouping = 0;  // planning
    uint8_t SingleGroup = 0;           // planning
    uint8_t SingleCount = 0;           // planning
    uint8_t HavingGiven = 0;
    uint8_t LiveResult = 0;            // planning
    uint8_t ResultIsSourceCursor = 0;  // planning
    uint8_t InMemory = 0;
    uint8_t InsertSelect = 0;
    TDataQuery* SourceQuery = nullptr;  // owned by the statement
    uint8_t IsUnionPart = 0;
    uint8_t HasUnion = 0;
    uint8_t UnionAll = 1;
    TDataQuery* UnionQuery = nullptr;  // owned by the statement
    TDataQuery* PreviousQuery = nullptr;
    std::string TargetName;  // database\table when written so
    std::string IndexName;
    TDataCursor* ResultCursor = nullptr;
    uint8_t HasBlobColumns = 0;  // planning
    uint8_t WithLocks = 0;
    TSourceTable* DrivingTable = nullptr;  // planning
    // In FROM order, except that RIGHT JOIN tables are put first.
    std::vector<std::unique_ptr<TSourceTable>> SourceTables;
    std::vector<std::unique_ptr<TSourceTable>> IdentityTables;  // the binder's
    std::vector<std::unique_ptr<TResultField>> ResultColumns;
    std::vector<std::unique_ptr<TUpdateField>> UpdateFields;
    std::vector<std::unique_ptr<TUpdateValue>> UpdateValues;
    std::vector<std::unique_ptr<TCreateField>> CreateFields;
    std::vector<std::unique_ptr<TCreateIndex>> CreateIndexes;
    std::unique_ptr<TCreateIndex> TextIndex;
    TTokenTreePtr Where;  // every ON condition AND-ed in
    TTokenTreePtr Having;
    TTokenTreePtr JoinResidue;        // planning
    TTokenTreePtr WhereResidue;       // planning
    TFilter* WhereFilter = nullptr;   // planning
    TFilter* ResultFilter = nullptr;  // execution
    uint8_t Encrypted = 0;
    std::string Password;
    uint16_t LanguageId = 0;
    uint16_t SortId = 0;
    uint16_t BlobBlockSize = 512;
    std::string Description;
    int16_t UserMajorVersion = 1;
    int16_t UserMinorVersion = 0;
    int32_t LastAutoInc = -1;
    uint8_t LastAutoIncGiven = 0;
    uint8_t NoAutoInc = 0;
    uint8_t NoBackup = 0;
    int32_t CommitInterval = 0;
    uint8_t CommitFlush = 0;
    uint8_t EncryptionGiven = 0;
    uint8_t LanguageGiven = 0;
    uint8_t SortGiven = 0;
    uint8_t BlobBlockSizeGiven = 0;
    uint8_t DescriptionGiven = 0;
    uint8_t UserMajorVersionGiven = 0;
    uint8_t UserMinorVersionGiven = 0;
    uint8_t CommitIntervalGiven = 0;
    int32_t Top = -1;
    uint8_t IfExists = 0;
    uint8_t IfNotExists = 0;
    uint8_t FirstGroupPending = 0;  // planning
    platform::TStringList StopWords;
    uint8_t StopWordsGiven = 0;
    TCharSet32 SpaceChars{};
    TCharSet32 IncludeChars{};
    uint8_t SelectStar = 0;

private:
    // Binds a condition with both binder flags set; raises message unless it is boolean.
    void BindCondition(TExpToken* tree, TColumnResolver resolver, const char* context,
                       const char* message);
    // HAVING's aggregates, through operators and function arguments, become references to
    // the result column of the same kind over the same argument.
    void ReplaceHavingAggregates(TExpToken* node, TExpToken* parent);
    void CollectPreservedOnConditions();
    void CollectPreservedConjuncts(TExpToken* on);
    bool ExtractJoinComparison(TExpToken* node);
    TSourceTable* JoinOptimizerCandidate() const;
    // Whether ancestor is table or stands above it on the links of non-zero kind.
    bool IsJoinAncestor(const TSourceTable& ancestor, const TSourceTable& table) const;
    TSourceTable& NamedTable(const std::string& name) const;
    void InstallWhereFilter(TTokenTreePtr copy, TSourceTable& table);
    // The prepared copy of the WHERE's node as the table's key range, when it is one and the
    // run has set none there yet (key_range.h).
    bool TakeKeyRange(const TExpToken& copy, TSourceTable& table, const TExpToken* node);
    // The analysis's conditions of outer ON clauses on a preserved table, with the table
    // they decide the match of.
    std::map<TExpToken*, TSourceTable*> PreservedOnConditions;
    std::vector<std::pair<TExpToken*, TSourceTable*>> PendingOnConditions;
    // Raises a planning message through the parser (QUARNE_SQLPARSE).
    [[noreturn]] void RaisePlan(const std::string& message) const { Raise(message); }
    // The defaults of every parse; lists, trees and the result are left alone.
    void Reset();
    TExpressionParser& Parser() const;

    // The lexer helpers shared by every statement parser (data_query.cpp).
    bool IsKeyword(const char* word) const;
    bool IsAnyKeyword(TWordList words) const;
    bool IsAnyKeyword(std::initializer_list<const char*> words) const {
        return IsAnyKeyword(TWordList(words.begin(), words.size()));
    }
    bool IsSymbol(char symbol) const;
    bool IsEnd() const;
    // Where a fragment would begin, the text or the statement ends.
    bool AtFragmentEnd() const { return IsEnd() || IsSymbol(';'); }
    // Reads the next token.
    void Next();
    // Reads the keyword when it is current.
    bool AcceptKeyword(const char* word);
    // Reads the keyword, else raises prefix + the token + "'".
    void ExpectKeyword(const char* word, const char* prefix);
    void ExpectSymbol(char symbol, const char* prefix);
    [[noreturn]] void Raise(const std::string& message) const;
    // prefix + the current token's text + "'".
    [[noreturn]] void RaiseFound(const std::string& prefix) const;
    // A name or string: its text (at most 255 bytes), then the next token.
    std::string TakeName();
    // The current token's text (at most 255 bytes), then the next token.
    std::string TakeText();
    // An integer token within [low, high], then the next token; another token raises prefix
    // + the token, a value out of range a message naming option.
    int64_t TakeInteger(const char* prefix, int64_t low, int64_t high, const char* option);
    // [MEMORY] name-or-string [\ name-or-string]; first is raised when the first name is
    // missing, later after MEMORY or the backslash.
    std::string TakeTableReference(uint8_t& memory, const char* first, const char* later);
    void ExpectStatementEnd();
    // Counts and reads the "(" tokens before a FROM table.
    void SkipLeftParentheses(int& counter);
    TSourceTable* AddSourceTable(bool atFront);
    // "Maximum number of ..." when a list is about to take one more item than it may.
    void CheckCount(size_t count, int limit, const char* what) const;

    // SELECT and its clauses (select_parser.cpp).
    void ChooseStatementType();
    void ParseSelect();
    void ParseSelectList();
    void ParseInto();
    // The FROM list of SELECT and DELETE; excluded: the words no correlation name may be.
    void ParseFromList(TWordList excluded, bool withInsertWords);
    void ParseFromTable(int& parentheses, TWordList excluded, bool withInsertWords);
    void ParseCorrelationName(TSourceTable& table, TWordList excluded, bool withInsertWords);
    void ParseJoins(int& parentheses);
    void ParseUnion();
    void ParseWhere();
    void ParseGroupBy();
    void ParseHaving();
    void ParseOrderBy();
    void ParseTop();
    void ParseWithLocks();
    void ParseLanguage();
    void ParseEncryption();
    void ParseNoJoinOptimize();
    void ParseSelectOptions();
    // A GROUP BY or ORDER BY item into its names or number.
    template <typename TItem>
    void ParseColumnItem(TItem& item, const char* message, const char* clause);
    bool InInsertSelect() const;

    // INSERT, UPDATE, DELETE and the transactions (change_parsers.cpp).
    void ParseInsert();
    void ParseUpdate();
    void ParseUpdateFrom(TSourceTable& target);
    void ParseDelete();
    void ParseNoAutoInc();
    void ParseCommitInterval();
    void ParseTransaction();

    // CREATE, ALTER and DROP (definition_parsers.cpp).
    void ParseCreateTable();
    void ParseColumnDefinitions();
    void ParseColumnOptions(TCreateField& field, bool alter);
    void ParsePrimaryKey(TCreateIndex& index);
    void ParseCreateTableOptions(bool alter);
    void ParseTextIndex();
    void ParseDescription();
    void ParseBlobBlockSize();
    void ParseUserVersion();
    void ParseLastAutoInc();
    void ParseIndexModifiers(TCreateIndex& index);
    void ParseIndexColumns(TCreateIndex& index, const char* left, const char* right);
    void ParseCompression(TCreateIndex& index);
    void ParseIfNotExists();
    void ParseIfExists();
    void ParseCreateIndex();
    void ParseAlterTable();
    void ParseAlterChange();
    void ParseDropTable();
    void ParseDropIndex();

    // The fragments (fragment_parsers.cpp).
    // Raises when a finished tree is deeper than MaxTokenTreeDepth.
    void CheckDepth(const TExpToken* tree) const;
    void ParseResultColumn(TResultField& column);
    TExpToken* ParseCondition(bool allowSubSelects);
    void ParseHavingCondition();
    void ParseUpdateColumn(TUpdateField& field, bool wholeExpression);
    void ParseUpdateValue(TUpdateValue& value);
    void ParseColumnDefinition(TCreateField& field, bool typeOptional);
    void ParseIndexColumn(TCreateIndex& index);
    int32_t ParseLastAutoIncValue();
    std::string ParseEvaluatedString(const char* context, const char* empty);
    TTokenTreePtr ParseIndexName();
};

}  // namespace quarne
