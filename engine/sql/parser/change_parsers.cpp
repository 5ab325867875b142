// INSERT, UPDATE and DELETE with their options, and the three transaction statements.
#include <climits>

#include "engine/expr/expression_parser.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/path_names.h"
#include "engine/storage/text_utils.h"

namespace quarne {

// Each parser here reads one data-changing or transaction statement from the lexer's current token
// into the query's lists and flags, and raises at the first token that does not fit.
// ParseStatement has reset the query and read the leading keyword before any of them runs. Target
// columns go to UpdateFields and values to UpdateValues, which later stages work from. The
// trailing options are read in a fixed order, so one written out of turn is left over and
// ExpectStatementEnd raises on it.
void TDataQuery::ParseInsert() {
    RequestLive = 1;
    ExpectKeyword("INTO", "INTO keyword expected, instead found '");
    // This test words the error for a missing name. The checks inside TakeTableReference then
    // matter only after MEMORY or a backslash.
    if (!Parser().IsNameOrString())
        RaiseFound("Table name expected after INTO clause, instead found '");
    TSourceTable& target = *AddSourceTable(false);
    target.Position = 1;
    const char* const message = "Table name expected after INTO keyword, instead found '";
    target.SetTableName(TakeTableReference(target.InMemory, message, message));
    // No AS here: INSERT INTO t AS x reads AS as the correlation name.
    if (Parser().IsNameOrString() && !IsKeyword("VALUES") && !IsKeyword("SELECT"))
        target.SetCorrelationName(TakeName());
    bool listed = false;
    if (IsSymbol('(')) {
        Next();
        // "(SELECT" reads no list; the SELECT's closing ")" then fails the statement end.
        if (!IsKeyword("SELECT")) {
            listed = true;
            // An item is read before the comma is tested, so a list has at least one column and a
            // trailing comma demands another.
            for (;;) {
                UpdateFields.push_back(std::make_unique<TUpdateField>(this));
                ParseUpdateColumn(*UpdateFields.back(), true);
                if (!IsSymbol(',')) break;
                Next();
            }
            ExpectSymbol(')',
                         "Right parentheses expected after list of table columns, instead "
                         "found '");
        }
    }
    // With no list, one field named * stands for the columns. INSERT INTO t VALUES (1, 2) leaves
    // one entry in UpdateFields but two in UpdateValues, so the lists may differ in length at this
    // stage.
    if (!listed) {
        UpdateFields.push_back(std::make_unique<TUpdateField>(this));
        UpdateFields.back()->ColumnName = "*";
    }
    if (AcceptKeyword("VALUES")) {
        ExpectSymbol('(', "Left parentheses expected after VALUES keyword, instead found '");
        for (;;) {
            UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
            ParseUpdateValue(*UpdateValues.back());
            if (!IsSymbol(',')) break;
            Next();
        }
        ExpectSymbol(')', "Right parentheses expected after list of values, instead found '");
    } else if (IsKeyword("SELECT")) {
        InsertSelect = 1;
        // The statement takes ownership before parsing starts, so a raise part way through the
        // SELECT still leaves the query to be freed with the statement. SourceQuery only borrows
        // it.
        auto source = std::make_unique<TDataQuery>(Statement);
        SourceQuery = source.get();
        Statement->AddQuery(source.release());
        SourceQuery->RequestLive = 1;
        SourceQuery->ParseStatement(true, false, nullptr);
    } else {
        RaiseFound("VALUES or SELECT  keyword expected, instead found '");
    }
    ParseNoAutoInc();
    ParseCommitInterval();
    ExpectStatementEnd();
}

// Each assignment appends one field and one value, so entries at the same index belong together:
// SET a = 1, b = 2 leaves two in each list. The target is named before SET is read because
// ParseUpdateFrom compares the FROM list with it.
void TDataQuery::ParseUpdate() {
    RequestLive = 1;
    const char* const message = "Table name expected, instead found '";
    if (!Parser().IsNameOrString()) RaiseFound(message);
    TSourceTable& target = *AddSourceTable(false);
    target.Position = 1;
    target.SetTableName(TakeTableReference(target.InMemory, message, message));
    // After AS, SET itself would be taken as a name. Without AS it has to be excluded, or UPDATE t
    // SET a = 1 could lose its SET keyword to the correlation name.
    if (AcceptKeyword("AS")) {
        if (!Parser().IsNameOrString())
            RaiseFound("Symbol or string expected after AS keyword, instead found '");
        target.SetCorrelationName(TakeName());
    } else if (Parser().IsNameOrString() && !IsKeyword("SET")) {
        target.SetCorrelationName(TakeName());
    }
    ExpectKeyword("SET", "SET keyword expected, instead found '");
    for (;;) {
        UpdateFields.push_back(std::make_unique<TUpdateField>(this));
        ParseUpdateColumn(*UpdateFields.back(), false);
        ExpectSymbol('=', "Assignment (=) operator expected after column name, instead found '");
        UpdateValues.push_back(std::make_unique<TUpdateValue>(this));
        ParseUpdateValue(*UpdateValues.back());
        if (!IsSymbol(',')) break;
        Next();
    }
    if (AcceptKeyword("FROM")) ParseUpdateFrom(target);
    ParseWhere();
    ParseNoAutoInc();
    ParseCommitInterval();
    ParseNoJoinOptimize();
    ExpectStatementEnd();
}

namespace {

// The words a plain correlation name of an UPDATE's or a DELETE's FROM table cannot be.
constexpr const char* UpdateFromWords[] = {"LEFT",  "RIGHT",     "INNER",  "JOIN",
                                           "WHERE", "NOAUTOINC", "COMMIT", "NOJOINOPTIMIZE"};
// NOAUTOINC is absent because ParseDelete reads no such option. The option words that are listed
// would otherwise be taken as the last table's correlation name.
constexpr const char* DeleteFromWords[] = {"LEFT",  "RIGHT",  "INNER",         "JOIN",
                                           "WHERE", "COMMIT", "NOJOINOPTIMIZE"};

}  // namespace

void TDataQuery::ParseUpdateFrom(TSourceTable& target) {
    // One counter serves the whole list. It is passed on by reference, so parentheses opened
    // before the first table still count in the joins and tables after it.
    int parentheses = 0;
    SkipLeftParentheses(parentheses);
    // The first table of the list is the target itself, compared and not added.
    const char* const message = "Table name expected after FROM keyword, instead found '";
    uint8_t memory = 0;
    const std::string name = TakeTableReference(memory, message, message);
    bool correlated = false;
    std::string correlation;
    if (AcceptKeyword("AS")) {
        if (!Parser().IsNameOrString())
            RaiseFound("Symbol or string expected after AS keyword, instead found '");
        correlation = TakeName();
        correlated = true;
    } else if (Parser().IsNameOrString() && !IsAnyKeyword(UpdateFromWords)) {
        correlation = TakeName();
        correlated = true;
    }
    // The test is one-sided. MEMORY in FROM needs MEMORY on the target, but may be left out here
    // when the target has it, and a correlation name is compared only when one is written.
    if ((memory != 0 && target.InMemory == 0) ||
        !SameText(FileBaseName(NormalizePathDelimiters(name), ".DAT"), target.TableName) ||
        (correlated && !SameText(correlation, target.CorrelationName)))
        Raise(
            "The first source table specified in FROM clause must match the table being "
            "updated in the UPDATE statement");
    ParseJoins(parentheses);
    while (IsSymbol(',')) {
        Next();
        // A comma counts as a join too, although no JOIN word was read.
        HasJoins = 1;
        ParseFromTable(parentheses, UpdateFromWords, false);
    }
}

// The target is not added separately as in INSERT and UPDATE; ParseFromList reads it with the
// other tables.
void TDataQuery::ParseDelete() {
    RequestLive = 1;
    ExpectKeyword("FROM", "FROM keyword expected, instead found '");
    ParseFromList(DeleteFromWords, false);
    ParseWhere();
    ParseCommitInterval();
    ParseNoJoinOptimize();
    ExpectStatementEnd();
}

void TDataQuery::ParseNoAutoInc() {
    if (AcceptKeyword("NOAUTOINC")) NoAutoInc = 1;
}

// COMMIT alone is refused; it needs INTERVAL n, FLUSH, or both in that order. COMMIT INTERVAL 500
// FLUSH sets CommitInterval to 500 and both flags, while COMMIT FLUSH leaves the interval at the 0
// from Reset.
void TDataQuery::ParseCommitInterval() {
    if (!AcceptKeyword("COMMIT")) return;
    if (AcceptKeyword("INTERVAL")) {
        // The interval divides the rows done when the statement runs: 0 is refused here.
        CommitInterval = static_cast<int32_t>(
            TakeInteger("Integer value expected after INTERVAL keyword, instead found '", 1,
                        INT32_MAX, "COMMIT INTERVAL"));
        CommitIntervalGiven = 1;
        if (AcceptKeyword("FLUSH")) CommitFlush = 1;
    } else if (AcceptKeyword("FLUSH")) {
        CommitFlush = 1;
    } else {
        RaiseFound("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
    }
}

// START TRANSACTION matches neither branch and takes no options. WORK is optional and leaves no
// trace in the query. ROLLBACK FLUSH fails at the statement end, since FLUSH is read only after
// COMMIT.
void TDataQuery::ParseTransaction() {
    // START's TRANSACTION keyword has been read with START.
    if (StatementType == SqlStatementType::Rollback) {
        AcceptKeyword("WORK");
    } else if (StatementType == SqlStatementType::Commit) {
        AcceptKeyword("WORK");
        if (AcceptKeyword("FLUSH")) CommitFlush = 1;
    }
    ExpectStatementEnd();
}

}  // namespace quarne
