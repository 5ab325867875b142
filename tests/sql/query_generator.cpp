/*
 * Generates random SQL statements as pairs of texts, one for the engine under test and one for
 * SQLite, worded so that both should give the same result. Random choices come from one number
 * stream, so adding, removing or reordering a draw changes the statements after it. The
 * constructor fills three small tables first, SqliteSetup writes them out as SQLite statements,
 * and NextSelect and NextChange then build statements over them. These put a FROM list together,
 * draw operands and conditions from its sources, and join the pieces pairwise. AliasCount and the
 * ID ceiling carry over from one statement to the next, so that new names and new IDs do not
 * collide.
 */
#include "tests/sql/query_generator.h"

#include <algorithm>
#include <utility>

namespace quarne::test {
namespace {

using TPair = TQueryGenerator::TPair;

// For pieces that both dialects read alike, such as names, numbers and quoted texts.
TPair Same(const std::string& text) { return {text, text}; }

// Puts the same text between the halves of both dialects. With an empty middle it prefixes a pair,
// and with an empty right side it appends the middle to both texts.
TPair Join(const TPair& a, const std::string& between, const TPair& b) {
    return {a.Q + between + b.Q, a.S + between + b.S};
}

// SQLite's 64-bit integer expression wrapped into 32 bits, as the engine's arithmetic is.
std::string Wrapped32(const std::string& expression) {
    // The second addition and modulo are needed because SQLite's % keeps the sign of the dividend.
    // For -2147483649 the first modulo gives -1, which becomes 4294967295 and then 2147483647, the
    // wrapped value. A NULL operand stays NULL throughout.
    return "(((" + expression + " + 2147483648) % 4294967296 + 4294967296) % 4294967296 - 2147483648)";
}

// Doubles each quote inside the text, so o'b becomes 'o''b' in the statement.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// A value holding neither a number nor a text is NULL; MakeSchema uses a default-constructed
// TGenValue for that.
std::string SqliteText(const TGenValue& value) {
    if (const auto* number = std::get_if<int32_t>(&value)) return std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&value)) return Quoted(*text);
    return "NULL";
}

// A LIKE pattern of one "%" at its end after at least one other character, without "_":
// the engine compares it as a case-sensitive prefix.
bool IsPrefixPattern(const std::string& pattern) {
    // The length test rules out a lone "%", which has no prefix. "Al%" passes; "%al%" has two
    // signs and "%al" does not end in one, so both fail.
    return pattern.size() >= 2 && pattern.back() == '%' &&
           std::count(pattern.begin(), pattern.end(), '%') == 1 &&
           pattern.find('_') == std::string::npos;
}

// Several entries differ only in case, so that case-sensitive and case-insensitive comparisons
// give different answers. Keep the entries to plain letters: flipping bit 0x20 changes their case
// only then, and the GLOB patterns rely on there being no wildcard characters.
const std::vector<std::string> Syllables = {"al", "Al", "AL", "be", "Be", "cor", "Cor",
                                            "dan", "Dan", "ed", "Ed", "fi", "X"};

}  // namespace

// The state must be set before MakeSchema draws the rows. MakeSchema does not read the options, so
// one seed gives the same rows under different options.
TQueryGenerator::TQueryGenerator(uint64_t seed, TGenOptions options) : State(seed), Options(options) {
    MakeSchema();
}

uint64_t TQueryGenerator::Next() {
    // splitmix64: the same numbers on every platform and library.
    uint64_t z = (State += 0x9E3779B97F4A7C15ULL);
    // The mixing works on the copy z and relies on unsigned multiplication wrapping at 64 bits.
    // State itself advances only by the fixed step above.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Gives 0 to n - 1. n must be positive, since 0 would divide by zero.
int TQueryGenerator::Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

// Uses up one draw whatever the outcome. 0 percent is never true and 100 percent is always true.
bool TQueryGenerator::Chance(int percent) { return Below(100) < percent; }

// One to three syllables, hence one to nine letters and never an empty text. The count is drawn
// once, before the syllables.
std::string TQueryGenerator::RandomText() {
    std::string text;
    for (int i = 0, n = 1 + Below(3); i < n; ++i) text += Pick(Syllables);
    return text;
}

// One syllable with its case scrambled letter by letter, for constants and LIKE patterns that
// match stored text in some case variants and miss it in others.
std::string TQueryGenerator::Fragment() {
    std::string text = Pick(Syllables);
    for (char& c : text)
        if (Chance(40)) c = static_cast<char>(c ^ 0x20);  // the other case of a letter
    return text;
}

// Column 0 of each table is its ID, and other methods rely on that. Index fields count from 1, and
// the unnamed index on field 1 stands for the primary key. Each table needs at least one numeric
// and one text column, or RandomColumn could loop forever.
void TQueryGenerator::MakeSchema() {
    const TGenKind I = TGenKind::Integer;
    const TGenKind T = TGenKind::Text;
    Schema = {
        {"t1",
         {{"id", I, false}, {"g", TGenKind::SmallInt, false}, {"a", I, true}, {"s", T, true, 16}},
         {{"", 1}, {"t1s", 4}, {"t1g", 2}},
         {}},
        {"t2",
         {{"id", I, false}, {"r1", I, true}, {"b", I, true}, {"s", T, true, 16}},
         {{"", 1}, {"t2r1", 2}, {"t2b", 3}},
         {}},
        {"t3",
         {{"id", I, false}, {"r2", I, true}, {"c", I, true}, {"w", T, true, 10}},
         {{"", 1}, {"t3r2", 2}},
         {}},
    };
    // The value is an argument and so is drawn before the chance of NULL; a NULL therefore uses up
    // the draws of the value it replaces.
    auto maybe = [this](int nullPercent, TGenValue value) {
        return Chance(nullPercent) ? TGenValue{} : value;
    };
    for (int id = 1; id <= 40; ++id)
        Schema[0].Rows.push_back({id, Below(6), maybe(15, Below(90) - 30), maybe(15, RandomText())});
    // r1 runs from 1 to 46 while t1 has IDs 1 to 40, so some rows have no partner and outer joins
    // produce missing rows. In t3, r2 runs to 66 against the 60 rows of t2.
    for (int id = 1; id <= 60; ++id)
        Schema[1].Rows.push_back({id, maybe(10, 1 + Below(46)), maybe(15, Below(21)),
                                  maybe(15, RandomText())});
    for (int id = 1; id <= 30; ++id)
        Schema[2].Rows.push_back({id, maybe(10, 1 + Below(66)), maybe(15, Below(9)),
                                  maybe(15, RandomText())});
    // The highest ID in any of the three tables, here that of t2. NextChange counts on no stored
    // ID lying above it.
    IdCeiling = 60;
}

// Writes each table as CREATE TABLE, then its indexes, then its rows. It draws no random numbers
// and reads rows that NextChange never alters, so it gives the starting data whenever it is
// called.
std::vector<std::string> TQueryGenerator::SqliteSetup() const {
    std::vector<std::string> texts;
    for (const TGenTable& table : Schema) {
        std::string create = "CREATE TABLE " + table.Name + " (";
        for (size_t i = 0; i < table.Columns.size(); ++i) {
            const TGenColumn& column = table.Columns[i];
            if (i != 0) create += ", ";
            create += column.Name + (column.Kind == TGenKind::Text ? " TEXT" : " INTEGER");
            // The first column's primary key takes the place of the unnamed index, which the loop
            // below therefore skips.
            if (i == 0) create += " PRIMARY KEY";
        }
        texts.push_back(create + ")");
        for (const TGenIndex& index : table.Indexes)
            if (!index.Name.empty())
                texts.push_back("CREATE INDEX " + index.Name + " ON " + table.Name + " (" +
                                table.Columns[static_cast<size_t>(index.Field - 1)].Name + ")");
        for (const TGenRow& row : table.Rows) {
            std::string insert = "INSERT INTO " + table.Name + " VALUES (";
            for (size_t i = 0; i < row.size(); ++i) insert += (i ? ", " : "") + SqliteText(row[i]);
            texts.push_back(insert + ")");
        }
    }
    return texts;
}

// Operands.

TQueryGenerator::TOperand TQueryGenerator::Column(const TSource& source, int column) const {
    // A column declared without NULLs can still read as NULL when its table is on the optional
    // side of an outer join, hence the second half of the nullable test. Table and column numbers
    // go along so that ConstantFor can look up stored values.
    const TGenColumn& c = Schema[static_cast<size_t>(source.Table)].Columns[static_cast<size_t>(column)];
    return {Same(source.Name + "." + c.Name), c.Kind, c.Nullable || source.MayBeMissing, source.Table,
            column};
}

// Draws a source, then a column, and starts again until the kind fits. At least one of the two
// flags must be true, or the loop would never end.
TQueryGenerator::TOperand TQueryGenerator::RandomColumn(const std::vector<TSource>& sources,
                                                        bool numeric, bool text) {
    for (;;) {
        const TSource& source = Pick(sources);
        const TGenTable& table = Schema[static_cast<size_t>(source.Table)];
        const int column = Below(static_cast<int>(table.Columns.size()));
        const bool isText = table.Columns[static_cast<size_t>(column)].Kind == TGenKind::Text;
        if ((isText && text) || (!isText && numeric)) return Column(source, column);
    }
}

// Numbers run from -20 to 49, overlapping the stored ranges. Any kind other than text gets an
// integer.
TQueryGenerator::TOperand TQueryGenerator::Constant(TGenKind kind) {
    if (kind == TGenKind::Text) return {Same(Quoted(Chance(50) ? RandomText() : Fragment())), kind, false};
    return {Same(std::to_string(Below(70) - 20)), TGenKind::Integer, false};
}

// Mostly picks a value that the operand's own column held at the start, so that equality and range
// tests hit some rows instead of almost none. A stored NULL, or an operand without a table, falls
// through to a free constant.
TQueryGenerator::TOperand TQueryGenerator::ConstantFor(const TOperand& operand) {
    if (operand.Table >= 0 && Chance(70)) {
        const TGenTable& table = Schema[static_cast<size_t>(operand.Table)];
        const TGenValue& value = Pick(table.Rows)[static_cast<size_t>(operand.Column)];
        // Three in ten numbers are shifted by -1, 0 or 1, which tests the edges of ordered
        // comparisons.
        if (const auto* number = std::get_if<int32_t>(&value))
            return {Same(std::to_string(*number + (Chance(30) ? Below(3) - 1 : 0))), TGenKind::Integer, false};
        if (const auto* text = std::get_if<std::string>(&value)) {
            std::string constant = *text;
            // Flips the case of the whole text: "Alcor" becomes "aLCOR", equal to the stored text
            // only where case is ignored.
            if (Chance(20))
                for (char& c : constant) c = static_cast<char>(c ^ 0x20);
            return {Same(Quoted(constant)), TGenKind::Text, false};
        }
    }
    return Constant(operand.Kind == TGenKind::Text ? TGenKind::Text : TGenKind::Integer);
}

// Gives a select item whose two texts may differ but must yield the same value. The nullable flag
// has to follow from the operands used.
TQueryGenerator::TOperand TQueryGenerator::ValueExpression(const std::vector<TSource>& sources) {
    switch (Below(7)) {
    case 0: {
        TOperand column = RandomColumn(sources, true, false);
        // Needs no wrapping: IDs are the largest stored numbers and stay around 200 million, far
        // enough from the 32-bit limit for a constant of at most 49.
        return {Join(column.Text, " + ", Constant(TGenKind::Integer).Text), TGenKind::Integer,
                column.Nullable};
    }
    case 1: {
        TOperand left = RandomColumn(sources, true, false);
        TOperand right = RandomColumn(sources, true, false);
        const std::string op = Chance(50) ? " - " : " * ";
        // Data changes can grow the values until a product leaves 32 bits.
        const TPair text = Join(left.Text, op, right.Text);
        return {{text.Q, Wrapped32(text.S)}, TGenKind::Integer, left.Nullable || right.Nullable};
    }
    case 2: {
        // "/" always gives a float.
        TOperand column = RandomColumn(sources, true, false);
        // The divisor is 2 to 5, never 0. SQLite needs the ".0", as 7 / 2 is 3 there but 7 / 2.0
        // is 3.5.
        const std::string divisor = std::to_string(2 + Below(4));
        return {{column.Text.Q + " / " + divisor, column.Text.S + " / " + divisor + ".0"},
                TGenKind::Float, column.Nullable};
    }
    case 3: {
        TOperand column = RandomColumn(sources, true, false);
        return {{"-" + column.Text.Q, "-" + column.Text.S}, TGenKind::Integer, column.Nullable};
    }
    case 4: {
        TOperand column = RandomColumn(sources, false, true);
        return {{"UPPER(" + column.Text.Q + ")", "UPPER(" + column.Text.S + ")"}, TGenKind::Text,
                column.Nullable};
    }
    case 5: {
        // Concatenation reads a NULL text as empty; an empty result is NULL.
        TOperand column = RandomColumn(sources, false, true);
        const std::string tail = Quoted(Pick(Syllables));
        // The appended syllable is never empty, so the result is never NULL even over a NULL
        // column; this is why the operand is marked as not nullable.
        return {{column.Text.Q + " + " + tail,
                 "NULLIF(COALESCE(" + column.Text.S + ", '') || " + tail + ", '')"},
                TGenKind::Text, false};
    }
    default:
        return RandomColumn(sources, true, true);
    }
}

// Conditions. Every SQLite text of a condition is 0 or 1, never NULL, so that NOT, AND and
// OR over it behave as the engine's two-valued logic.

TPair TQueryGenerator::Comparison(const TOperand& left, const std::string& op,
                                  const TOperand& right) {
    // The left operand's kind alone decides how the operator is translated, so callers must pass a
    // right operand of a matching kind.
    const std::string q = left.Text.Q + " " + op + " " + right.Text.Q;
    // = and <>: two NULLs are equal, one NULL is different.
    if (op == "=") return {q, "(" + left.Text.S + " IS " + right.Text.S + ")"};
    if (op == "<>") return {q, "(" + left.Text.S + " IS NOT " + right.Text.S + ")"};
    // Ordered comparisons read a NULL text as the empty text; with a NULL number they fail.
    if (left.Kind == TGenKind::Text)
        return {q, "(COALESCE(" + left.Text.S + ", '') " + op + " COALESCE(" + right.Text.S + ", ''))"};
    // Without the COALESCE, NULL < 5 would be NULL and so would its negation. With it the
    // comparison is 0 and NOT makes it 1.
    return {q, "COALESCE(" + left.Text.S + " " + op + " " + right.Text.S + ", 0)"};
}

// Tests a numeric outer column against one numeric column of a sub-select. The sub-select reads a
// table of its own and never refers to the outer sources.
TPair TQueryGenerator::SubSelectPredicate(const std::vector<TSource>& sources) {
    TOperand outer = RandomColumn(sources, true, false);
    const int table = Below(static_cast<int>(Schema.size()));
    // A fresh alias keeps the inner table apart from an outer one even when both are the same
    // table.
    const TSource inner{table, "sq" + std::to_string(++AliasCount)};
    // The sub-select's column holds no NULLs: the engine's IN would match a NULL operand
    // with a NULL there.
    const int column = (table == 0 && Options.SubSelectAnyColumn && Chance(40)) ? 1 : 0;
    const TOperand selected = Column(inner, column);
    TPair sub = {"SELECT " + selected.Text.Q + " FROM " + Schema[static_cast<size_t>(table)].Name +
                     " " + inner.Name,
                 // DISTINCT makes SQLite read the sub-select whole first, as the engine does:
                 // else a DELETE of its own table probes the rows it has already deleted.
                 "SELECT DISTINCT " + selected.Text.S + " FROM " +
                     Schema[static_cast<size_t>(table)].Name + " " + inner.Name};
    // Starting at depth 1 with sub-selects off keeps the inner condition small and stops
    // sub-selects from nesting.
    if (Chance(75)) sub = Join(sub, " WHERE ", Predicate({inner}, 1, false));
    // A NULL outer value makes SQLite's IN yield NULL; COALESCE turns that into 0, so the row
    // fails IN and passes NOT IN.
    const TPair in = {outer.Text.Q + " IN (" + sub.Q + ")",
                      "COALESCE(" + outer.Text.S + " IN (" + sub.S + "), 0)"};
    if (Chance(35)) return {outer.Text.Q + " NOT IN (" + sub.Q + ")", "NOT " + in.S};
    return in;
}

// Choices 0 to 8 are simple tests, 9 negates and 10 and 11 combine two conditions or use a
// sub-select. From depth 2 on only the simple tests can be drawn, which bounds the recursion;
// FromList passes 2 to get just one.
TPair TQueryGenerator::Predicate(const std::vector<TSource>& sources, int depth, bool subSelects) {
    static const std::vector<std::string> Ops = {"=", "<>", "<", ">", "<=", ">="};
    const int choice = Below(depth >= 2 ? 9 : 12);
    switch (choice) {
    case 0:
    case 1: {
        TOperand left = RandomColumn(sources, true, true);
        return Comparison(left, Pick(Ops), ConstantFor(left));
    }
    case 2: {
        // Two numeric columns of one table (one of two tables would be a second link to a
        // joined table); ordered comparisons with one that holds no NULLs, since two NULLs
        // would be compared by their zeroed values.
        const std::vector<TSource> one = {Pick(sources)};
        TOperand left = RandomColumn(one, true, false);
        TOperand right = RandomColumn(one, true, false);
        std::string op = Pick(Ops);
        if (left.Nullable && right.Nullable && op != "=" && op != "<>") op = Chance(50) ? "=" : "<>";
        return Comparison(left, op, right);
    }
    case 3: {
        TOperand operand = RandomColumn(sources, true, true);
        // The bounds are drawn independently and not sorted, so the low one may exceed the high
        // one. BETWEEN then matches nothing and NOT BETWEEN matches everything.
        TOperand low = ConstantFor(operand);
        TOperand high = ConstantFor(operand);
        const bool text = operand.Kind == TGenKind::Text;
        // A NULL text is compared as the empty text, as in Comparison, while a NULL number is left
        // to the outer COALESCE and fails the test.
        const std::string s = text ? "COALESCE(" + operand.Text.S + ", '')" : operand.Text.S;
        const std::string between =
            "COALESCE(" + s + " BETWEEN " + low.Text.S + " AND " + high.Text.S + ", 0)";
        const std::string q = low.Text.Q + " AND " + high.Text.Q;
        if (Chance(30)) return {operand.Text.Q + " NOT BETWEEN " + q, "NOT " + between};
        return {operand.Text.Q + " BETWEEN " + q, between};
    }
    case 4: {
        TOperand operand = RandomColumn(sources, true, true);
        std::string list;
        // One to four constants, so the list is never empty and holds no NULL. Only the Q text is
        // used because a constant reads the same in both dialects.
        for (int i = 0, n = 1 + Below(4); i < n; ++i)
            list += (i ? ", " : "") + ConstantFor(operand).Text.Q;
        const std::string in = "COALESCE(" + operand.Text.S + " IN (" + list + "), 0)";
        if (Chance(30)) return {operand.Text.Q + " NOT IN (" + list + ")", "NOT " + in};
        return {operand.Text.Q + " IN (" + list + ")", in};
    }
    case 5: {
        TOperand operand = RandomColumn(sources, false, true);
        std::string pattern;
        switch (Below(5)) {
        case 0: pattern = "%" + Fragment() + "%"; break;
        case 1: pattern = Fragment() + "%"; break;
        case 2: pattern = "%" + Fragment(); break;
        case 3: {
            pattern = Fragment() + Fragment();
            // Two fragments have at least two letters, so index 1 exists. "cor" and "al" give
            // "c_ral%", which the "_" keeps from counting as a prefix pattern.
            pattern[1] = '_';
            pattern += "%";
            break;
        }
        default: pattern = Fragment(); break;
        }
        // The prefix form compares case-sensitively, every other pattern ignores case.
        std::string like = "COALESCE(" + operand.Text.S + " LIKE " + Quoted(pattern) + ", 0)";
        // SQLite's LIKE ignores the case of ASCII letters by default, so a prefix pattern is
        // written with GLOB: 'Al%' becomes 'Al*', which matches "Alcor" but not "alcor".
        if (IsPrefixPattern(pattern))
            like = "COALESCE(" + operand.Text.S + " GLOB " +
                   Quoted(pattern.substr(0, pattern.size() - 1) + "*") + ", 0)";
        if (Chance(30)) return {operand.Text.Q + " NOT LIKE " + Quoted(pattern), "NOT " + like};
        return {operand.Text.Q + " LIKE " + Quoted(pattern), like};
    }
    case 6: {
        TOperand operand = RandomColumn(sources, true, true);
        const std::string is = Chance(50) ? " IS NULL" : " IS NOT NULL";
        // The empty right side only appends the test to the column. IS NULL yields 0 or 1 in
        // SQLite, so no COALESCE is needed.
        return Join(operand.Text, is, {"", ""});
    }
    case 7: {
        TOperand operand = RandomColumn(sources, false, true);
        TOperand upper{{"UPPER(" + operand.Text.Q + ")", "UPPER(" + operand.Text.S + ")"},
                       TGenKind::Text, operand.Nullable};
        std::string constant = Pick(Syllables);
        // Clearing bit 0x20 upper-cases letters, so "cor" becomes "COR". A constant with a small
        // letter could never equal the result of UPPER.
        std::transform(constant.begin(), constant.end(), constant.begin(),
                       [](char c) { return static_cast<char>(c & ~0x20); });
        return Comparison(upper, Chance(70) ? "=" : "<>", {Same(Quoted(constant)), TGenKind::Text, false});
    }
    case 8: {
        TOperand column = RandomColumn(sources, true, false);
        TOperand sum{Join(column.Text, " + ", Constant(TGenKind::Integer).Text), TGenKind::Integer,
                     column.Nullable};
        return Comparison(sum, Pick(Ops), Constant(TGenKind::Integer));
    }
    case 9: {
        TPair inner = Predicate(sources, depth + 1, subSelects);
        return {"NOT (" + inner.Q + ")", "NOT (" + inner.S + ")"};
    }
    default: {
        // Both the caller and the options must allow sub-selects. The chance is not drawn when
        // either forbids it, so changing that option also shifts the random choices that follow.
        if (subSelects && Options.SubSelects && Chance(35)) return SubSelectPredicate(sources);
        TPair left = Predicate(sources, depth + 1, subSelects);
        TPair right = Predicate(sources, depth + 1, subSelects);
        const std::string op = Chance(55) ? " AND " : " OR ";
        // The brackets keep an OR together when the caller joins the condition to others with AND.
        return {"(" + left.Q + op + right.Q + ")", "(" + left.S + op + right.S + ")"};
    }
    }
}

TPair TQueryGenerator::Condition(const std::vector<TSource>& sources, bool subSelects) {
    return Predicate(sources, 0, subSelects);
}

// FROM lists: a first table, then tables joined over columns of which one holds no NULLs
// (a NULL on both sides of a link would match in the engine).

TQueryGenerator::TFrom TQueryGenerator::FromList(int maxTables) {
    // Says that ColumnA of table A equals ColumnB of table B. All four numbers count from 0 into
    // Schema.
    struct TLink {
        int A, ColumnA, B, ColumnB;
    };
    // Side A is always an ID or t1.g, neither of which is nullable. For example, {0, 0, 1, 1}
    // links t1.id to t2.r1. The last two entries join a table to itself. A new link must keep a
    // column without NULLs on side A.
    static const std::vector<TLink> Links = {{0, 0, 1, 1}, {1, 0, 2, 1}, {0, 0, 2, 0},
                                             {0, 1, 2, 2}, {0, 0, 0, 2}, {1, 0, 1, 2}};
    TFrom from;
    // A table already in the list must get an alias, or its columns would be ambiguous; a new one
    // gets an alias by chance. Returns the text for the FROM list, while the source records the
    // name that columns are qualified with.
    auto addSource = [&](int table) {
        std::string name = Schema[static_cast<size_t>(table)].Name;
        bool used = false;
        for (const TSource& source : from.Sources) used |= source.Table == table;
        std::string text = name;
        if (used || Chance(30)) {
            const std::string alias = "c" + std::to_string(++AliasCount);
            text += (Chance(50) ? " AS " : " ") + alias;
            name = alias;
        }
        from.Sources.push_back({table, name});
        return text;
    };
    from.Text = Same(addSource(Below(static_cast<int>(Schema.size()))));
    const int tables = 1 + Below(maxTables);
    bool commas = false;
    while (static_cast<int>(from.Sources.size()) < tables) {
        // A link from a table already listed to a new one, either way round.
        const size_t existingAt = static_cast<size_t>(Below(static_cast<int>(from.Sources.size())));
        // A copy, with the index kept beside it: addSource may reallocate the vector, after which
        // a reference to this source would dangle.
        const TSource existing = from.Sources[existingAt];
        std::vector<std::pair<TLink, bool>> choices;
        // Below a row that may be missing, the new table's column holds no NULLs: the link
        // of a missing row looks for NULLs there.
        const auto fits = [&](int table, int column) {
            return !existing.MayBeMissing ||
                   !Schema[static_cast<size_t>(table)].Columns[static_cast<size_t>(column)].Nullable;
        };
        for (const TLink& link : Links) {
            if (link.A == existing.Table && fits(link.B, link.ColumnB)) choices.push_back({link, false});
            // A self-join is offered one way round only, so there the listed table supplies the ID
            // and the new one the other column.
            if (link.B == existing.Table && link.A != link.B && fits(link.A, link.ColumnA))
                choices.push_back({link, true});
        }
        if (choices.empty()) break;
        const auto [link, reversed] = Pick(choices);
        const int newTable = reversed ? link.A : link.B;
        // With t2 listed and link {0, 0, 1, 1} reversed, the new table is t1, the old column is r1
        // and the new one is id.
        const int oldColumn = reversed ? link.ColumnB : link.ColumnA;
        const int newColumn = reversed ? link.ColumnA : link.ColumnB;
        const bool first = from.Sources.size() == 1;
        // Below 20 is a comma, up to 54 an inner join, up to 84 a left join and the rest a right
        // join. Commas can start only with the second table and then continue to the end, so a
        // list never mixes them with JOIN.
        int kind = commas ? 0 : Below(100);
        if (existing.MayBeMissing && kind < 55) kind = 55;  // outer joins only below it
        const std::string text = addSource(newTable);
        TSource& added = from.Sources.back();
        TPair on = Chance(50) ? Join(Column(existing, oldColumn).Text, " = ", Column(added, newColumn).Text)
                              : Join(Column(added, newColumn).Text, " = ", Column(existing, oldColumn).Text);
        if (kind < 20 && (first || commas)) {
            commas = true;
            from.Text = Join(from.Text, ", ", Same(text));
            // A comma leaves no place for ON, so the link is handed to Where. A caller that
            // skipped Where would get the full product of the tables.
            from.WhereLinks.push_back(on);
            continue;
        }
        const bool inner = kind < 55;
        // The extra condition is a single simple test without a sub-select, on one of the two
        // tables being linked. For outer joins it has to be allowed by an option.
        if ((inner || Options.OuterJoinOnExtra) && Chance(25))
            on = Join(on, " AND ", Predicate({Chance(50) ? existing : added}, 2, false));
        std::string join;
        if (inner) {
            join = Chance(50) ? " JOIN " : " INNER JOIN ";
        } else if (kind < 85 || !first) {
            join = Chance(50) ? " LEFT JOIN " : " LEFT OUTER JOIN ";
            added.MayBeMissing = true;
        } else {
            join = Chance(50) ? " RIGHT JOIN " : " RIGHT OUTER JOIN ";
            // A right join is made only as the first join, so the one table before it is the only
            // one whose rows can be missing. Later in the list, all earlier tables would have to
            // be marked.
            from.Sources[existingAt].MayBeMissing = true;
        }
        from.Text = Join(Join(from.Text, join, Same(text)), " ON ", on);
    }
    return from;
}

// Appends the clause to both texts. The links of a comma list always go in and the random
// condition goes in 70 times in 100; with neither, the text stays as it is.
void TQueryGenerator::Where(const TFrom& from, bool subSelects, TPair& text) {
    std::vector<TPair> parts = from.WhereLinks;
    if (Chance(70)) parts.push_back(Condition(from.Sources, subSelects));
    if (parts.empty()) return;
    TPair where = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) where = Join(where, " AND ", parts[i]);
    text = Join(text, " WHERE ", where);
}

// SELECTs.

void TQueryGenerator::OrderBy(TGenStatement& statement, std::vector<int> columns, bool mayTop) {
    TPair order = Same(" ORDER BY ");
    const int count = 1 + Below(std::min<int>(2, static_cast<int>(columns.size())));
    for (int i = 0; i < count; ++i) {
        const int at = Below(static_cast<int>(columns.size()));
        const int column = columns[static_cast<size_t>(at)];
        columns.erase(columns.begin() + at);
        // Recorded counting from 0, while the text counts from 1: column 0 is written as "1".
        statement.OrderColumns.push_back(column);
        const std::string number = std::to_string(column + 1);
        if (i != 0) order = Join(order, ", ", Same(""));
        switch (Below(3)) {
        case 0: order = Join(order, number, Same("")); break;
        case 1: order = Join(order, number + " ASC", Same("")); break;
        // The sort complements a descending key's not-null byte too: NULLs come last, as in
        // SQLite.
        default: order = Join(order, number + " DESC", Same("")); break;
        }
    }
    // TOP is added only behind an ORDER BY. Where rows with equal keys straddle the cut, the order
    // does not decide which are kept; the Top flag lets the caller see that a statement was cut.
    if (mayTop && Chance(35)) {
        const std::string n = std::to_string(1 + Below(8));
        order = {order.Q + " TOP " + n, order.S + " LIMIT " + n};
        statement.Top = true;
    }
    statement.Quarne += order.Q;
    statement.Sqlite += order.S;
}

// Returns the text for the select list and also fills the operand, which HAVING can compare, and
// the argument, which stays empty for COUNT(*) alone.
TPair TQueryGenerator::Aggregate(const std::vector<TSource>& sources, TOperand& operand,
                                 std::string& argument) {
    argument.clear();
    switch (Below(6)) {
    case 0:
        operand = {Same("COUNT(*)"), TGenKind::Integer, false};
        return operand.Text;
    case 1: {
        TOperand column = RandomColumn(sources, true, true);
        argument = column.Text.Q;
        operand = {Same("COUNT(" + column.Text.Q + ")"), TGenKind::Integer, false};
        return operand.Text;
    }
    case 2: {
        TOperand column = RandomColumn(sources, true, false);
        TPair summed = column.Text;
        // The argument is then the whole sum expression, so this aggregate can be used in HAVING
        // too.
        if (Chance(20)) summed = Join(summed, " + ", Constant(TGenKind::Integer).Text);
        argument = summed.Q;
        // Nullable because SUM over no values, or over NULLs alone, is NULL. The same holds for
        // MIN and MAX below.
        operand = {{"SUM(" + summed.Q + ")", "SUM(" + summed.S + ")"}, TGenKind::Integer, true};
        return operand.Text;
    }
    case 3:
    case 4: {
        // MIN and MAX over numbers: over texts the engine keeps the group's first value.
        TOperand column = RandomColumn(sources, true, false);
        argument = column.Text.Q;
        const std::string name = Chance(50) ? "MIN(" : "MAX(";
        operand = {{name + column.Text.Q + ")", name + column.Text.S + ")"}, column.Kind, true};
        return operand.Text;
    }
    default: {
        // AVG of no values is 0.
        TOperand column = RandomColumn(sources, true, false);
        argument = column.Text.Q;
        operand = {{"AVG(" + column.Text.Q + ")", "COALESCE(AVG(" + column.Text.S + "), 0)"},
                   TGenKind::Float, false};
        return operand.Text;
    }
    }
}

// One to four columns or expressions over up to three tables. The clauses are built as a pair
// first and stored in the statement before OrderBy appends to it.
TGenStatement TQueryGenerator::PlainSelect(bool distinct) {
    TFrom from = FromList(3);
    TGenStatement statement;
    TPair items;
    const int count = 1 + Below(4);
    for (int i = 0; i < count; ++i) {
        TPair item = Chance(65) ? RandomColumn(from.Sources, true, true).Text
                                : ValueExpression(from.Sources).Text;
        // Takes its number from the counter that also names table aliases, so x names do not
        // repeat within a statement.
        if (Chance(30)) item = Join(item, " AS x" + std::to_string(++AliasCount), Same(""));
        items = i == 0 ? item : Join(items, ", ", item);
    }
    statement.ColumnCount = count;
    TPair text = Join(Same(distinct ? "SELECT DISTINCT " : "SELECT "), "", items);
    text = Join(text, " FROM ", from.Text);
    Where(from, true, text);
    statement.Quarne = text.Q;
    statement.Sqlite = text.S;
    if (Chance(45)) {
        std::vector<int> columns(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) columns[static_cast<size_t>(i)] = i;
        OrderBy(statement, columns, true);
    }
    return statement;
}

// Selects one or two grouping columns and one to three aggregates, mixed in any order, from at
// most two tables.
TGenStatement TQueryGenerator::GroupedSelect() {
    TFrom from = FromList(2);
    TGenStatement statement;
    struct TItem {
        TPair Text;
        TOperand Aggregate;
        std::string Argument;  // a column aggregated, else empty
    };
    std::vector<TItem> items;
    std::vector<TPair> groups;
    for (int i = 0, n = 1 + Below(2); i < n; ++i) {
        TPair column = RandomColumn(from.Sources, true, true).Text;
        bool seen = false;
        // A column drawn twice is kept once. The first draw is always kept, so groups[0] below
        // exists.
        for (const TPair& group : groups) seen |= group.Q == column.Q;
        if (seen) continue;
        groups.push_back(column);
        items.push_back({column, {}, {}});
    }
    for (int i = 0, n = 1 + Below(3); i < n; ++i) {
        TItem item;
        item.Text = Aggregate(from.Sources, item.Aggregate, item.Argument);
        if (Chance(35)) item.Text = Join(item.Text, " AS x" + std::to_string(++AliasCount), Same(""));
        // Any position from the front to the end is possible, so an aggregate may stand before the
        // grouping columns.
        items.insert(items.begin() + Below(static_cast<int>(items.size()) + 1), item);
    }
    // HAVING reads the select list's aggregates over columns (COUNT(*) cannot stand there).
    std::vector<const TOperand*> havingOperands;
    // These pointers lead into items, so they are collected after the last insert; growing the
    // vector later would leave them dangling. Grouping columns have an empty argument and are
    // skipped.
    for (const TItem& item : items)
        if (!item.Argument.empty()) havingOperands.push_back(&item.Aggregate);
    TPair list = items[0].Text;
    for (size_t i = 1; i < items.size(); ++i) list = Join(list, ", ", items[i].Text);
    TPair text = Join(Join(Same("SELECT "), "", list), " FROM ", from.Text);
    Where(from, true, text);
    TPair groupBy = groups[0];
    for (size_t i = 1; i < groups.size(); ++i) groupBy = Join(groupBy, ", ", groups[i]);
    text = Join(text, " GROUP BY ", groupBy);
    if (!havingOperands.empty() && Chance(50)) {
        static const std::vector<std::string> Ops = {"=", "<>", "<", ">", "<=", ">="};
        TPair having = Comparison(*Pick(havingOperands), Pick(Ops), Constant(TGenKind::Integer));
        if (Chance(25))
            having = Join(having, Chance(50) ? " AND " : " OR ",
                          Comparison(*Pick(havingOperands), Pick(Ops), Constant(TGenKind::Integer)));
        text = Join(text, " HAVING ", having);
    }
    statement.Quarne = text.Q;
    statement.Sqlite = text.S;
    statement.ColumnCount = static_cast<int>(items.size());
    if (Chance(50)) {
        std::vector<int> columns(items.size());
        for (size_t i = 0; i < items.size(); ++i) columns[i] = static_cast<int>(i);
        OrderBy(statement, columns, true);
    }
    return statement;
}

// Aggregates without GROUP BY give a single row, which is why no ORDER BY is added here.
TGenStatement TQueryGenerator::SingleGroupSelect() {
    TGenStatement statement;
    if (Chance(20)) {
        // One table, COUNT(*) alone: answered from the filtered view's count.
        TFrom from = FromList(1);
        TPair text = Join(Same("SELECT COUNT(*) FROM "), "", from.Text);
        Where(from, false, text);
        statement.Quarne = text.Q;
        statement.Sqlite = text.S;
        statement.ColumnCount = 1;
        return statement;
    }
    TFrom from = FromList(2);
    TPair list;
    const int count = 1 + Below(3);
    for (int i = 0; i < count; ++i) {
        TOperand operand;
        std::string argument;
        TPair item = Aggregate(from.Sources, operand, argument);
        list = i == 0 ? item : Join(list, ", ", item);
    }
    TPair text = Join(Join(Same("SELECT "), "", list), " FROM ", from.Text);
    Where(from, true, text);
    statement.Quarne = text.Q;
    statement.Sqlite = text.S;
    statement.ColumnCount = count;
    return statement;
}

// The kind of each column is drawn once and holds for all two or three parts, so that they can be
// united. Each part reads a single table.
TGenStatement TQueryGenerator::UnionSelect() {
    std::vector<bool> textColumns;
    for (int i = 0, n = 1 + Below(2); i < n; ++i) textColumns.push_back(Chance(35));
    const int parts = 2 + Below(2);
    std::vector<TPair> texts;
    for (int part = 0; part < parts; ++part) {
        TFrom from = FromList(1);
        const TGenTable& table = Schema[static_cast<size_t>(from.Sources[0].Table)];
        TPair list;
        for (size_t i = 0; i < textColumns.size(); ++i) {
            // INTEGER with INTEGER, text with text.
            std::vector<int> fits;
            // SmallInt columns are left out. Each table still has its Integer ID and a text
            // column, so there is a column to pick for either kind.
            for (size_t c = 0; c < table.Columns.size(); ++c)
                if ((table.Columns[c].Kind == TGenKind::Text) == textColumns[i] &&
                    table.Columns[c].Kind != TGenKind::SmallInt)
                    fits.push_back(static_cast<int>(c));
            const TPair column = Column(from.Sources[0], Pick(fits)).Text;
            list = i == 0 ? column : Join(list, ", ", column);
        }
        TPair text = Join(Join(Same("SELECT "), "", list), " FROM ", from.Text);
        if ((part == 0 || Options.UnionPartWhere) && Chance(60))
            text = Join(text, " WHERE ", Condition(from.Sources, false));
        texts.push_back(text);
    }
    const std::string first = Chance(50) ? " UNION " : " UNION ALL ";
    TGenStatement statement;
    statement.Quarne = texts[0].Q + first + texts[1].Q;
    statement.Sqlite = texts[0].S + first + texts[1].S;
    if (parts == 3) {
        // The engine folds a chain from its far end: a UNION b UNION ALL c is a UNION
        // (b UNION ALL c).
        const std::string second = Chance(50) ? " UNION " : " UNION ALL ";
        statement.Quarne += second + texts[2].Q;
        // SQLite groups such a chain from the left. If a, b and c each hold just the value 1, a
        // UNION b UNION ALL c gives two rows there, but one row when b UNION ALL c is done first;
        // the nested SELECT forces the latter.
        statement.Sqlite = texts[0].S + first + "SELECT * FROM (" + texts[1].S + second + texts[2].S + ")";
    }
    statement.ColumnCount = static_cast<int>(textColumns.size());
    if (Chance(40)) {
        std::vector<int> columns(textColumns.size());
        for (size_t i = 0; i < columns.size(); ++i) columns[i] = static_cast<int>(i);
        OrderBy(statement, columns, true);
    }
    return statement;
}

// Out of 100 statements about 30 are plain, 12 DISTINCT, 22 grouped, 12 aggregates without groups
// and 24 unions.
TGenStatement TQueryGenerator::NextSelect() {
    const int form = Below(100);
    if (form < 30) return PlainSelect(false);
    if (form < 42) return PlainSelect(true);
    if (form < 64) return GroupedSelect();
    if (form < 76) return SingleGroupSelect();
    return UnionSelect();
}

// Data changes.

TGenStatement TQueryGenerator::NextChange() {
    const int tableNumber = Below(static_cast<int>(Schema.size()));
    const TGenTable& table = Schema[static_cast<size_t>(tableNumber)];
    const std::vector<TSource> sources = {{tableNumber, table.Name}};
    TGenStatement statement;
    statement.IsSelect = false;
    TPair text;
    // Below 40 is an UPDATE, below 65 a DELETE and the rest an INSERT. With updates switched off
    // the range starts at 40, so the first branch cannot be reached.
    const int kind = Options.Updates ? Below(100) : 40 + Below(60);
    // NULL goes only to columns that allow it, and SmallInt values stay in the 0 to 5 that
    // MakeSchema uses.
    auto value = [&](const TGenColumn& column) -> TPair {
        if (column.Nullable && Chance(10)) return Same("NULL");
        if (column.Kind == TGenKind::SmallInt) return Same(std::to_string(Below(6)));
        return Constant(column.Kind).Text;
    };
    if (kind < 40) {
        TPair sets;
        std::vector<size_t> columns;
        for (int i = 0, n = 1 + Below(2); i < n; ++i) {
            // Skips column 0, so an UPDATE never changes an ID; uniqueness and the ID ceiling
            // depend on that.
            const size_t column = 1 + static_cast<size_t>(Below(static_cast<int>(table.Columns.size()) - 1));
            // A column drawn twice is assigned once. The first draw always counts, so the SET list
            // is never empty.
            if (std::find(columns.begin(), columns.end(), column) != columns.end()) continue;
            columns.push_back(column);
            const TGenColumn& c = table.Columns[column];
            TPair assigned = value(c);
            // Changes the column relative to its current value, which leaves a NULL as NULL.
            if (c.Kind == TGenKind::Integer && Chance(40))
                assigned = Same(c.Name + (Chance(50) ? " + 3" : " - 2"));
            const TPair set = Join(Same(c.Name + " = "), "", assigned);
            sets = sets.Q.empty() ? set : Join(sets, ", ", set);
        }
        text = Join(Same("UPDATE " + table.Name + " SET "), "", sets);
        if (Chance(90)) text = Join(text, " WHERE ", Condition(sources, true));
    } else if (kind < 65) {
        text = Join(Same("DELETE FROM " + table.Name), " WHERE ", Condition(sources, true));
    } else if (IdCeiling < 100000000 && Chance(30)) {
        // INSERT ... SELECT from any table, the target itself included; the new IDs lie above
        // every other: each source ID plus the ceiling.
        const int from = Below(static_cast<int>(Schema.size()));
        const TGenTable& source = Schema[static_cast<size_t>(from)];
        const TSource read{from, "ins" + std::to_string(++AliasCount)};
        TPair names = Same("id");
        // With a ceiling of 60, IDs 1 to 60 become 61 to 120, so they clash neither with each
        // other nor with existing ones. Doubling the ceiling afterwards covers them, and the limit
        // of 100000000 above keeps new IDs under 200 million, within 32 bits.
        TPair items = Same(read.Name + ".id + " + std::to_string(IdCeiling));
        IdCeiling *= 2;
        for (size_t i = 1; i < table.Columns.size(); ++i) {
            const TGenColumn& column = table.Columns[i];
            TPair item;
            if (column.Kind == TGenKind::SmallInt) {
                // Uses a constant because this column takes no NULL, and a matching source column
                // might hold one.
                item = Same(std::to_string(Below(6)));
            } else {
                std::vector<int> fits;
                // Starts at 1 so that source IDs are not copied into other columns. Numbers go to
                // numbers and text to text.
                for (size_t c = 1; c < source.Columns.size(); ++c)
                    if ((source.Columns[c].Kind == TGenKind::Text) == (column.Kind == TGenKind::Text))
                        fits.push_back(static_cast<int>(c));
                item = Column(read, Pick(fits)).Text;
            }
            names = Join(names, ", ", Same(column.Name));
            items = Join(items, ", ", item);
        }
        text = {"INSERT INTO " + table.Name + " (" + names.Q + ") SELECT " + items.Q + " FROM " +
                    source.Name + " " + read.Name,
                "INSERT INTO " + table.Name + " (" + names.S + ") SELECT " + items.S + " FROM " +
                    source.Name + " " + read.Name};
        if (Chance(60)) text = Join(text, " WHERE ", Condition({read}, false));
    } else {
        TPair names = Same("id");
        // The raised ceiling is itself the new ID, one above any handed out so far. It stays
        // raised even if the statement is rolled back, which only leaves a gap.
        TPair values = Same(std::to_string(++IdCeiling));
        for (size_t i = 1; i < table.Columns.size(); ++i) {
            const TGenColumn& column = table.Columns[i];
            if (column.Nullable && Chance(20)) continue;  // left NULL
            names = Join(names, ", ", Same(column.Name));
            // May still write an explicit NULL, so a column can end up NULL either by being left
            // out or by its value.
            values = Join(values, ", ", value(column));
        }
        text = {"INSERT INTO " + table.Name + " (" + names.Q + ") VALUES (" + values.Q + ")",
                "INSERT INTO " + table.Name + " (" + names.S + ") VALUES (" + values.S + ")"};
    }
    statement.Quarne = text.Q;
    statement.Sqlite = text.S;
    // One change in ten is wrapped in a transaction and sent as one text of three statements. Half
    // of these are rolled back and must leave the data as it was.
    if (Chance(10)) {
        const std::string end = Chance(50) ? "ROLLBACK" : "COMMIT";
        statement.Quarne = "START TRANSACTION; " + text.Q + "; " + end;
        statement.Sqlite = "BEGIN; " + text.S + "; " + end;
        statement.Transaction = true;
    }
    return statement;
}

}  // namespace quarne::test
