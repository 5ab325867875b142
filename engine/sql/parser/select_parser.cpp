// The SELECT statement: the select list, INTO, FROM with its joins, WHERE, GROUP BY,
// HAVING, ORDER BY, the options, and UNION. A UNION makes a chain of queries, each the
// UnionQuery of the one before; ORDER BY and TOP written after the last part belong to the
// whole union and are kept by the first query.
#include <climits>

#include "engine/expr/expression_parser.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/parser/parse_text.h"
#include "engine/storage/engine_library.h"
#include "engine/storage/text_formats.h"

namespace quarne {

namespace {

// The words a plain correlation name of a SELECT's FROM table cannot be.
constexpr const char* SelectFromWords[] = {
    "LEFT", "RIGHT", "INNER", "JOIN",      "WHERE",    "ORDER",          "GROUP", "HAVING",
    "TOP",  "RANGE", "WITH",  "ENCRYPTED", "LANGUAGE", "NOJOINOPTIMIZE", "UNION"};

}  // namespace

// Looks only at the master query, so it holds for every sub-query of an INSERT that takes its rows
// from a SELECT, however deeply nested. ParseCorrelationName uses it to leave the INSERT's own
// trailing words unread.
bool TDataQuery::InInsertSelect() const {
    const TDataQuery* master = Statement->GetMasterQuery();
    return IsSubQuery != 0 && master != nullptr && master != this &&
           master->StatementType == SqlStatementType::Insert && master->InsertSelect != 0;
}

// Reads the clauses in one fixed order; an optional clause whose keyword is absent consumes
// nothing. ParseUnion parses the next part before it returns, so by the time the tail below runs
// the whole chain has been read, and only the first query runs that tail.
void TDataQuery::ParseSelect() {
    AcceptKeyword("ALL");
    if (AcceptKeyword("DISTINCT")) Distinct = 1;
    ParseSelectList();
    ParseInto();
    ExpectKeyword("FROM", "FROM keyword expected, instead found '");
    ParseFromList(SelectFromWords, true);
    ParseWhere();
    ParseGroupBy();
    ParseHaving();
    // A later part leaves ORDER BY unread, so that the first query finds it still waiting after
    // the chain.
    if (IsUnionPart == 0) ParseOrderBy();
    ParseSelectOptions();
    // The closing parenthesis comes before UNION, so a parenthesized part keeps its options inside
    // and the next part starts outside it.
    if (Parenthesized != 0)
        ExpectSymbol(')', "Right parentheses expected after SELECT statement, instead found '");
    ParseUnion();
    if (HasUnion != 0 && IsUnionPart == 0) {
        // The last part has read a TOP written after it as one of its own options; it is
        // the whole union's, unless the part's parentheses enclose it.
        TDataQuery* last = UnionQuery;
        while (last->UnionQuery != nullptr)
            last = last->UnionQuery;
        // -1 stands for no TOP. In "SELECT a FROM t UNION SELECT a FROM u TOP 5" the second part
        // has read the 5; it moves to the first query and the part goes back to -1, so the limit
        // is not held twice.
        const bool topTaken = last->Top != -1 && last->Parenthesized == 0;
        if (topTaken) {
            Top = last->Top;
            last->Top = -1;
        }
        // Both orders work for a union: with "TOP 5 ORDER BY a" the last part took the TOP
        // already, while with "ORDER BY a TOP 5" it stopped at ORDER and both are read here.
        ParseOrderBy();
        // One TOP per union: a second one is left for the statement end.
        if (!topTaken) ParseTop();
        if (IsSubQuery == 0) ExpectStatementEnd();
    } else if (IsSubQuery == 0 && IsUnionPart == 0 && HasUnion == 0) {
        // The text after a sub-query belongs to the statement around it, and a union part leaves
        // the end check to the first query, so only a plain outermost SELECT checks here.
        ExpectStatementEnd();
    }
}

void TDataQuery::ParseSelectList() {
    for (;;) {
        CheckCount(ResultColumns.size(), SqlLimit::MaxColumns, "select list");
        // The item joins the list before it is parsed and is then filled in place, so the list
        // already owns whatever has been read into it.
        ResultColumns.push_back(std::make_unique<TResultField>(this));
        TResultField& column = *ResultColumns.back();
        ParseResultColumn(column);
        bool aliased = false;
        if (AcceptKeyword("AS")) {
            if (!Parser().IsNameOrString())
                RaiseFound("Symbol or string expected after AS keyword, instead found '");
            column.Alias = TakeName();
            // Without the two exclusions "SELECT a FROM t" would take FROM as the alias of a.
            // After AS they are not needed, and either word can be an alias there.
            aliased = true;
        } else if (Parser().IsNameOrString() && !IsKeyword("INTO") && !IsKeyword("FROM")) {
            column.Alias = TakeName();
            aliased = true;
        }
        // A written alias replaces the one SetColumnName took from the column's own name. Of a
        // dotted alias only the last part stays: "a AS t.b" first stores t, then b.
        if (aliased) {
            column.AliasDefaulted = 0;
            if (IsSymbol('.')) {
                Next();
                if (!Parser().IsNameOrString())
                    RaiseFound(
                        "Symbol or string expected after table correlation name, instead found '");
                column.Alias = TakeName();
            }
        }
        if (!IsSymbol(',')) break;
        Next();
    }
    // COUNT(*) names the column "*" too, but it is no select-star.
    const TResultField& first = *ResultColumns.front();
    // The star must be the only item: "SELECT *, a" leaves the flag clear.
    if (ResultColumns.size() == 1 && first.ColumnName == "*" &&
        first.AggregateKind == AggregateKind::None && first.Calculated == 0)
        SelectStar = 1;
}

void TDataQuery::ParseInto() {
    if (!IsKeyword("INTO")) return;
    // Later union parts and sub-queries are separate query objects, so this one comparison refuses
    // INTO in all of them.
    if (this != Statement->GetMasterQuery())
        Raise("The INTO clause can only be used with the master query");
    Next();
    RequestLive = 0;
    if (AcceptKeyword("MEMORY")) {
        InMemory = 1;
        // A name or string other than FROM names the in-memory result; without one it has
        // none.
        if (Parser().IsNameOrString() && !IsKeyword("FROM")) TargetName = TakeName();
        return;
    }
    const char* const message = "Result table name expected in INTO clause, instead found '";
    if (!Parser().IsNameOrString()) RaiseFound(message);
    // The two halves of "db\t" arrive as separate tokens and are joined again here. The 255-byte
    // cut comes after the joining, so it bounds the whole name and not each half.
    std::string name = TakeName();
    if (IsSymbol('\\')) {
        Next();
        if (!Parser().IsNameOrString()) RaiseFound(message);
        name += "\\" + TakeName();
    }
    TargetName = sql_text::ShortText(name);
}

void TDataQuery::ParseFromList(TWordList excluded, bool withInsertWords) {
    int parentheses = 0;  // one counter for the whole list
    for (;;) {
        ParseFromTable(parentheses, excluded, withInsertWords);
        if (!IsSymbol(',')) break;
        Next();
        // A comma counts as a join even though it brings no ON condition.
        HasJoins = 1;
    }
}

void TDataQuery::ParseFromTable(int& parentheses, TWordList excluded, bool withInsertWords) {
    TSourceTable& table = *AddSourceTable(false);
    SkipLeftParentheses(parentheses);
    const char* const message = "Table name expected after FROM keyword, instead found '";
    const std::string name = TakeTableReference(table.InMemory, message, message);
    // The table is already in the list, so the count after adding it gives positions from 1 in the
    // order written.
    table.Position = static_cast<uint16_t>(SourceTables.size());
    table.SetTableName(name);
    ParseCorrelationName(table, excluded, withInsertWords);
    CheckDuplicateCorrelation(table.CorrelationName, &table);
    ParseJoins(parentheses);
}

// A correlation name is optional, so a bare word must first be ruled out as the start of the next
// clause: in "FROM t WHERE" the word WHERE would otherwise name t. After AS no word is excluded.
void TDataQuery::ParseCorrelationName(TSourceTable& table, TWordList excluded,
                                      bool withInsertWords) {
    if (AcceptKeyword("AS")) {
        if (!Parser().IsNameOrString())
            RaiseFound("Symbol or string expected after AS keyword, instead found '");
        table.SetCorrelationName(TakeName());
        return;
    }
    if (!Parser().IsNameOrString() || IsAnyKeyword(excluded)) return;
    // In an INSERT's SELECT these two words after the table are options of the INSERT; elsewhere
    // they are ordinary names.
    if (withInsertWords && InInsertSelect() && IsAnyKeyword({"NOAUTOINC", "COMMIT"})) return;
    table.SetCorrelationName(TakeName());
}

// Reads joins until no join word follows. OUTER is optional and changes nothing, and a bare JOIN
// is an inner one.
void TDataQuery::ParseJoins(int& parentheses) {
    while (IsAnyKeyword({"JOIN", "INNER", "LEFT", "RIGHT"})) {
        uint8_t kind = JoinKind::Inner;
        if (AcceptKeyword("INNER")) {
            ExpectKeyword("JOIN", "JOIN keyword expected after INNER keyword, instead found '");
        } else if (AcceptKeyword("LEFT")) {
            AcceptKeyword("OUTER");
            ExpectKeyword("JOIN",
                          "JOIN keyword expected after LEFT or OUTER keyword, instead found '");
            kind = JoinKind::LeftOuter;
        } else if (AcceptKeyword("RIGHT")) {
            AcceptKeyword("OUTER");
            ExpectKeyword("JOIN",
                          "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
            kind = JoinKind::RightOuter;
        } else {
            Next();  // JOIN
        }
        HasJoins = 1;
        // A RIGHT JOIN's table drives: it goes first.
        TSourceTable& table = *AddSourceTable(kind == JoinKind::RightOuter);
        const char* const message = "Table name expected after JOIN keyword, instead found '";
        const std::string name = TakeTableReference(table.InMemory, message, message);
        // This is the place in the text, not in the list: in "a RIGHT JOIN b" table b goes to the
        // front yet gets position 2.
        table.Position = static_cast<uint16_t>(SourceTables.size());
        table.SetTableName(name);
        if (AcceptKeyword("AS")) {
            if (!Parser().IsNameOrString())
                RaiseFound("Symbol or string expected after AS keyword, instead found '");
            table.SetCorrelationName(TakeName());
        } else if (Parser().IsNameOrString() && !IsKeyword("ON")) {
            table.SetCorrelationName(TakeName());
        }
        CheckDuplicateCorrelation(table.CorrelationName, &table);
        ExpectKeyword("ON", "ON keyword expected in JOIN clause, instead found '");
        // ParseCondition has already joined the condition to Where with AND, and Where owns it;
        // the pointer it returns singles out this ON's own subtree. Two joins and a WHERE give
        // ((on1 AND on2) AND where). Sub-selects are not allowed in ON.
        MarkJoinCondition(kind, ParseCondition(false));
        HasWhere = 1;
        // Every parenthesis counted so far has to close right after this ON condition, which
        // leaves the counter at 0 for the next join.
        for (; parentheses > 0; --parentheses) {
            if (!IsSymbol(')')) Raise("Mismatched join parentheses");
            Next();
        }
        if (!IsAnyKeyword({"JOIN", "INNER", "LEFT", "RIGHT"}) && IsKeyword("FULL"))
            Raise("Full outer joins are currently not supported in QUARNE SQL SELECT statements");
    }
}

// Each part reads the UNION that follows it, so the chain grows by recursion, one query per part.
// Since later parts never read an ORDER BY of their own, the check below catches one written in
// the first part ahead of UNION.
void TDataQuery::ParseUnion() {
    if (!IsKeyword("UNION")) return;
    if (HasOrderBy != 0) Raise("You cannot use an ORDER BY clause within a UNIONed query");
    HasUnion = 1;
    RequestLive = 1;
    auto part = std::make_unique<TDataQuery>(Statement);
    UnionQuery = part.get();
    // The statement takes ownership here; UnionQuery is a plain pointer and stays valid because
    // the statement keeps its queries.
    Statement->AddQuery(part.release());
    UnionQuery->RequestLive = 1;
    Next();
    // The flag sits on the query before the keyword: in "A UNION ALL B UNION C" A has 1 and B has
    // 0.
    UnionAll = AcceptKeyword("ALL") ? 1 : 0;
    UnionQuery->ParseStatement(false, true, this);
}

void TDataQuery::ParseWhere() {
    if (!AcceptKeyword("WHERE")) return;
    HasWhere = 1;
    // The condition is added to those the joins left in Where, which keeps the ownership, so the
    // returned pointer can be dropped.
    ParseCondition(true);
}

// Serves both GROUP BY and ORDER BY items, which share the three fields set here. Either a name or
// a number is filled in, never both.
template <typename TItem>
void TDataQuery::ParseColumnItem(TItem& item, const char* message, const char* clause) {
    if (Parser().IsNameOrString()) {
        const std::string first = TakeName();
        if (IsSymbol('.')) {
            Next();
            item.CorrelationName = first;
            item.ColumnName = TakeText();
        } else {
            item.ColumnName = first;
        }
        return;
    }
    if (!Parser().IsTokenKind(LexTokenKind::Integer)) RaiseFound(message);
    // Numbers count from 1 and are kept in 16 bits: anything else would name another
    // column, or read as "given by name".
    const std::string text = Parser().TokenText();
    // The range keeps the cast below exact: 65537 would otherwise become column 1, and 0 would
    // look like an item given by name. Whether the select list has that many columns is not
    // checked here.
    int64_t number = 0;
    if (!TryTextToInt(text, 1, UINT16_MAX, number))
        Raise("Invalid column number '" + text + "' specified in " + clause + " clause");
    item.ColumnNumber = static_cast<uint16_t>(number);
    Next();
}

void TDataQuery::ParseGroupBy() {
    if (!AcceptKeyword("GROUP")) return;
    ExpectKeyword("BY", "BY keyword expected after GROUP keyword, instead found '");
    Grouped = 1;
    for (;;) {
        CheckCount(GroupByList.size(), SqlLimit::MaxColumns, "GROUP BY clause");
        GroupByList.push_back(std::make_unique<TGroupByField>(this));
        ParseColumnItem(*GroupByList.back(),
                        "Column name or column number expected in GROUP BY clause, instead found '",
                        "GROUP BY");
        if (!IsSymbol(',')) break;
        Next();
    }
}

// GROUP BY is not required first: a HAVING on its own parses too.
void TDataQuery::ParseHaving() {
    if (!AcceptKeyword("HAVING")) return;
    HasHaving = 1;
    HavingGiven = 1;
    ParseHavingCondition();
}

void TDataQuery::ParseOrderBy() {
    if (!AcceptKeyword("ORDER")) return;
    ExpectKeyword("BY", "BY keyword expected after ORDER keyword, instead found '");
    HasOrderBy = 1;
    for (;;) {
        CheckCount(OrderByList.size(), SqlLimit::MaxColumns, "ORDER BY clause");
        OrderByList.push_back(std::make_unique<TOrderByField>(this));
        TOrderByField& item = *OrderByList.back();
        ParseColumnItem(item,
                        "Column name or column number expected in ORDER BY clause, instead found '",
                        "ORDER BY");
        // The direction belongs to one item, and the ascending words are consumed only because
        // they may be written. NOCASE is read once after the last item and covers the list: "a
        // DESC, b NOCASE" sorts a descending, b ascending, and sets one flag for both.
        if (AcceptKeyword("DESC") || AcceptKeyword("DESCENDING"))
            item.Descending = 1;
        else if (!AcceptKeyword("ASC"))
            AcceptKeyword("ASCENDING");
        if (!IsSymbol(',')) break;
        Next();
    }
    if (AcceptKeyword("NOCASE")) OrderByNoCase = 1;
}

void TDataQuery::ParseTop() {
    if (!AcceptKeyword("TOP")) return;
    // Zero is a valid limit, which is why the absence of TOP is marked by -1. The bounds make the
    // cast to 32 bits lossless.
    Top = static_cast<int32_t>(TakeInteger(
        "Integer value expected after TOP keyword, instead found '", 0, INT32_MAX, "TOP"));
}

void TDataQuery::ParseWithLocks() {
    if (!AcceptKeyword("WITH")) return;
    ExpectKeyword("LOCKS", "LOCKS keyword expected after WITH keyword, instead found '");
    WithLocks = 1;
}

void TDataQuery::ParseLanguage() {
    if (!AcceptKeyword("LANGUAGE")) return;
    const std::string language = Parser().TokenText();
    if (!LanguageNameExists(language))
        Raise("Invalid language constant '" + language + "' specified after LANGUAGE keyword");
    // The language id must be set before SORT is read, because sort names are looked up within
    // that language. Each name is checked before its id is fetched, and the token is passed only
    // after that.
    LanguageId = LanguageIdByName(language);
    LanguageGiven = 1;
    Next();
    if (!AcceptKeyword("SORT")) return;
    const std::string sort = Parser().TokenText();
    if (!SortOrderNameExists(LanguageId, sort))
        Raise("Invalid sort constant '" + sort + "' specified after SORT keyword");
    SortId = SortOrderIdByName(LanguageId, sort);
    SortGiven = 1;
    Next();
}

void TDataQuery::ParseEncryption() {
    if (!AcceptKeyword("ENCRYPTED")) return;
    ExpectKeyword("WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
    Password = TakeText();
    // An empty password switches encryption off but still counts as a written clause, so Encrypted
    // 0 with EncryptionGiven 1 differs from no clause at all.
    Encrypted = Password.empty() ? 0 : 1;
    EncryptionGiven = 1;
}

void TDataQuery::ParseNoJoinOptimize() {
    if (AcceptKeyword("NOJOINOPTIMIZE")) NoJoinOptimize = 1;
}

// Each option is tried once and in this order. In a plain outermost SELECT, "WITH LOCKS TOP 5"
// leaves TOP unread, and the statement end check then meets it.
void TDataQuery::ParseSelectOptions() {
    ParseTop();
    ParseWithLocks();
    ParseLanguage();
    ParseEncryption();
    ParseNoJoinOptimize();
}

}  // namespace quarne
