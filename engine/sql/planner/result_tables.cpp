// What receives a query's result: the result table of a canned SELECT (one field per result
// column, a hidden count field per AVG column, origins, no index), the field list of a live
// SELECT, the cursor on the table a definition statement names; and the target columns and
// values of INSERT and UPDATE, resolved and checked.
#include <algorithm>
#include <cstring>

#include "engine/expr/binder.h"
#include "engine/expr/type_rules.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/table_definition.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/field_types.h"
#include "engine/storage/path_names.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

// Settles where a statement's output goes and what shape it has. For a stored result,
// CreateResultCursor must run before CreateResultTable: the first sets ResultDirectory and
// ResultCursor, the second lays out the field descriptors and creates and opens the table through
// them. A live SELECT makes no table; InstallLiveFields replaces the field list of the driving
// table's own cursor instead. For INSERT and UPDATE, ResolveUpdateFields binds the target columns
// and CheckUpdateValues pairs each value with the target at the same index, so the two lists must
// stay in step.
constexpr size_t MaxFieldName = 30;
constexpr size_t MaxOrigin = 100;

std::string Cut(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(0, n) : text;
}

// A server-side session identifies the origin by database name, another session by directory path.
// A table without a directory gives an empty string.
std::string OriginDatabaseOf(const TSourceTable& table) {
    const TDataDirectory* directory = table.Directory;
    if (directory == nullptr) return {};
    const bool serverSide = directory->Session != nullptr && directory->Session->ServerSide != 0;
    return Cut(serverSide ? directory->Name : directory->Path, MaxOrigin);
}

// A blank descriptor of the column's type: a string without its terminator, a BCD's scale,
// a bytes field's size.
TFieldDescriptor BlankField(uint8_t type, uint8_t subType, uint8_t size, uint8_t scale) {
    TFieldDescriptor field;
    field.FieldType = type;
    field.SubType = subType;
    // A String size arrives with its terminator counted, so 21 becomes 20. Zero stays zero,
    // because subtracting from it would wrap to 255.
    if (type == FieldType::String) field.Size = static_cast<uint8_t>(size > 0 ? size - 1 : 0);
    if (type == FieldType::Bytes || type == FieldType::VarBytes) field.Size = size;
    if (type == FieldType::Bcd) field.Scale = scale;
    field.SetPhysicalSizeAndScale();
    return field;
}

// Strips what a descriptor copied from a source table brings along. The result holds values the
// query has already produced, so the source's required flag, range, default and computation must
// not apply to them again.
void ClearFieldOptions(TFieldDescriptor& field) {
    field.Required = 0;
    field.CharCase = 0;
    field.MinValue.Assign("");
    field.MaxValue.Assign("");
    field.DefaultValue.Assign("");
    field.Computed = 0;
}

}  // namespace

// Looks through every query of the statement, not only this one, so a table read by another of its
// queries counts too.
bool TDataQuery::StatementReadsTable(const TDataDirectory* directory,
                                     const std::string& tableName) const {
    for (size_t i = 0; i < Statement->QueryCount(); ++i) {
        const TDataQuery& query = *Statement->QueryAt(i);
        for (const auto& table : query.SourceTables) {
            if (!SameText(table->TableName, tableName)) continue;
            // The same directory object is a match at once. Two different objects match when their
            // paths are equal, but then the table's in-memory flag must also equal this query's.
            if (table->Directory == directory ||
                (table->Directory != nullptr && directory != nullptr &&
                 table->Directory->Path == directory->Path && table->InMemory == InMemory))
                return true;
        }
    }
    return false;
}

// Picks the directory in order of precedence: an in-memory or unnamed result first, then a target
// with a path, then a bare name. It only prepares the cursor; the table itself is made later, by
// CreateResultTable for a SELECT.
void TDataQuery::CreateResultCursor(bool usePrivateDirectory) {
    TDataDirectory* own = Statement->GetDirectory();
    TDataSession* session = own->Session;
    const std::string target = NormalizePathDelimiters(TargetName);
    const bool serverSide = session->ServerSide != 0;
    std::string tableName;
    // InMemory is tested before the target's form, so a path in the target of an in-memory result
    // does not choose the directory; only its base name is used.
    if (target.empty() || InMemory != 0) {
        if (InMemory != 0) {
            std::string path;
            session->DoGetMemoryDirectory(path);
            ResultDirectory = session->OpenDataDirectory("Memory", path);
        } else {
            ResultDirectory = session->OpenDataDirectory("", session->GetPrivateDir());
        }
        tableName = target.empty() ? FileBaseName(ResultDirectory->GetTempTableName(InMemory != 0), ".DAT")
                                   : FileBaseName(target, ".DAT");
        // An unnamed in-memory result needs no rights check here, as it gets a generated temporary
        // name. A named one is checked on the server like any other target.
        if (InMemory != 0 && !target.empty() && serverSide) CheckDatabaseRights(*this, ResultDirectory);
    } else if (target.find_first_of(":/") != std::string::npos) {
        // With "sales/orders" the last slash is at index 5, so the database part is the first six
        // characters, "sales/", and FileBaseName takes the table name from the whole target.
        const std::string database = target.substr(0, target.find_last_of('/') + 1);
        if (serverSide) {
            std::string path;
            // On the server the part before the table is a database name that the session maps to
            // a path; in the other branch it is used as the path itself.
            const std::string name = TrimBackslashes(database);
            session->DoGetDatabaseDirectory(name, path);
            ResultDirectory = session->OpenDataDirectory(name, path);
            CheckDatabaseRights(*this, ResultDirectory);
        } else {
            ResultDirectory = session->OpenDataDirectory("", RemoveTrailingBackslashes(database));
        }
        tableName = FileBaseName(target, ".DAT");
    } else {
        const std::string path = usePrivateDirectory ? session->GetPrivateDir() : own->Path;
        ResultDirectory = session->OpenDataDirectory(serverSide ? own->Name : "", path);
        tableName = FileBaseName(target, ".DAT");
        // A table made, changed or dropped in the statement's own database (SELECT INTO a
        // bare name, every definition statement) needs its right there as much as one
        // elsewhere.
        if (serverSide) CheckDatabaseRights(*this, ResultDirectory);
    }
    // SELECT ... INTO a table the statement reads would replace its own source.
    if (StatementType == SqlStatementType::Select && !target.empty() &&
        StatementReadsTable(ResultDirectory, tableName))
        RaisePlan("The INTO table '" + TargetName + "' cannot be a table the statement reads");
    // The unique_ptr frees the cursor if SetTableName throws. Ownership passes to ResultCursor
    // only once the cursor is set up.
    auto cursor = std::make_unique<TDataCursor>(ResultDirectory);
    cursor->SetTableName(tableName);
    ResultCursor = cursor.release();
}

// Builds one descriptor per result column, appends the hidden fields that averages need, then
// creates the table and leaves ResultCursor open on it. ResultDirectory and ResultCursor must be
// set beforehand.
void TDataQuery::CreateResultTable() {
    std::vector<TFieldDescriptor> fields;
    std::vector<TResultField*> columns;
    for (const auto& column : ResultColumns) columns.push_back(column.get());
    // Sorts pointers, so ResultColumns keeps its own order. The fields must be in column-number
    // order because the hidden fields below take their numbers from the length of the list.
    std::stable_sort(columns.begin(), columns.end(), [](const TResultField* a, const TResultField* b) {
        return a->ColumnNumber < b->ColumnNumber;
    });
    for (TResultField* column : columns) {
        // An aggregate over a stored column is not plain: its result type can differ from the
        // column's, as when counting strings, so its descriptor is built from the Result values
        // instead of being copied.
        const bool plain = column->Calculated == 0 && column->AggregateKind == AggregateKind::None;
        const TFieldDescriptor* origin =
            plain && column->Source != nullptr ? column->Source->Cursor->FieldDescriptorAt(column->FieldNumber)
                                               : nullptr;
        TFieldDescriptor field = origin != nullptr
                                     ? *origin
                                     : BlankField(column->ResultType, column->ResultSubType,
                                                  column->ResultSize, column->ResultScale);
        // A UNION part may be wider than this column's own field.
        if (origin != nullptr && field.FieldType == FieldType::String &&
            column->ResultSize > field.Size + 1) {
            // For example, an origin field of Size 20 occupies 21 with its terminator. A
            // ResultSize of 31 exceeds that, so Size becomes 30 and the physical size has to be
            // set again.
            field.Size = static_cast<uint8_t>(column->ResultSize - 1);
            field.SetPhysicalSizeAndScale();
        }
        field.FieldNumber = static_cast<int16_t>(column->ColumnNumber);
        field.Name.Assign(Cut(column->Alias, MaxFieldName));
        ClearFieldOptions(field);
        field.Hidden = 0;
        // A copied autoincrement column becomes an ordinary integer, since the result holds values
        // taken from the source and not a sequence of its own.
        if (field.FieldType == FieldType::Integer && field.SubType == FieldSubType::AutoInc)
            field.SubType = 0;
        // This test is looser than the one for plain: an aggregate with a Source and Calculated at
        // 0 still records its origin, although its descriptor was not copied.
        if (column->Calculated == 0 && column->Source != nullptr) {
            field.QualifiedName.Assign(
                Cut(column->Source->TableName + "." + column->ColumnName, MaxOrigin));
            field.OriginDatabase.Assign(OriginDatabaseOf(*column->Source));
        } else {
            field.QualifiedName.Assign("");
            field.OriginDatabase.Assign("");
        }
        field.OriginFieldNumber = 0;
        fields.push_back(field);
    }
    // Starts from zero on each call, so that building the table again does not add to an earlier
    // count. Sum fields are not included in it.
    AvgCountColumns = 0;
    if (HasAvg != 0) {
        for (TResultField* column : columns) {
            if (column->AggregateKind != AggregateKind::Avg) continue;
            TFieldDescriptor count = BlankField(FieldType::Integer, 0, 4, 0);
            // Hidden fields are numbered after all visible ones. With three result columns, two of
            // them averages, the counts become fields 4 and 5, and the number is also part of the
            // field's name.
            const auto number = static_cast<uint16_t>(fields.size() + 1);
            count.FieldNumber = static_cast<int16_t>(number);
            count.Name.Assign("Sys__Avg__Count" + std::to_string(number));
            count.Hidden = 1;
            column->AvgCountColumn = number;
            ++AvgCountColumns;
            fields.push_back(count);
        }
        // A DATE or TIME average sums in 64 bits, beside its own 32-bit column.
        for (TResultField* column : columns) {
            // Zero means that the column has no separate sum, so it is set for every column before
            // the test. The sums follow all the counts: in a result with three columns and two
            // averages, one of them over a DATE, the sum is field 6.
            column->AvgSumColumn = 0;
            if (column->AggregateKind != AggregateKind::Avg ||
                (column->ResultType != FieldType::Date && column->ResultType != FieldType::Time))
                continue;
            TFieldDescriptor sum = BlankField(FieldType::LargeInt, 0, 8, 0);
            const auto number = static_cast<uint16_t>(fields.size() + 1);
            sum.FieldNumber = static_cast<int16_t>(number);
            sum.Name.Assign("Sys__Avg__Sum" + std::to_string(number));
            sum.Hidden = 1;
            column->AvgSumColumn = number;
            fields.push_back(sum);
        }
    }
    // The array has a descriptor for every index slot although the count given to CreateTable is
    // 0, so the table starts without an index.
    std::vector<TIndexDescriptor> indexes(IndexSlotCount);
    // With a UNION the flag keeps the value it had; only a query without one computes it here.
    if (HasUnion == 0) OrderMatchesGrouping = ComputeOrderMatchesGrouping() ? 1 : 0;
    ResultCursor->SetExclusive(true);
    ResultCursor->SetInMemory(InMemory != 0);
    // Only a result without a target name is temporary; a table named by INTO is to outlast the
    // query.
    ResultCursor->SetTemporary(TargetName.empty());
    ResultCursor->SetResultCursor(true);
    TTableInfo info;
    info.LanguageId = LanguageId;
    info.SortId = SortId;
    info.BlobBlockSize = BlobBlockSize;
    info.Description = Description;
    info.UserMajorVersion = UserMajorVersion;
    info.UserMinorVersion = UserMinorVersion;
    info.Encrypted = Encrypted != 0;
    info.Password = Password;
    ResultCursor->CreateTable(info, true, indexes.data(), 0, fields.data(),
                              static_cast<int>(fields.size()), TTextIndexParams{}, true);
    TDataSession* session = ResultDirectory->Session;
    // Opening an encrypted table needs its password in the session. It is added only when the
    // session lacks it, so that the removal afterwards cannot take away one that was there before.
    const bool addPassword = Encrypted != 0 && !session->HasPassword(Password);
    if (addPassword) session->AddPassword(Password);
    // The destructor runs when the function ends, also when Open throws, so a password added here
    // does not stay in the session. It holds a reference to the query's Password, not a copy.
    struct TPasswordRemoval {
        TDataSession* Session;
        const std::string& Password;
        bool Added;
        ~TPasswordRemoval() {
            if (Added) Session->RemovePassword(Password);
        }
    } removal{session, Password, addPassword};
    ResultCursor->Open();
}

// Gives the driving table's cursor the result's fields, followed by hidden ones for the stored
// fields the result leaves out. The new list, the position map and the renumbered expressions are
// all finished before the cursor is touched, because they are read from its old field list.
void TDataQuery::InstallLiveFields() {
    std::vector<TFieldDescriptor> fields;
    TDataCursor& cursor = *DrivingTable->Cursor;
    for (const auto& column : ResultColumns) {
        TFieldDescriptor field;
        if (column->Calculated == 0 && column->Source != nullptr) {
            // FieldNumber here is still a position in the table's original list. Once the new list
            // is installed the same number can mean another field, so the method must not be run
            // twice on the same cursor state.
            const TFieldDescriptor* origin = cursor.FieldDescriptorAt(column->FieldNumber);
            if (origin != nullptr) field = *origin;
            field.QualifiedName.Assign(
                Cut(column->Source->TableName + "." + column->ColumnName, MaxOrigin));
            // The origin number keeps the stored field's position, while FieldNumber becomes the
            // position in the result. The matching loop below depends on this pair.
            field.OriginFieldNumber = column->FieldNumber;
            field.OriginDatabase.Assign(OriginDatabaseOf(*column->Source));
        } else {
            field = BlankField(column->DataType, column->SubType, column->Size, column->Scale);
            field.Computed = 1;
            field.QualifiedName.Assign("");
            field.OriginFieldNumber = 0;
            field.OriginDatabase.Assign("");
        }
        field.FieldNumber = static_cast<int16_t>(column->ColumnNumber);
        field.Name.Assign(Cut(column->Alias, MaxFieldName));
        fields.push_back(field);
    }
    // Conditions and computed fields read the cursor's own field list, which is now the
    // result's: every stored field of the table that no plain result column shows comes
    // after the result columns, hidden, so that each keeps a position.
    std::vector<uint16_t> positions(DrivingTable->FieldPositions.size());
    // Take a table with ID, Name, City and SELECT City, ID. The result fields have origins 3 and
    // 1, so ID maps to 2 and City to 1; Name is not shown, is appended hidden as field 3, and
    // positions becomes {2, 3, 1}.
    for (size_t t = 0; t < positions.size(); ++t) {
        const uint16_t own = DrivingTable->FieldPositions[t];
        // The search stops at the first match, so a column selected twice maps to its first
        // appearance.
        for (size_t i = 0; i < fields.size() && positions[t] == 0; ++i)
            if (fields[i].Computed == 0 && fields[i].OriginFieldNumber == own)
                positions[t] = static_cast<uint16_t>(i + 1);
        if (positions[t] != 0) continue;
        TFieldDescriptor hidden = *cursor.FieldDescriptorAt(own);
        hidden.FieldNumber = static_cast<int16_t>(fields.size() + 1);
        hidden.Name.Assign(Cut("Sys__Field__" + std::to_string(own), MaxFieldName));
        hidden.OriginFieldNumber = own;
        hidden.Hidden = 1;
        fields.push_back(hidden);
        positions[t] = static_cast<uint16_t>(fields.size());
    }
    std::vector<TTokenTreePtr> expressions(ResultColumns.size());
    for (size_t i = 0; i < ResultColumns.size(); ++i) {
        const TResultField& column = *ResultColumns[i];
        if (column.Calculated == 0 || column.Expression == nullptr) continue;
        // Works on a copy, so the query's own expression keeps the table's original field numbers.
        expressions[i].reset(CopyTokenTree(column.Expression.get()));
        RenumberLiveColumns(expressions[i].get(), positions);
    }
    cursor.InstallFieldDescriptors(static_cast<int>(fields.size()), fields.data());
    // From here on, the source table's name lookup returns positions in the new list. FieldNames
    // stays in table order and still pairs with this list index by index.
    DrivingTable->FieldPositions = positions;
    // Expressions are attached after the install, since they belong to the new fields. Result
    // columns come first in the list, so column i is field i + 1.
    for (size_t i = 0; i < expressions.size(); ++i)
        if (expressions[i] != nullptr)
            cursor.SetFieldExpression(static_cast<int>(i + 1), std::move(expressions[i]));
}

// Walks the whole tree and uses each column's FieldNo as a 1-based index into positions: with {2,
// 3, 1}, field 3 becomes 1. A tree may pass through here only once, as a second pass would map
// numbers already mapped.
void TDataQuery::RenumberLiveColumns(TExpToken* node, const std::vector<uint16_t>& positions) {
    if (node == nullptr) return;
    if (node->Kind == ExpNodeKind::Column && node->FieldNo != 0 &&
        node->FieldNo <= positions.size()) {
        node->FieldNo = positions[node->FieldNo - 1];
        node->Source = nullptr;
    }
    RenumberLiveColumns(node->Left, positions);
    RenumberLiveColumns(node->Right, positions);
    for (TExpToken* argument : node->Arguments) RenumberLiveColumns(argument, positions);
}

// Binds each target column to its table and field, expanding a star in place. UpdateValues must be
// filled before the call, because the counts are compared at the end, after the expansion.
void TDataQuery::ResolveUpdateFields(bool starAllowed) {
    size_t i = 0;
    while (i < UpdateFields.size()) {
        TUpdateField& field = *UpdateFields[i];
        // RaisePlan does not return: the code after each call goes on to use the table pointer
        // that was just tested.
        const auto invalid = [&] {
            RaisePlan("Invalid column name '" + field.ColumnName + "' or table correlation name '" +
                      field.CorrelationName + "' specified in table columns");
        };
        if (field.ColumnName == "*") {
            if (!starAllowed) invalid();
            // The lookup has to come before the erase, which destroys the element that field
            // refers to.
            TSourceTable* table = FindSourceTable(field.CorrelationName);
            if (table == nullptr) invalid();
            UpdateFields.erase(UpdateFields.begin() + static_cast<std::ptrdiff_t>(i));
            const size_t before = UpdateFields.size();
            ExpandUpdateFields(*table, i);
            // Skips the fields just inserted, which are already resolved. With a star at index 1
            // of two entries and three visible fields, the size goes from 1 to 4 and i moves to 4.
            // A table with no visible fields leaves i where it is.
            i += UpdateFields.size() - before;
            continue;
        }
        uint16_t number = 0;
        TSourceTable* table = FindSourceColumn(field.CorrelationName, field.ColumnName, number);
        if (table == nullptr || number == 0) invalid();
        const TFieldDescriptor& descriptor = *table->Cursor->FieldDescriptorAt(number);
        field.Source = table;
        // The names as written are replaced by the table's own, so later messages and lookups use
        // the stored spelling.
        field.CorrelationName = table->CorrelationName;
        field.ColumnName = descriptor.Name.Str();
        field.FieldNumber = number;
        field.DataType = descriptor.FieldType;
        field.SubType = descriptor.SubType;
        field.Size = descriptor.PhysicalSize;
        field.Scale = descriptor.PhysicalScale;
        ++i;
    }
    if (UpdateFields.size() != UpdateValues.size())
        RaisePlan("The number of values must match the number of table columns");
    HasBlobColumns = 0;
    for (const auto& field : UpdateFields)
        if (field->DataType == FieldType::Blob) HasBlobColumns = 1;
}

// Inserts one fully resolved target per visible field, starting at the given index. Hidden fields
// are left out, so they need no value in the statement.
void TDataQuery::ExpandUpdateFields(TSourceTable& table, size_t at) {
    const uint16_t count = table.Cursor->GetCursorFieldCount();
    for (uint16_t number = 1; number <= count; ++number) {
        const TFieldDescriptor* descriptor = table.Cursor->FieldDescriptorAt(number);
        if (descriptor == nullptr || descriptor->Hidden != 0) continue;
        auto field = std::make_unique<TUpdateField>(this);
        field->Source = &table;
        field->CorrelationName = table.CorrelationName;
        field->ColumnName = descriptor->Name.Str();
        field->ExpressionText = field->ColumnName;
        field->FieldNumber = number;
        field->DataType = descriptor->FieldType;
        field->SubType = descriptor->SubType;
        field->Size = descriptor->PhysicalSize;
        field->Scale = descriptor->PhysicalScale;
        // The index advances with each insertion, which keeps the fields in table order and ahead
        // of any targets that followed the star.
        UpdateFields.insert(UpdateFields.begin() + static_cast<std::ptrdiff_t>(at++), std::move(field));
    }
}

// Binds each value expression, then checks constants against their target columns. UPDATE values
// may name source columns and are bound with a resolver; INSERT values are bound without one.
// Values of an INSERT from a SELECT are skipped, as they come from the already planned source
// query.
void TDataQuery::CheckUpdateValues() {
    const bool update = StatementType == SqlStatementType::Update;
    const std::string database = Statement->GetDirectory()->GetDirectoryName();
    for (size_t i = 0; i < UpdateValues.size() && i < UpdateFields.size(); ++i) {
        TUpdateValue& value = *UpdateValues[i];
        const TUpdateField& target = *UpdateFields[i];
        TExpToken* tree = value.Expression.get();
        if (tree == nullptr) continue;
        if (update)
            BindExpression(QUARNE_SQLPARSE, database, {}, true, false, &ResolveSourceColumn, this,
                           nullptr, tree, "update values");
        else if (InsertSelect == 0)
            BindExpression(QUARNE_SQLPARSE, database, {}, false, false, nullptr, this, nullptr,
                           tree, "insert values");
        else
            continue;
        // Only constants of another type are examined further; the result type of a larger
        // expression is not compared here.
        if (tree->Kind != ExpNodeKind::Constant || tree->DataType == target.DataType) continue;
        const bool dateTarget = target.DataType == FieldType::Date ||
                                target.DataType == FieldType::Time ||
                                target.DataType == FieldType::TimeStamp;
        if (dateTarget && tree->DataType == FieldType::String && tree->IsNull == 0) {
            // The conversion writes its result over the literal's text in the same buffer, so room
            // for a stored value is reserved first.
            tree->ReserveValue(TExpToken::DefaultValueSize);
            if (!LiteralToStoredDateTime(tree->Value, target.DataType))
                RaisePlan("Date, time, or timestamp expression expected, instead found '" +
                          value.ExpressionText + "' in update values");
            // Type, size and scale change only after the conversion has succeeded, so that they
            // describe what the buffer now holds. The literal is thus converted once, not for
            // every row.
            tree->DataType = target.DataType;
            tree->SetSize(target.Size);
            tree->Scale = target.Scale;
            continue;
        }
        if (!OperandTypesCompatible(ExpOpCode::Equal, target.DataType, target.SubType,
                                    tree->SubType, tree->DataType))
            RaisePlan("Type mismatch between column '" + target.ColumnName + "' and constant '" +
                      value.ExpressionText + "' in update values");
    }
}

// Makes one value per column of the source query, replacing earlier values. A live source has no
// result table, so its expressions are copied and read the source rows directly; otherwise each
// value is a column node that reads the stored result by its column number.
void TDataQuery::BuildInsertSelectValues() {
    UpdateValues.clear();
    const TDataQuery& source = *SourceQuery;
    for (const auto& column : source.ResultColumns) {
        auto value = std::make_unique<TUpdateValue>(this);
        value->ExpressionText = column->ExpressionText;
        if (source.LiveResult != 0) {
            value->Expression.reset(CopyTokenTree(column->Expression.get()));
        } else {
            TExpToken* node = NewToken();
            node->Kind = ExpNodeKind::Column;
            node->ColumnName = column->Alias;
            node->Text = column->Alias;
            node->FieldNo = column->ColumnNumber;
            node->CorrelationName = column->CorrelationName;
            node->DataType = column->DataType;
            node->SubType = column->SubType;
            node->SetSize(std::max<int32_t>(column->Size, 1));
            node->Scale = column->Scale;
            value->Expression.reset(node);
        }
        UpdateValues.push_back(std::move(value));
    }
}

}  // namespace quarne
