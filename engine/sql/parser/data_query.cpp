// TDataQuery's life, the statement dispatch and the lexer helpers every statement parser
// shares.
#include "engine/sql/parser/data_query.h"

#include <limits>

#include "engine/expr/binder.h"
#include "engine/expr/expression_parser.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/parser/parse_text.h"
#include "engine/storage/text_formats.h"
#include "engine/storage/text_utils.h"

namespace quarne {

using sql_text::ShortText;

// The code takes a statement from its first keyword to a filled query: ParseStatement resets the
// fields, picks the statement type and hands over to that type's parser, which works through the
// lexer helpers below. The position in the text lives in the owner's expression parser, so a
// nested query carries on at the token where the outer one stopped. A helper that accepts a token
// moves the lexer past it, and one that declines leaves it in place. Raise does not return, so
// callers test for no failure. The query borrows its statement but frees its own lists, trees and
// result.
TDataQuery::TDataQuery(TQueryOwner* statement) : Statement(statement) {
    Reset();
}

TDataQuery::~TDataQuery() {
    StopWords.Clear();
    SourceTables.clear();
    IdentityTables.clear();
    // A result cursor that is really a source table's is not this query's to delete; its pointer
    // is only cleared.
    if (ResultCursor != nullptr && ResultIsSourceCursor == 0) delete ResultCursor;
    ResultCursor = nullptr;
    // The directory is closed through its session, after the result cursor is gone. Without a
    // session there is nothing to close it through.
    if (ResultDirectory != nullptr && ResultDirectory->Session != nullptr)
        ResultDirectory->Session->CloseDataDirectory(ResultDirectory);
    ResultColumns.clear();
    UpdateFields.clear();
    UpdateValues.clear();
    CreateFields.clear();
    CreateIndexes.clear();
    TextIndex.reset();
    OrderByList.clear();
    GroupByList.clear();
    Where.reset();
    Having.reset();
    JoinResidue.reset();
    WhereResidue.reset();
}

// Runs in the constructor and again at the start of each parse. RequestLive is not touched, which
// is why ParseSubSelect and ParseInsert can set it on a new query before calling ParseStatement.
void TDataQuery::Reset() {
    Executed = IsSubQuery = Parenthesized = 0;
    StatementType = SqlStatementType::None;
    ExecutionTime = 0;
    RowsAffected = 0;
    Distinct = HasAvg = HasCalculatedColumns = HasCalculatedBlob = 0;
    AvgCountColumns = 0;
    JoinConditionsMoved = HasResidualWhere = HasJoins = NoJoinOptimize = HasWhere = 0;
    HasHaving = HasOrderBy = OrderByFromIndex = OrderByCalculated = 0;
    OrderByIndexSlot = 255;
    Grouped = OrderMatchesGrouping = SingleGroup = SingleCount = HavingGiven = 0;
    LiveResult = ResultIsSourceCursor = InMemory = InsertSelect = 0;
    SourceQuery = nullptr;
    IsUnionPart = HasUnion = 0;
    UnionAll = 1;
    UnionQuery = PreviousQuery = nullptr;
    TargetName.clear();
    IndexName.clear();
    WithLocks = 0;
    DrivingTable = nullptr;
    Encrypted = 0;
    Password.clear();
    LanguageId = SortId = 0;
    BlobBlockSize = 512;
    Description.clear();
    UserMajorVersion = 1;
    UserMinorVersion = 0;
    LastAutoInc = -1;
    LastAutoIncGiven = 0;
    NoAutoInc = NoBackup = CommitFlush = 0;
    CommitInterval = 0;
    // The given-flags must go down together with the values, because a value alone does not tell
    // whether it was written: 512 in BlobBlockSize may be the default or the statement's own.
    EncryptionGiven = LanguageGiven = SortGiven = BlobBlockSizeGiven = DescriptionGiven = 0;
    UserMajorVersionGiven = UserMinorVersionGiven = CommitIntervalGiven = 0;
    Top = -1;
    IfExists = IfNotExists = FirstGroupPending = 0;
    StopWords.Clear();
    StopWordsGiven = 0;
    SpaceChars.fill(0);
    IncludeChars.fill(0);
    SelectStar = 0;
}

// The table follows the order of the codes, with code n at index n - 1: DropTable is 7 and reads
// names[6]. A new code needs its name at the matching place and, if it comes last, a new upper
// bound.
const char* TDataQuery::StatementTypeName(uint8_t type) {
    static const char* const names[] = {
        "SELECT",      "INSERT",     "UPDATE",       "DELETE",     "CREATE TABLE",
        "ALTER TABLE", "DROP TABLE", "CREATE INDEX", "DROP INDEX", "START TRANSACTION",
        "ROLLBACK",    "COMMIT"};
    if (type < SqlStatementType::Select || type > SqlStatementType::Commit) return "UNKNOWN";
    return names[type - 1];
}

// The owner holds the query before it is parsed, so a raise inside ParseStatement does not leak
// it. The pointer returned is borrowed and lives as long as the statement keeps the query.
TDataQuery* TDataQuery::ParseSubSelect(TQueryOwner& statement) {
    auto query = std::make_unique<TDataQuery>(&statement);
    TDataQuery* made = query.get();
    statement.AddQuery(query.release());
    made->RequestLive = 1;
    made->ParseStatement(true, false, nullptr);
    return made;
}

namespace {

// Counts one level of recursion for as long as it lives. The destructor also runs when an
// exception unwinds the parse, so a failed statement does not leave the count raised for the next
// one. A copy would lower the count twice, hence no copying.
class TQueryNestingGuard {
public:
    explicit TQueryNestingGuard(int& nesting) : Nesting(nesting) { ++Nesting; }
    ~TQueryNestingGuard() { --Nesting; }
    TQueryNestingGuard(const TQueryNestingGuard&) = delete;
    TQueryNestingGuard& operator=(const TQueryNestingGuard&) = delete;

private:
    // The owner's counter itself, shared by the queries nested within one statement.
    int& Nesting;
};

}  // namespace

void TDataQuery::ParseStatement(bool isSubQuery, bool isUnionPart, TDataQuery* previousQuery) {
    if (Executed != 0) return;
    TQueryNestingGuard nesting(Statement->QueryNesting());
    // The guard has already counted this query, so with a limit of 256 the 256th level is parsed
    // and the 257th raises, before any of its text is read.
    if (Statement->QueryNesting() > SqlLimit::MaxQueryNesting)
        Raise("Queries nested too deeply: at most " + std::to_string(SqlLimit::MaxQueryNesting) +
              " sub-selects and UNION parts within one another");
    Reset();
    // These three are assigned after Reset because Reset clears them.
    IsSubQuery = isSubQuery;
    IsUnionPart = isUnionPart;
    PreviousQuery = previousQuery;
    // A UNION part is a SELECT: any other statement after UNION would be parsed as a
    // statement of its own inside this one.
    if (isUnionPart && !IsSymbol('(') && !IsKeyword("SELECT"))
        RaiseFound("SELECT keyword expected, instead found '");
    // Only a SELECT may open with a parenthesis, so "(INSERT" is refused. The closing one is not
    // read here; Parenthesized records that it is owed.
    if (IsSymbol('(')) {
        Next();
        Parenthesized = 1;
        ExpectKeyword("SELECT", "SELECT keyword expected, instead found '");
        StatementType = SqlStatementType::Select;
    } else {
        ChooseStatementType();
    }
    // clang-format off
    switch (StatementType) {
        case SqlStatementType::Select: ParseSelect(); break;
        case SqlStatementType::Insert: ParseInsert(); break;
        case SqlStatementType::Update: ParseUpdate(); break;
        case SqlStatementType::Delete: ParseDelete(); break;
        case SqlStatementType::CreateTable: ParseCreateTable(); break;
        case SqlStatementType::CreateIndex: ParseCreateIndex(); break;
        case SqlStatementType::AlterTable: ParseAlterTable(); break;
        case SqlStatementType::DropTable: ParseDropTable(); break;
        case SqlStatementType::DropIndex: ParseDropIndex(); break;
        // None cannot arrive here, since ChooseStatementType either sets a type or raises.
        default: ParseTransaction(); break;  // the three share one
    }
    // clang-format on
}

// Reads the words that name the statement, so its parser starts on what follows them: DROP TABLE t
// leaves t current.
void TDataQuery::ChooseStatementType() {
    struct TSimple {
        const char* Word;
        uint8_t Type;
    };
    // COMMIT is a statement only in this leading position. Later in an INSERT, UPDATE or DELETE
    // the same word starts an option, read by ParseCommitInterval.
    static const TSimple simple[] = {
        {"SELECT", SqlStatementType::Select},     {"INSERT", SqlStatementType::Insert},
        {"UPDATE", SqlStatementType::Update},     {"DELETE", SqlStatementType::Delete},
        {"ROLLBACK", SqlStatementType::Rollback}, {"COMMIT", SqlStatementType::Commit}};
    for (const TSimple& s : simple) {
        if (AcceptKeyword(s.Word)) {
            StatementType = s.Type;
            return;
        }
    }
    if (AcceptKeyword("CREATE")) {
        if (AcceptKeyword("TABLE")) {
            StatementType = SqlStatementType::CreateTable;
        } else if (IsAnyKeyword(
                       {"INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC", "DESCENDING", "NOCASE"})) {
            // The CREATE INDEX parser reads this keyword itself.
            StatementType = SqlStatementType::CreateIndex;
        } else {
            RaiseFound(
                "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword "
                "expected, instead found '");
        }
    } else if (AcceptKeyword("ALTER")) {
        ExpectKeyword("TABLE", "TABLE keyword expected, instead found '");
        StatementType = SqlStatementType::AlterTable;
    } else if (AcceptKeyword("DROP")) {
        if (AcceptKeyword("TABLE"))
            StatementType = SqlStatementType::DropTable;
        else if (AcceptKeyword("INDEX"))
            StatementType = SqlStatementType::DropIndex;
        else
            RaiseFound("TABLE or INDEX keyword expected, instead found '");
    } else if (AcceptKeyword("START")) {
        ExpectKeyword("TRANSACTION", "TRANSACTION keyword expected, instead found '");
        StatementType = SqlStatementType::StartTransaction;
    } else {
        RaiseFound(
            "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, "
            "instead found '");
    }
}

int TDataQuery::DatabaseRightsCode(uint8_t statementType) {
    switch (statementType) {
        case SqlStatementType::Insert:
            return 1;
        case SqlStatementType::Update:
            return 2;
        case SqlStatementType::Delete:
            return 3;
        case SqlStatementType::Select:
        case SqlStatementType::CreateTable:
        case SqlStatementType::CreateIndex:
            return 4;
        case SqlStatementType::AlterTable:
            return 5;
        case SqlStatementType::DropTable:
        case SqlStatementType::DropIndex:
            return 6;
        default:
            return 0;
    }
}

void TDataQuery::CheckDatabaseRights(const TDataQuery& query, TDataDirectory* directory) {
    const int code = DatabaseRightsCode(query.StatementType);
    // Transactions have code 0 and go unreported; without a directory or session there is no hook
    // to call.
    if (code == 0 || directory == nullptr || directory->Session == nullptr) return;
    directory->Session->DoCheckDatabaseRights(directory, code);
}

// The callback data must be the TDataQuery registered with the cursor, as the cast cannot check
// it. Null data answers false without asking the handler.
bool TDataQuery::SqlPasswordCallback(TDataCursor&, void* query) {
    return query != nullptr && static_cast<TDataQuery*>(query)->Statement->CallPasswordHandler();
}

void TDataQuery::CheckDuplicateCorrelation(const std::string& name,
                                           const TSourceTable* table) const {
    // The table being named is skipped by address, so it may already stand in the list when its
    // name is checked.
    for (const auto& other : SourceTables) {
        if (other.get() != table && SameText(other->CorrelationName, name))
            Raise("Duplicate table correlation name '" + name + "' found in source tables");
    }
}

// For a.x = b.y AND a.z = 5, the AND and both comparisons get Placed, but only a.x = b.y gets
// JoinMark, because 5 references no column. The operands of a comparison are not walked and stay
// unmarked.
void TDataQuery::MarkJoinCondition(uint8_t kind, TExpToken* node) {
    // A loop over a list of nodes still to mark: the walk goes down AND, OR and NOT only.
    std::vector<TExpToken*> pending{node};
    while (!pending.empty()) {
        TExpToken* n = pending.back();
        pending.pop_back();
        if (n == nullptr) continue;
        n->Placed = 1;
        if (n->Kind == ExpNodeKind::Unary) {
            pending.push_back(n->Left);
        } else if (n->Kind == ExpNodeKind::Binary &&
                   (n->Code == ExpOpCode::And || n->Code == ExpOpCode::Or)) {
            // Right goes on the list first so that Left is taken off first and the tree is walked
            // from left to right.
            pending.push_back(n->Right);
            pending.push_back(n->Left);
        } else if (n->Kind == ExpNodeKind::Binary && n->Code >= ExpOpCode::Equal &&
                   n->Code <= ExpOpCode::LessOrEqual && ReferencesColumn(n->Left) &&
                   ReferencesColumn(n->Right)) {
            // The test above takes the comparison codes as one unbroken run from Equal to
            // LessOrEqual; a code placed between them would be marked too.
            n->JoinMark = kind;
        }
    }
}

// The lexer helpers.

TExpressionParser& TDataQuery::Parser() const {
    return Statement->GetParser();
}

bool TDataQuery::IsKeyword(const char* word) const {
    return Parser().IsKeyword(word);
}

bool TDataQuery::IsAnyKeyword(TWordList words) const {
    for (const char* word : words)
        if (Parser().IsKeyword(word)) return true;
    return false;
}

// A symbol token has its character code as its kind, so no text is compared. The cast keeps a char
// above 127 from turning negative.
bool TDataQuery::IsSymbol(char symbol) const {
    return Parser().IsTokenKind(static_cast<uint8_t>(symbol));
}

bool TDataQuery::IsEnd() const {
    return Parser().IsTokenKind(LexTokenKind::EndOfText);
}

void TDataQuery::Next() {
    Parser().NextToken();
}

// A false answer leaves the lexer where it was, so callers can try one keyword after another.
bool TDataQuery::AcceptKeyword(const char* word) {
    if (!IsKeyword(word)) return false;
    Next();
    return true;
}

void TDataQuery::ExpectKeyword(const char* word, const char* prefix) {
    if (!IsKeyword(word)) RaiseFound(prefix);
    Next();
}

void TDataQuery::ExpectSymbol(char symbol, const char* prefix) {
    if (!IsSymbol(symbol)) RaiseFound(prefix);
    Next();
}

void TDataQuery::Raise(const std::string& message) const {
    Parser().RaiseError(message);  // cut to 255 bytes there
}

// The prefixes end in an opening quote that is closed here: "SET keyword expected, instead found
// '" at the token WHERE ends in found 'WHERE'.
void TDataQuery::RaiseFound(const std::string& prefix) const {
    Raise(prefix + Parser().TokenText() + "'");
}

std::string TDataQuery::TakeText() {
    // The text is copied before Next, which replaces the current token.
    std::string text = ShortText(Parser().TokenText());
    Next();
    return text;
}

// Does not check the token's kind; the caller tests IsNameOrString first.
std::string TDataQuery::TakeName() {
    return TakeText();
}

// Both bounds are allowed values. COMMIT INTERVAL 0 is read with low 1 and raises "COMMIT INTERVAL
// value must be from 1 to 2147483647, instead found '0'".
int64_t TDataQuery::TakeInteger(const char* prefix, int64_t low, int64_t high, const char* option) {
    if (!Parser().IsTokenKind(LexTokenKind::Integer)) RaiseFound(prefix);
    const std::string text = Parser().TokenText();
    int64_t value = 0;
    // A run of digits too long for 64 bits is out of range as much as a large value.
    if (!TryTextToInt(text, low, high, value))
        Raise(std::string(option) + " value must be from " + std::to_string(low) + " to " +
              std::to_string(high) + ", instead found '" + text + "'");
    Next();
    return value;
}

// Sets memory to 1 but never back to 0, so the caller must start it at 0. MEMORY db\t returns db\t
// as one string.
std::string TDataQuery::TakeTableReference(uint8_t& memory, const char* first, const char* later) {
    if (AcceptKeyword("MEMORY")) {
        memory = 1;
        first = later;
    }
    if (!Parser().IsNameOrString()) RaiseFound(first);
    std::string name = TakeName();
    if (IsSymbol('\\')) {
        Next();
        if (!Parser().IsNameOrString()) RaiseFound(later);
        // Cut once more after joining, since two names of 255 bytes and the backslash would make
        // 511.
        name = ShortText(name + "\\" + TakeName());
    }
    return name;
}

// A semicolon is read, leaving the lexer on whatever follows it; the end of the text serves
// equally well without one.
void TDataQuery::ExpectStatementEnd() {
    if (IsSymbol(';')) {
        Next();
        return;
    }
    if (IsEnd()) return;
    RaiseFound(std::string("End of ") + StatementTypeName(StatementType) +
               " statement expected, instead found '");
}

// Adds to what counter already holds, so the caller sets it to 0 before the first table.
void TDataQuery::SkipLeftParentheses(int& counter) {
    while (IsSymbol('(')) {
        ++counter;
        Next();
    }
}

// The pointer stays good while the list grows or is reordered, because the vector moves only the
// owning pointers. ParseUpdate relies on this: it holds its target across the joins that add more
// tables.
TSourceTable* TDataQuery::AddSourceTable(bool atFront) {
    auto table = std::make_unique<TSourceTable>(this);
    TSourceTable* made = table.get();
    if (atFront)
        SourceTables.insert(SourceTables.begin(), std::move(table));
    else
        SourceTables.push_back(std::move(table));
    return made;
}

// Call it before adding, with the number of items already held: at a limit of 1024, a count of
// 1023 lets the last item in and 1024 raises. The limit must not be negative, as the cast would
// turn it into a huge one.
void TDataQuery::CheckCount(size_t count, int limit, const char* what) const {
    if (count >= static_cast<size_t>(limit))
        Raise("Maximum number of columns (" + std::to_string(limit) + ") in " + what + " exceeded");
}

}  // namespace quarne
