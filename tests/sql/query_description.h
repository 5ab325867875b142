// A parsed query as one line of text, for tests that compare whole parse trees: every list,
// tree, flag and option that differs from its default, in a fixed order. Trees are written
// as the expression tests write them (column: corr:name, constant: text/type, "?", others:
// text#code(children)), with "^" on a node an ON condition placed and "jN" for its join mark.
#pragma once

#include <string>
#include <vector>

#include "engine/sql/parser/data_query.h"

namespace quarne::test {

// Walks the tree recursively, a node before its children, and returns the text by value. A null
// root gives "nil", so callers may pass an empty tree.
inline std::string ShowTree(const TExpToken* n) {
    if (n == nullptr) return "nil";
    std::string marks;
    if (n->Placed != 0) marks += "^";
    if (n->JoinMark != 0) marks += "j" + std::to_string(n->JoinMark);
    if (n->Kind == ExpNodeKind::Column)
        return (n->CorrelationName.empty() ? "" : n->CorrelationName + ":") + n->ColumnName + marks;
    if (n->Kind == ExpNodeKind::Constant) {
        // A parameter is tested before NULL and before the text, so a "?" node never shows its
        // data type or any value it holds.
        if (n->IsParameter) return "?" + marks;
        if (n->IsNull) return "null" + marks;
        return n->Text + "/" + std::to_string(n->DataType) + marks;
    }
    // A sub-select ends the walk: neither its inner query nor the node's marks reach the text, so
    // trees that differ just there compare equal.
    if (n->Kind == ExpNodeKind::SubSelect) return "(sub)";
    // A node with text "+" and code 7 over column a:x and the constant 2 of type 3 comes out as
    // "+#7(a:x,2/3)". A node without children still gets its "()".
    std::string s = n->Text + "#" + std::to_string(n->Code) + marks + "(";
    std::vector<const TExpToken*> children;
    // Null links are left out instead of shown as "nil", so the text keeps the order of the
    // children but not which link held them. The arguments follow the three links.
    for (const TExpToken* c : {n->Left, n->Right, n->Third})
        if (c != nullptr) children.push_back(c);
    for (const TExpToken* a : n->Arguments)
        children.push_back(a);
    for (size_t i = 0; i < children.size(); ++i) {
        if (i > 0) s += ",";
        s += ShowTree(children[i]);
    }
    return s + ")";
}

inline std::string Describe(const TDataQuery& q, const std::string& directoryPath);

namespace detail {

// Works on vectors of pointers: each element is dereferenced without a test, so none may be null.
// The const vector does not make the pointed-to items const, which the callback for indexes needs.
template <typename T, typename F>
std::string List(const std::vector<T>& items, F show) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) s += ", ";
        s += show(*items[i]);
    }
    return s + "]";
}

// The alias shows where it came from. With AliasDefaulted set, alias "id" gives "a.id>id"; with it
// zero, alias "n" gives "a.id>n!", and an empty alias still gives ">!".
inline std::string Column(const TResultField& c) {
    // Indexed directly by AggregateKind, which must therefore lie in 0 to 6. Entry 0 is never
    // read, because the caller line tests for nonzero first; a new kind needs its name added here
    // in order.
    static const char* const aggregates[] = {"", "SUM", "RUNSUM", "MIN", "MAX", "AVG", "COUNT"};
    std::string s;
    if (c.AggregateKind != 0) s += std::string(aggregates[c.AggregateKind]) + ":";
    if (c.Calculated != 0) s += "calc(" + c.ExpressionText + ")";
    if (!c.CorrelationName.empty()) s += c.CorrelationName + ".";
    s += c.ColumnName;
    if (!c.Alias.empty() || c.AliasDefaulted == 0) s += ">" + c.Alias;
    if (c.AliasDefaulted == 0) s += "!";
    return s;
}

inline std::string Table(const TSourceTable& t, const std::string& directoryPath) {
    std::string s = t.InMemory != 0 ? "*" : "";
    // The database is named only when it differs from the directory the caller passes in, so
    // expected texts need not contain the path of the test's own directory.
    if (t.DatabaseName != directoryPath && t.InMemory == 0) s += t.DatabaseName + "\\";
    s += t.TableName;
    // A correlation name equal to the table name is left out: table "orders" at position 1 reads
    // "orders@1", and under the name "o" it reads "orders:o@1".
    if (t.CorrelationName != t.TableName) s += ":" + t.CorrelationName;
    return s + "@" + std::to_string(t.Position);
}

// Shared by GROUP BY and ORDER BY entries, which have the same three members. A column number of 0
// prints nothing; a number is followed directly by the name, if there is one.
template <typename T>
std::string Item(const T& item) {
    std::string s = item.ColumnNumber != 0 ? "#" + std::to_string(item.ColumnNumber) : "";
    if (!item.CorrelationName.empty()) s += item.CorrelationName + ".";
    return s + item.ColumnName;
}

inline std::string Field(const TCreateField& f) {
    std::string s;
    if (f.Add != 0) s += "+";
    if (f.Redefine != 0) s += "~";
    if (f.Drop != 0) s += "-";
    s += f.Name;
    if (!f.NewName.empty()) s += ">" + f.NewName;
    s += ":" + std::to_string(f.DataType);
    if (f.SubType != 0) s += "." + std::to_string(f.SubType);
    if (f.Size != 0) s += "(" + std::to_string(f.Size) + ")";
    if (f.Scale != 0) s += "," + std::to_string(f.Scale);
    if (f.FieldNumber != 0) s += "#" + std::to_string(f.FieldNumber);
    if (f.Position != 0) s += " at" + std::to_string(f.Position);
    // Appends "!" when the matching Given flag is set, so a value that is merely present can be
    // told from one marked as given.
    auto given = [](uint8_t flag) { return flag != 0 ? std::string("!") : std::string(); };
    // A description marked as given prints even when empty, as " d=!". Required, default, minimum
    // and maximum print just when they hold a value, whatever their Given flag says.
    if (!f.Description.empty() || f.DescriptionGiven)
        s += " d=" + f.Description + given(f.DescriptionGiven);
    if (f.Required != 0) s += " req" + given(f.RequiredGiven);
    if (!f.Default.empty()) s += " def=" + f.Default + given(f.DefaultGiven);
    if (!f.Minimum.empty()) s += " min=" + f.Minimum + given(f.MinimumGiven);
    if (!f.Maximum.empty()) s += " max=" + f.Maximum + given(f.MaximumGiven);
    if (f.CharCase != 0 || f.CharCaseGiven != 0)
        s += " case" + std::to_string(f.CharCase) + given(f.CharCaseGiven);
    return s;
}

inline std::string Index(TCreateIndex& i) {
    // Columns is read only after this call. It is made on the query's own index object, hence the
    // non-const parameter, although Describe itself takes a const query.
    i.SetColumns();
    std::string s;
    if (i.Add != 0) s += "+";
    if (i.Redefine != 0) s += "~";
    if (i.Drop != 0) s += "-";
    s += i.Name + "(";
    for (int k = 0; k < i.Columns.Count(); ++k) {
        if (k > 0) s += ",";
        s += i.Columns.Strings(k);
    }
    s += ")";
    if (i.Unique != 0) s += " unique";
    if (i.Descending != 0) s += " desc";
    if (i.NoCase != 0) s += " nocase";
    if (i.Compression != 0) s += " c" + std::to_string(i.Compression);
    return s;
}

// Turns a 256-bit set into its characters in ascending code order. The lowest bit of a byte is its
// first character: 'A' is 65, so it sits in byte 8, bit 1.
inline std::string Chars(const TCharSet32& set) {
    std::string s;
    for (int c = 0; c < 256; ++c)
        if ((set[c / 8] >> (c % 8)) & 1) s += static_cast<char>(c);
    return s;
}

}  // namespace detail

// Starts with the statement type and appends each part behind a space. The order of the lines
// below is the order in the text, so moving one changes what existing tests must expect.
inline std::string Describe(const TDataQuery& q, const std::string& directoryPath) {
    using namespace detail;
    std::string s = TDataQuery::StatementTypeName(q.StatementType);
    auto add = [&s](const std::string& part) { s += " " + part; };
    auto flag = [&](uint8_t value, const char* name) {
        if (value != 0) add(name);
    };
    flag(q.Parenthesized, "paren");
    flag(q.Distinct, "distinct");
    flag(q.SelectStar, "star");
    if (!q.ResultColumns.empty()) add("cols=" + List(q.ResultColumns, Column));
    flag(q.HasAvg, "avg");
    flag(q.HasCalculatedColumns, "calcs");
    flag(q.InMemory, "memory");
    if (!q.TargetName.empty()) add("target=" + q.TargetName);
    if (!q.IndexName.empty()) add("index=" + q.IndexName);
    if (!q.SourceTables.empty())
        add("from=" +
            List(q.SourceTables, [&](const TSourceTable& t) { return Table(t, directoryPath); }));
    flag(q.HasJoins, "joins");
    if (q.Where != nullptr) add("where=" + ShowTree(q.Where.get()));
    if (!q.GroupByList.empty()) add("group=" + List(q.GroupByList, Item<TGroupByField>));
    if (q.Having != nullptr) add("having=" + ShowTree(q.Having.get()));
    if (!q.OrderByList.empty())
        add("order=" + List(q.OrderByList, [](const TOrderByField& o) {
                return Item(o) + (o.Descending != 0 ? " desc" : "");
            }));
    flag(q.OrderByNoCase, "nocase");
    // The default is -1, not 0, so TOP 0 still prints as "top=0". LastAutoInc further down follows
    // the same rule.
    if (q.Top != -1) add("top=" + std::to_string(q.Top));
    flag(q.WithLocks, "locks");
    flag(q.NoJoinOptimize, "nojoinopt");
    if (!q.UpdateFields.empty())
        add("set=" + List(q.UpdateFields, [](const TUpdateField& f) {
                return (f.CorrelationName.empty() ? "" : f.CorrelationName + ".") + f.ColumnName;
            }));
    if (!q.UpdateValues.empty())
        add("values=" + List(q.UpdateValues,
                             [](const TUpdateValue& v) { return ShowTree(v.Expression.get()); }));
    if (!q.CreateFields.empty()) add("fields=" + List(q.CreateFields, Field));
    if (!q.CreateIndexes.empty())
        add("indexes=" + List(q.CreateIndexes, [](TCreateIndex& i) { return Index(i); }));
    if (q.TextIndex != nullptr) add("text=" + Index(*q.TextIndex));
    // The flag decides, not the count: a stop word list given as empty prints "stop=", while one
    // not given prints nothing. The options below with a Given flag work the same way.
    if (q.StopWordsGiven != 0) {
        std::string words;
        for (int k = 0; k < q.StopWords.Count(); ++k) {
            if (k > 0) words += "|";
            words += q.StopWords.Strings(k);
        }
        add("stop=" + words);
    }
    // The character sets are tested by content, so an empty set leaves no trace in the text.
    if (!Chars(q.SpaceChars).empty()) add("space=" + Chars(q.SpaceChars));
    if (!Chars(q.IncludeChars).empty()) add("include=" + Chars(q.IncludeChars));
    if (q.DescriptionGiven != 0) add("desc=" + q.Description);
    if (q.BlobBlockSizeGiven != 0) add("block=" + std::to_string(q.BlobBlockSize));
    if (q.LanguageGiven != 0) add("lang=" + std::to_string(q.LanguageId));
    if (q.SortGiven != 0) add("sort=" + std::to_string(q.SortId));
    if (q.EncryptionGiven != 0) add(std::string(q.Encrypted != 0 ? "enc=" : "noenc=") + q.Password);
    if (q.UserMajorVersionGiven != 0) add("major=" + std::to_string(q.UserMajorVersion));
    if (q.UserMinorVersionGiven != 0) add("minor=" + std::to_string(q.UserMinorVersion));
    if (q.LastAutoInc != -1) add("last=" + std::to_string(q.LastAutoInc));
    flag(q.NoBackup, "nobackup");
    flag(q.NoAutoInc, "noautoinc");
    if (q.CommitIntervalGiven != 0) add("interval=" + std::to_string(q.CommitInterval));
    flag(q.CommitFlush, "flush");
    flag(q.IfExists, "ifexists");
    flag(q.IfNotExists, "ifnotexists");
    // A source query is described by recursion and set in braces, which separates its parts from
    // those of the outer query.
    if (q.SourceQuery != nullptr) add("{" + Describe(*q.SourceQuery, directoryPath) + "}");
    // Each query of a UNION chain holds the next one, so the recursion prints the chain from left
    // to right without brackets.
    if (q.UnionQuery != nullptr)
        add(std::string(q.UnionAll != 0 ? "UNION ALL " : "UNION ") +
            Describe(*q.UnionQuery, directoryPath));
    return s;
}

}  // namespace quarne::test
