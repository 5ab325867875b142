// TDataQuery's result columns: "*" expanded into the source tables' fields, every column
// bound and typed (with the result types of the aggregates), tied to its source table and
// named uniquely within the result, the GROUP BY rule, and the check of a UNION part.
#include <algorithm>

#include "engine/expr/binder.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/field_types.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

// Bounds the names built here with their suffix included, so a clash cannot push a name past it.
constexpr size_t MaxNameLength = 30;
// Upper bound applied before a tree's size is narrowed to uint8_t: a size of 300 is stored as 251,
// where a bare cast would wrap to 44.
constexpr uint8_t MaxResultSize = 251;

// Keeps the end of the text, not its start: LastChars("abcdef", 4) gives "cdef".
std::string LastChars(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(text.size() - n) : text;
}

// Put before the column name when an aggregate has no alias, so SUM(Price) is called "Sum Of
// Price". Any other kind adds nothing.
const char* AggregatePrefix(uint8_t kind) {
    switch (kind) {
        case AggregateKind::Sum: return "Sum Of ";
        case AggregateKind::RunSum: return "Running Sum Of ";
        case AggregateKind::Min: return "Min Of ";
        case AggregateKind::Max: return "Max Of ";
        case AggregateKind::Avg: return "Average Of ";
        case AggregateKind::Count: return "Count Of ";
        default: return "";
    }
}

// Accepts null, so TypeResultColumns can pass an aggregate's first argument without testing it.
bool IsSingleColumn(const TExpToken* node) {
    return node != nullptr && node->Kind == ExpNodeKind::Column;
}

// The aggregate result types; false where the column keeps the types of its tree.
bool AggregateResultType(uint8_t kind, uint8_t type, uint8_t& resultType, uint8_t& resultSize) {
    const bool small = type == FieldType::SmallInt || type == FieldType::Word;
    const bool integral = small || type == FieldType::Integer || type == FieldType::LargeInt;
    // Sums are widened by one step so that adding many rows has more room: SmallInt and Word go to
    // Integer, Integer goes to LargeInt. A sum of LargeInt or Float matches no branch and keeps
    // its type, as do MIN and MAX.
    if ((kind == AggregateKind::Sum || kind == AggregateKind::RunSum) && small) {
        resultType = FieldType::Integer;
        resultSize = 4;
    } else if ((kind == AggregateKind::Sum || kind == AggregateKind::RunSum) &&
               type == FieldType::Integer) {
        resultType = FieldType::LargeInt;
        resultSize = 8;
    } else if (kind == AggregateKind::Avg && integral) {
        resultType = FieldType::Float;
        resultSize = 8;
    } else if (kind == AggregateKind::Count) {
        // The type of the argument plays no part, so a COUNT over a string or a BLOB is an Integer
        // as well.
        resultType = FieldType::Integer;
        resultSize = 4;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// The order matters: typing needs the expanded list, naming reads the Calculated flags and field
// numbers that typing settles, and the UNION check compares final result types. The UNION part
// must have its own columns built by then.
void TDataQuery::BuildResultColumns() {
    ExpandStarColumns();
    TypeResultColumns();
    NameResultColumns();
    if (HasUnion != 0 && UnionQuery != nullptr) CheckUnionColumns();
}

// counter holds the number of finished columns and is also the place where the next one goes. Take
// a, *, b over a table of three visible fields: the star at index 1 is erased, its fields go in at
// 1 to 3, counter becomes 4, and the loop goes on with b.
void TDataQuery::ExpandStarColumns() {
    size_t i = 0;
    size_t counter = 0;
    while (i < ResultColumns.size()) {
        TResultField& column = *ResultColumns[i];
        // COUNT(*) also carries the name "*" but has an aggregate kind, so it stays in the list
        // for NameResultColumns to handle.
        if (column.ColumnName != "*" || column.AggregateKind != AggregateKind::None) {
            ++i;
            ++counter;
            continue;
        }
        // One alias cannot name the many columns a star turns into; a defaulted alias is simply
        // dropped with the star.
        if (column.AliasDefaulted == 0 && !column.Alias.empty())
            RaisePlan("Invalid use of column correlation name '" + column.Alias + "' for '" +
                      column.ColumnName + "' specified in source columns");
        std::vector<TSourceTable*> tables;
        if (!column.CorrelationName.empty()) {
            uint16_t number = 0;
            TSourceTable* table = FindSourceColumn(column.CorrelationName, "*", number);
            if (table == nullptr)
                RaisePlan("Invalid column name '" + column.ColumnName +
                          "' or table correlation name '" + column.CorrelationName +
                          "' specified in source columns");
            tables.push_back(table);
        } else {
            for (const auto& table : SourceTables) tables.push_back(table.get());
            // A plain star lists the tables by Position, whatever order SourceTables has at this
            // point.
            std::stable_sort(tables.begin(), tables.end(),
                             [](const TSourceTable* a, const TSourceTable* b) {
                                 return a->Position < b->Position;
                             });
        }
        // This destroys the star's TResultField, so the column reference must not be used below;
        // its correlation name has already been read.
        ResultColumns.erase(ResultColumns.begin() + static_cast<std::ptrdiff_t>(i));
        for (TSourceTable* table : tables) ExpandTableColumns(*table, counter);
        i = counter;
        // Checked after each star so that a list of many stars stops early; the check after the
        // loop covers lists without any.
        if (ResultColumns.size() > static_cast<size_t>(SqlLimit::MaxColumns))
            RaisePlan("Maximum number of columns (1024) in result set exceeded");
    }
    if (ResultColumns.size() > static_cast<size_t>(SqlLimit::MaxColumns))
        RaisePlan("Maximum number of columns (1024) in result set exceeded");
}

// Inserts one column for each visible field, starting at index counter, and leaves counter just
// past the last one for the caller.
void TDataQuery::ExpandTableColumns(TSourceTable& table, size_t& counter) {
    const uint16_t count = table.Cursor->GetCursorFieldCount();
    for (uint16_t number = 1; number <= count; ++number) {
        const TFieldDescriptor* field = table.Cursor->FieldDescriptorAt(number);
        // Hidden fields use up no column number, so the two numbers can drift apart: if field 2 is
        // hidden, field 3 becomes the second column of the star while its FieldNumber stays 3.
        if (field == nullptr || field->Hidden != 0) continue;
        ++counter;
        auto column = std::make_unique<TResultField>(this);
        const std::string name = field->Name.Str();
        column->Source = &table;
        column->CorrelationName = table.CorrelationName;
        column->SetColumnName(name);
        column->FieldNumber = number;
        column->ColumnNumber = static_cast<uint16_t>(counter);
        column->ExpressionText = name;
        column->DataType = field->FieldType;
        column->SubType = field->SubType;
        column->Size = field->PhysicalSize;
        column->Scale = field->PhysicalScale;
        // The column gets a tree of its own, so TypeResultColumns binds and types it in the same
        // way as a column written out in the statement.
        TExpToken* node = NewToken();
        node->Kind = ExpNodeKind::Column;
        node->Text = name;
        node->ColumnName = name;
        node->CorrelationName = table.CorrelationName;
        column->Expression.reset(node);
        // Taken before the move below empties column. The object itself stays where it is when the
        // list shifts its pointers, so made remains valid.
        TResultField* made = column.get();
        ResultColumns.insert(ResultColumns.begin() + static_cast<std::ptrdiff_t>(counter - 1),
                             std::move(column));
        // Passing made keeps the column from clashing with itself. When two joined tables both
        // have Id, the second one becomes Id_1.
        made->Alias = DefaultColumnName(name, name, made, AggregateKind::None);
    }
}

// The Data fields keep the type of the bound expression and the Result fields the type the result
// holds. They start out equal, and the second loop changes only the Result side for aggregates.
void TDataQuery::TypeResultColumns() {
    HasBlobColumns = 0;
    for (const auto& item : ResultColumns) {
        TResultField& column = *item;
        if (column.Expression != nullptr) {
            TExpToken* tree = column.Expression.get();
            // Binding fills in the tree's type, size and column references, so everything read
            // from the tree below depends on it.
            BindExpression(QUARNE_SQLPARSE,
                           Statement->GetDirectory() != nullptr
                               ? Statement->GetDirectory()->GetDirectoryName()
                               : std::string(),
                           {}, true, false, &ResolveSourceColumn, this, nullptr, tree,
                           "source columns");
            // An aggregate over one bare column is treated like that column: for SUM(Price) single
            // points to Price, while for SUM(Price * 2) it is null.
            const bool aggregate = tree->Kind == ExpNodeKind::Function && IsAggregateCode(tree->Code);
            const TExpToken* single =
                IsSingleColumn(tree) ? tree
                : aggregate && IsSingleColumn(tree->GetArgument(0)) ? tree->GetArgument(0)
                                                                    : nullptr;
            // An expression that turns out to be a bare column, alone or inside an aggregate,
            // stops being calculated. It then counts as a plain column in IsSingleGroup and in the
            // live decision. The "*" of COUNT(*) is left for NameResultColumns.
            if (column.Calculated != 0 && single != nullptr && single->ColumnName != "*") {
                column.Calculated = 0;
                column.CorrelationName = single->CorrelationName;
                column.SetColumnName(single->ColumnName);
                column.FieldNumber = single->FieldNo;
                // Only a defaulted alias is replaced; one written in the statement is kept.
                if (column.AliasDefaulted != 0) column.Alias = single->ColumnName;
            }
            column.DataType = tree->DataType;
            column.SubType = tree->SubType;
            column.Scale = tree->Scale;
            column.Size = static_cast<uint8_t>(std::clamp<int32_t>(tree->Size, 0, MaxResultSize));
        }
        column.ResultType = column.DataType;
        // The result column only holds values that were already assigned, so it must not number
        // rows itself.
        column.ResultSubType = column.SubType == FieldSubType::AutoInc ? 0 : column.SubType;
        column.ResultSize = column.Size;
        column.ResultScale = column.Scale;
        if (column.DataType == FieldType::Blob) {
            HasBlobColumns = 1;
            // Comes after the Calculated flag has been settled: a bare BLOB column leaves
            // HasCalculatedBlob alone, while a BLOB expression sets it and so rules out a live
            // result.
            if (column.Calculated != 0) HasCalculatedBlob = 1;
        }
        // Measures the tree's own size, before clamping: 250 bytes pass, 251 raise the error.
        if ((column.DataType == FieldType::Bytes || column.DataType == FieldType::VarBytes) &&
            column.Expression != nullptr && column.Expression->Size > 250)
            RaisePlan("Column expression '" + column.ExpressionText +
                      "' exceeds the maximum allowable field size");
    }
    for (const auto& item : ResultColumns) {
        TResultField& column = *item;
        uint8_t type = 0, size = 0;
        if (!AggregateResultType(column.AggregateKind, column.DataType, type, size)) continue;
        column.ResultType = type;
        column.ResultSize = size;
        // The subtype and scale described the argument, not the new type. A SUM over a SmallInt
        // column thus ends as Integer, size 4, with both at 0.
        column.ResultSubType = 0;
        column.ResultScale = 0;
    }
}

// Ties each column to its source table, settles its number and alias, and then applies the GROUP
// BY rule. Runs before PrepareSelect looks for a single group, so a forbidden mix of columns is
// reported here.
void TDataQuery::NameResultColumns() {
    bool aggregates = false;
    bool plainColumns = false;
    for (size_t i = 0; i < ResultColumns.size(); ++i) {
        TResultField& column = *ResultColumns[i];
        uint16_t number = 0;
        // Decided once at the top, because the branch below overwrites ColumnName; from then on
        // CountStar is what tells COUNT(*) from a count of a column.
        const bool countStar = column.AggregateKind == AggregateKind::Count &&
                               column.ColumnName == "*";
        const auto noSource = [&] {
            RaisePlan("Invalid column name '" + column.ColumnName +
                      "' or table correlation name '" + column.CorrelationName +
                      "' specified in source columns");
        };
        column.ColumnNumber = static_cast<uint16_t>(i + 1);
        if (countStar) {
            aggregates = true;
            column.CountStar = 1;
            column.Source = FindSourceColumn(column.CorrelationName, "*", number);
            if (column.Source == nullptr) noSource();
            const std::string alias = column.Alias;
            column.CorrelationName = column.Source->CorrelationName;
            std::string first;
            // COUNT(*) names no field, so it borrows the table's first one and has a real field
            // number like other columns. Its default alias is still built from the star: "Count Of
            // *".
            column.Source->FirstField(column.FieldNumber, first);
            column.ColumnName = first;
            column.Alias = DefaultColumnName("*", alias, &column, AggregateKind::Count);
            continue;
        }
        if (column.AggregateKind != AggregateKind::None) {
            // A constant sets neither flag, so SELECT COUNT(*), 5 needs no GROUP BY, whereas
            // COUNT(*), a does.
            aggregates = true;
        } else if (column.Calculated == 0 || column.Expression == nullptr ||
                   ReferencesColumn(column.Expression.get())) {
            plainColumns = true;
        }
        // A calculated column has no field name, so without an alias it is called "Expression", or
        // the aggregate's prefix followed by "Expr".
        const std::string name = column.Calculated != 0 ? std::string() : column.ColumnName;
        column.Source = FindSourceColumn(column.CorrelationName, name, number);
        if (column.Source == nullptr) noSource();
        column.CorrelationName = column.Source->CorrelationName;
        if (column.Calculated == 0) column.FieldNumber = number;
        column.Alias = DefaultColumnName(name, column.Alias, &column, column.AggregateKind);
    }
    if (!aggregates || !plainColumns || Grouped != 0) return;
    TDataQuery* master = Statement->GetMasterQuery();
    // The master query raises the error in every case and a subquery never does. Any other query,
    // such as a UNION part, raises it unless the master is grouped.
    if (this == master || (IsSubQuery == 0 && (master == nullptr || master->Grouped == 0)))
        RaisePlan("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
}

// Columns are paired by position and their names are not compared. Types must be equal, not merely
// convertible, but it is the result types that count: SUM over a SmallInt column pairs with an
// Integer column.
void TDataQuery::CheckUnionColumns() {
    const TDataQuery& part = *UnionQuery;
    const std::string word = UnionAll != 0 ? "UNION ALL" : "UNION";
    if (part.ResultColumns.size() != ResultColumns.size())
        RaisePlan("The number of columns  in the " + word + " query must match the " +
                  " number of columns in the master query");
    for (size_t i = 0; i < ResultColumns.size(); ++i) {
        TResultField& column = *ResultColumns[i];
        const TResultField& other = *part.ResultColumns[i];
        // Removing a UNION's duplicates compares whole rows, which a BLOB cannot take part in.
        if (UnionAll == 0 && (column.ResultType == FieldType::Blob || other.ResultType == FieldType::Blob))
            RaisePlan("Invalid BLOB column '" + column.ColumnName + "' specified in UNION clause");
        if (other.ResultType != column.ResultType)
            RaisePlan("Type mismatch between column expression '" + other.ExpressionText +
                      "' in the " + word + " query and column expression '" +
                      column.ExpressionText + "' in the master query");
        // The result is as wide as the widest part (the parts after this one were prepared
        // first and are already as wide as theirs), so no part's text is cut.
        if (column.ResultType == FieldType::String && other.ResultSize > column.ResultSize) {
            // With 20 characters here and 35 in the other part, the column grows to 35. Size is
            // only ever raised, so a larger one stays.
            column.ResultSize = other.ResultSize;
            column.Size = std::max(column.Size, other.ResultSize);
        }
    }
}

// An alias takes precedence over the column name and keeps its last 30 characters, while a name
// built here is cut at the end. The result is then compared with the aliases of all other columns
// and given a suffix if taken.
std::string TDataQuery::DefaultColumnName(const std::string& columnName, const std::string& alias,
                                          const TResultField* column, uint8_t kind) const {
    std::string base = LastChars(alias, MaxNameLength);
    if (base.empty()) {
        base = columnName.empty()
                   ? (kind == AggregateKind::None ? std::string("Expression")
                                                  : AggregatePrefix(kind) + std::string("Expr"))
                   : (kind == AggregateKind::None ? columnName : AggregatePrefix(kind) + columnName);
        // Cut as the result field will be, so names that differ only beyond it still get
        // their suffixes.
        if (base.size() > MaxNameLength) base.resize(MaxNameLength);
    }
    std::string candidate = base;
    int suffix = 0;
    // A new candidate may clash with a column already passed, so the scan repeats until a whole
    // round finds nothing. With Id and Id_1 taken, Id becomes Id_1, then Id_2, and the next round
    // confirms it. The suffix only grows, so no candidate number is tried twice.
    for (bool clash = true; clash;) {
        clash = false;
        for (const auto& other : ResultColumns) {
            if (other.get() == column || !SameText(other->Alias, candidate)) continue;
            candidate = UniqueColumnName(base, ++suffix);
            clash = true;
        }
    }
    return candidate;
}

// The base gives way to the suffix, never the reverse. A base of 30 characters with suffix 1 keeps
// its last 28 and adds "_1", which makes 30 again; a short base such as Id is kept whole.
std::string TDataQuery::UniqueColumnName(const std::string& base, int suffix) {
    const std::string tail = "_" + std::to_string(suffix);
    if (base.size() + tail.size() <= MaxNameLength) return base + tail;
    return LastChars(base, MaxNameLength - tail.size()) + tail;
}

}  // namespace quarne
