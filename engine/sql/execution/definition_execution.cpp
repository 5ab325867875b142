// The definitions: CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP TABLE and DROP INDEX turn
// the parse tree into field and index descriptors and call the cursor's create,
// add-index, restructure and delete operations on the query's result cursor, a cursor on
// the target name that planning made without opening it.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/table_definition.h"
#include "engine/sql/execution/execution_support.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

// These limits cut what the statement wrote and raise nothing: a 35-character column name is
// stored as its first 30 characters. Index names and a column's new name take the same 30;
// descriptions, defaults, minimums and maximums take 50.
constexpr size_t MaxNameLength = 30;
constexpr size_t MaxTextLength = 50;

using TIndexSlots = std::array<TIndexDescriptor, IndexSlotCount>;

// A text shorter than length comes back whole, since substr stops at the end of the string, so
// callers need no length test first.
std::string Cut(const std::string& text, size_t length) { return text.substr(0, length); }

// The definition values of a column as CREATE TABLE and ALTER TABLE ... ADD write them.
TFieldDescriptor NewFieldDescriptor(const TCreateField& field, int16_t fieldNumber) {
    TFieldDescriptor d;
    d.FieldNumber = fieldNumber;
    d.Name.Assign(Cut(field.Name, MaxNameLength));
    d.Description.Assign(Cut(field.Description, MaxTextLength));
    d.FieldType = field.DataType;
    d.SubType = field.SubType;
    // Only these three types take their length from the clause; for the others the descriptor
    // keeps its initial Size, just as Scale below is taken over for BCD alone.
    if (field.DataType == FieldType::String || field.DataType == FieldType::Bytes ||
        field.DataType == FieldType::VarBytes)
        d.Size = field.Size;
    if (field.DataType == FieldType::Bcd) d.Scale = field.Scale;
    d.Computed = 0;
    d.CharCase = field.CharCase;
    d.Required = field.Required;
    d.DefaultValue.Assign(Cut(field.Default, MaxTextLength));
    d.MinValue.Assign(Cut(field.Minimum, MaxTextLength));
    d.MaxValue.Assign(Cut(field.Maximum, MaxTextLength));
    return d;
}

// The field number of the descriptor named column, ignoring case; 0 for none.
int16_t FieldNumberOf(const std::vector<TFieldDescriptor>& fields, const std::string& column) {
    // Returns the descriptor's FieldNumber, not its place in the list. The two differ once ALTER
    // TABLE has inserted, moved or dropped columns. 0 can mean "none" because the numbers given
    // out here start at 1.
    for (const TFieldDescriptor& field : fields)
        if (SameFieldName(field.Name.View(), column)) return field.FieldNumber;
    return 0;
}

// An index's descriptor from its clause; its columns are looked up among fields.
TIndexDescriptor NewIndexDescriptor(const TDataQuery& query, TCreateIndex& index,
                                    const std::vector<TFieldDescriptor>& fields) {
    // SetColumns has to run before Columns is read below, which is why the clause is taken by
    // non-const reference.
    index.SetColumns();
    TIndexDescriptor d;
    d.Name = Cut(index.Name, MaxNameLength);
    d.Unique = index.Unique;
    d.Descending = index.Descending;
    // The clause has one direction for the whole index, so it is repeated for every key field
    // beside the index-wide flag.
    d.FieldDescending.fill(index.Descending);
    d.CaseInsensitive = index.NoCase;
    d.KeyCompression = index.Compression;
    // The count is capped before the loop, so at most MaxIndexFields names are looked up and
    // stored.
    d.FieldCount = static_cast<uint8_t>(std::min<int>(index.Columns.Count(), MaxIndexFields));
    for (int i = 0; i < d.FieldCount; ++i) {
        const std::string column = index.Columns.Strings(i);
        const int16_t number = FieldNumberOf(fields, column);
        if (number == 0)
            RaiseSqlError(query, "Invalid field name '" + column + "'" + " specified for index " +
                                     "'" + index.Name + "'");
        // The index refers to a column by its field number, so a later move or rename of the
        // column leaves the reference intact.
        d.FieldNumbers[static_cast<size_t>(i)] = static_cast<uint16_t>(number);
    }
    return d;
}

// Slot 32 without words: the full-text index of a table that indexes no field.
TIndexDescriptor EmptyTextIndexDescriptor() {
    TIndexDescriptor d;
    d.Name = "Sys Text";
    d.KeyCompression = IndexCompression::Full;
    return d;
}

// Slot 32 of a TEXT INDEX clause.
TIndexDescriptor NewTextIndexDescriptor(const TDataQuery& query, TCreateIndex& index,
                                        const std::vector<TFieldDescriptor>& fields) {
    index.SetColumns();
    // Starts from the descriptor without words, so the name and the compression of slot 32 are the
    // same with and without a TEXT INDEX clause; only the fields are added.
    TIndexDescriptor d = EmptyTextIndexDescriptor();
    d.FieldCount = static_cast<uint8_t>(std::min<int>(index.Columns.Count(), MaxIndexFields));
    for (int i = 0; i < d.FieldCount; ++i) {
        const std::string column = index.Columns.Strings(i);
        const int16_t number = FieldNumberOf(fields, column);
        if (number == 0)
            RaiseSqlError(query,
                          "Invalid field name '" + column + "'" + " specified for text index");
        d.FieldNumbers[static_cast<size_t>(i)] = static_cast<uint16_t>(number);
    }
    return d;
}

TTextIndexParams TextIndexParams(const TDataQuery& query) {
    TTextIndexParams params;
    // HasStopWords keeps "no list written" apart from "a list written with no words in it"; both
    // leave StopWords empty.
    params.HasStopWords = query.StopWordsGiven != 0;
    if (params.HasStopWords)
        for (int i = 0; i < query.StopWords.Count(); ++i)
            params.StopWords.push_back(query.StopWords.Strings(i));
    params.SpaceChars = query.SpaceChars;
    params.IncludeChars = query.IncludeChars;
    return params;
}

TTableInfo TableInfo(const TDataQuery& query) {
    // Reads the query's members alone. CREATE TABLE uses them as the statement set them;
    // ExecAlterTable first fills those whose clause was not written from the existing table, so
    // that this function can serve both.
    TTableInfo info;
    info.LanguageId = query.LanguageId;
    info.SortId = query.SortId;
    info.BlobBlockSize = query.BlobBlockSize;
    info.Description = query.Description;
    info.Encrypted = query.Encrypted != 0;
    info.Password = query.Password;
    info.UserMajorVersion = query.UserMajorVersion;
    info.UserMinorVersion = query.UserMinorVersion;
    return info;
}

// The options of a definition's cursor: exclusive, in memory as written, a table of its
// own (neither temporary nor a result).
void SetDefinitionOptions(const TDataQuery& query, TDataCursor& cursor) {
    cursor.SetExclusive(true);
    cursor.SetInMemory(query.InMemory != 0);
    cursor.SetTemporary(false);
    cursor.SetResultCursor(false);
}

// A record or value a restructure or a unique index build cannot carry over goes to the
// statement's data-lost handler; without one the operation fails and changes nothing. A
// handler that stops cancels the operation, which leaves the table as it was: the statement
// then fails too (Check), rather than report a change that did not happen.
class TDataLostWatch {
public:
    // The cursor is given a pointer to this object, so the watch must outlive the operation it
    // guards. Any earlier handler is cleared first; when the statement has none, the cursor is
    // left with none.
    TDataLostWatch(TDataQuery& query, TDataCursor& cursor) : Query(query), Cursor(cursor) {
        Cursor.OnDataLost.Clear();
        if (query.Statement->HasDataLostHandler()) {
            Cursor.OnDataLost.Code = &Forward;
            Cursor.OnDataLost.Data = this;
        }
    }
    // The cursor outlives the watch, and without this it would keep a pointer to a destroyed
    // object.
    ~TDataLostWatch() { Cursor.OnDataLost.Clear(); }
    // A copy would not be the object the cursor points to, and its destructor would take the
    // handler away from the original.
    TDataLostWatch(const TDataLostWatch&) = delete;
    TDataLostWatch& operator=(const TDataLostWatch&) = delete;

    void Check() const {
        // To be called after the guarded operation has returned. If the operation itself raises,
        // that error goes on and this is not reached.
        if (Stopped)
            RaiseSqlError(Query, "The change of table " + Cursor.GetTableName() +
                                     " was cancelled: it would lose records or values (" +
                                     Context + ")");
    }

private:
    static void Forward(TDataCursor&, void* data, uint8_t cause, const std::string& context,
                        uint8_t& continueOn, uint8_t& stopAsking) {
        auto& watch = *static_cast<TDataLostWatch*>(data);
        // A handler call that reports false counts as a refusal, whatever it left in continueOn.
        if (!watch.Query.Statement->CallDataLostHandler(cause, context, continueOn, stopAsking))
            continueOn = 0;
        // Only the first refusal is noted, so the message names the record or value that stopped
        // the operation and not a later one.
        if (continueOn == 0 && !watch.Stopped) {
            watch.Stopped = true;
            watch.Context = context;
        }
    }

    TDataQuery& Query;
    TDataCursor& Cursor;
    bool Stopped = false;
    std::string Context;
};

// Runs body on the opened cursor and closes it again, whatever happens.
template <typename TBody>
void WithOpenCursor(TDataCursor& cursor, TBody body) {
    // Open stands outside the guard: if it raises, there is nothing to close. After that, one of
    // the two Close calls runs, the first when body fails and the second when it succeeds.
    cursor.Open();
    UndoOnFailure([&] { body(); }, [&] { cursor.Close(false); });
    cursor.Close(false);
}

std::vector<TFieldDescriptor> TableFields(const TDataCursor& cursor) {
    // Returns copies, so the list can be changed and is still usable after the cursor is closed,
    // as ExecAlterTable needs. The cursor counts its fields from 1.
    std::vector<TFieldDescriptor> fields;
    for (int i = 1; i <= cursor.GetFieldCount(); ++i)
        fields.push_back(cursor.GetTableFieldDescriptorAt(i));
    return fields;
}

// The existing column named name (ignoring case), else "Column ... not found".
size_t FindColumn(const TDataQuery& query, const std::vector<TFieldDescriptor>& fields,
                  const std::string& name) {
    // Returns the index in the list, from 0, for erasing and moving, unlike FieldNumberOf. The
    // list already holds the effect of earlier clauses: after a rename, a later clause finds the
    // column under its new name only.
    for (size_t i = 0; i < fields.size(); ++i)
        if (SameFieldName(fields[i].Name.View(), name)) return i;
    RaiseSqlError(query, "Column " + name + " not found");
}

// The position AT n gives (1-based) in a list of count fields, checked before anything
// moves: at most one past the end.
size_t CheckedPosition(const TDataQuery& query, const TCreateField& field, size_t count) {
    // With 4 columns, AT 5 passes and means the end, and AT 6 raises. 0 passes too and stands for
    // a clause without AT.
    if (field.Position > count + 1)
        RaiseSqlError(query, "AT value " + std::to_string(field.Position) + " for column " +
                                 field.Name + " is beyond the " + std::to_string(count) +
                                 " columns of the table plus one");
    return field.Position;
}

// ALTER TABLE's column changes applied to the table's fields in order.
void ApplyColumnChanges(TDataQuery& query, std::vector<TFieldDescriptor>& fields) {
    // Taken before any clause is applied, so a number freed by a DROP is not given out again. With
    // fields 1, 2 and 5, dropping 5 and adding a column gives the new one 6; with 5, an index
    // still naming the dropped column would point at the new one.
    int16_t highest = 0;
    for (const TFieldDescriptor& field : fields) highest = std::max(highest, field.FieldNumber);
    // Clauses work on the list one after the other, so each position and the column limit count
    // the columns as earlier clauses left them. Only this list changes: an error halfway leaves
    // the table itself untouched.
    for (const auto& change : query.CreateFields) {
        TCreateField& field = *change;
        if (field.Add != 0) {
            if (fields.size() >= static_cast<size_t>(SqlLimit::MaxColumns))
                RaiseSqlError(query, "Maximum number of columns (" +
                                         std::to_string(SqlLimit::MaxColumns) +
                                         ") in ALTER TABLE statement exceeded");
            const size_t at = CheckedPosition(query, field, fields.size());
            field.SetFromToken(0);
            const TFieldDescriptor added = NewFieldDescriptor(field, ++highest);
            // Without AT the column goes last; AT 1 inserts before the first column.
            if (at == 0)
                fields.push_back(added);
            else
                fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at - 1), added);
        } else if (field.Redefine != 0) {
            field.SetFromToken(0);
            size_t index = FindColumn(query, fields, field.Name);
            if (field.Position != 0) {
                // The position is checked against the list with the column still in it, but
                // applied after the column is taken out. With 4 columns, AT 5 gives index 4, while
                // only 3 columns remain, so min brings it down to 3, the end. AT 2 gives index 1,
                // the second place.
                const size_t at = CheckedPosition(query, field, fields.size());
                TFieldDescriptor moved = fields[index];
                fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(index));
                index = std::min(at - 1, fields.size());
                fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(index), moved);
            }
            // The reference is taken only now, because the erase and insert above would invalidate
            // an earlier one.
            TFieldDescriptor& d = fields[index];
            // A clause without a type leaves type, size and scale as they are; with one, all four
            // values are replaced together.
            if (field.DataType != 0) {
                d.FieldType = field.DataType;
                d.SubType = field.SubType;
                d.Size = field.Size;
                d.Scale = field.Scale;
            }
            if (!field.NewName.empty()) d.Name.Assign(Cut(field.NewName, MaxNameLength));
            // The Given flags tell an attribute that was not written, which keeps its old value,
            // from one written as empty or zero, which replaces it.
            if (field.DescriptionGiven != 0)
                d.Description.Assign(Cut(field.Description, MaxTextLength));
            if (field.CharCaseGiven != 0) d.CharCase = field.CharCase;
            if (field.RequiredGiven != 0) d.Required = field.Required;
            if (field.DefaultGiven != 0) d.DefaultValue.Assign(Cut(field.Default, MaxTextLength));
            if (field.MinimumGiven != 0) d.MinValue.Assign(Cut(field.Minimum, MaxTextLength));
            if (field.MaximumGiven != 0) d.MaxValue.Assign(Cut(field.Maximum, MaxTextLength));
            d.Computed = 0;
        } else if (field.Drop != 0) {
            fields.erase(fields.begin() +
                         static_cast<std::ptrdiff_t>(FindColumn(query, fields, field.Name)));
        }
    }
}

}  // namespace

void TDataQuery::ExecCreateTable() {
    TDataCursor& cursor = *ResultCursor;
    std::vector<TFieldDescriptor> fields;
    for (const auto& field : CreateFields) {
        // Nothing is added between the two lines, so both see the same number: the first column is
        // 1.
        field->SetFromToken(static_cast<uint16_t>(fields.size() + 1));
        fields.push_back(NewFieldDescriptor(*field, static_cast<int16_t>(fields.size() + 1)));
    }
    // The first index clause fills slot 0, the primary key's, and the others follow. Their columns
    // are looked up before IF NOT EXISTS is tested, so an unknown column fails the statement even
    // when the table exists.
    TIndexSlots slots{};
    for (size_t i = 0; i < CreateIndexes.size() && i < FullTextIndexSlot; ++i)
        slots[i] = NewIndexDescriptor(*this, *CreateIndexes[i], fields);
    slots[FullTextIndexSlot] = TextIndex != nullptr ? NewTextIndexDescriptor(*this, *TextIndex, fields)
                                                    : EmptyTextIndexDescriptor();
    SetDefinitionOptions(*this, cursor);
    if (IfNotExists != 0 && cursor.GetDirectory()->TableExists(cursor.GetTableName(), InMemory != 0))
        return;
    // Slot 0 is not counted: three index clauses give 2 secondary indexes, in slots 1 and 2. With
    // no clause the table is created without a primary key.
    const int secondary = CreateIndexes.empty() ? 0 : static_cast<int>(CreateIndexes.size()) - 1;
    cursor.CreateTable(TableInfo(*this), CreateIndexes.empty(), slots.data(), secondary,
                       fields.data(), static_cast<int>(fields.size()), TextIndexParams(*this),
                       false);
    if (LastAutoIncGiven == 0) return;
    // The create starts the numbering at 0; LAST AUTOINC goes into the new table's header.
    cursor.SetPasswordCallback(&TDataQuery::SqlPasswordCallback, this);
    // Takes the password callback off the cursor again; it is needed on both ways out, on failure
    // through UndoOnFailure and after success below.
    const auto release = [&] { cursor.SetPasswordCallback(nullptr, nullptr); };
    UndoOnFailure(
        [&] {
            WithOpenCursor(cursor, [&] {
                // SetTableInfo takes all the header values at once, so the others are read back
                // from the cursor and passed unchanged.
                cursor.SetTableInfo(cursor.GetTablePassword(), cursor.GetDescription(),
                                    LastAutoInc, cursor.GetUserMajorVersion(),
                                    cursor.GetUserMinorVersion());
            });
        },
        release);
    release();
}

void TDataQuery::ExecCreateIndex() {
    TDataCursor& cursor = *ResultCursor;
    SetDefinitionOptions(*this, cursor);
    if (CreateIndexes.empty()) RaiseSqlError(*this, "CREATE INDEX without an index");
    const TDataLostWatch watch(*this, cursor);
    WithOpenCursor(cursor, [&] {
        // The columns are looked up in the table as it stands, so the cursor must be open first.
        const TIndexDescriptor index =
            NewIndexDescriptor(*this, *CreateIndexes.front(), TableFields(cursor));
        // Leaves only the lambda: WithOpenCursor still closes the cursor, and Check finds nothing
        // stopped.
        if (IfNotExists != 0 && cursor.IndexExists(index.Name)) return;
        cursor.AddIndex(index);
    });
    watch.Check();
}

void TDataQuery::ExecAlterTable() {
    TDataCursor& cursor = *ResultCursor;
    SetDefinitionOptions(*this, cursor);
    cursor.SetPasswordCallback(&TDataQuery::SqlPasswordCallback, this);
    // Filled while the cursor is open and used by the restructure after it is closed, so these are
    // declared outside the lambda.
    std::vector<TFieldDescriptor> fields;
    TIndexSlots slots{};
    int secondary = 0;
    bool noPrimary = false;
    WithOpenCursor(cursor, [&] {
        // What the statement did not give is read from the table into the query's own members,
        // where TableInfo picks it up. Without this, altering one column would also reset the
        // password, language or description.
        if (EncryptionGiven == 0) {
            Encrypted = cursor.IsEncrypted() ? 1 : 0;
            Password = cursor.GetTablePassword();
        }
        if (LanguageGiven == 0) LanguageId = cursor.GetLanguageId();
        if (SortGiven == 0) SortId = cursor.GetSortId();
        if (BlobBlockSizeGiven == 0) BlobBlockSize = static_cast<uint16_t>(cursor.GetBlobBlockSize());
        if (DescriptionGiven == 0) Description = cursor.GetDescription();
        if (UserMajorVersionGiven == 0) UserMajorVersion = cursor.GetUserMajorVersion();
        if (UserMinorVersionGiven == 0) UserMinorVersion = cursor.GetUserMinorVersion();
        fields = TableFields(cursor);
        ApplyColumnChanges(*this, fields);
        noPrimary = cursor.HasNoPrimaryIndex();
        // The count leaves out the primary slot, so the loop runs up to and including secondary.
        // The full-text slot lies outside that range and is copied on its own.
        secondary = cursor.GetIndexCount();
        for (int slot = 0; slot <= secondary; ++slot)
            slots[static_cast<size_t>(slot)] = cursor.GetIndexDescriptor(static_cast<uint8_t>(slot));
        slots[FullTextIndexSlot] = cursor.GetIndexDescriptor(FullTextIndexSlot);
        bool primaryDropped = false;
        for (const auto& index : CreateIndexes) {
            if (index->Drop != 0) {
                // Clears the slot but goes on with the loop, so a later clause of the same
                // statement can put a new primary key there.
                slots[PrimaryIndexSlot] = TIndexDescriptor{};
                noPrimary = true;
                primaryDropped = true;
                continue;
            }
            // ADD is refused while the table has a primary key, unless an earlier clause of this
            // statement dropped it. The order matters: DROP then ADD passes, ADD then DROP raises.
            if (index->Add != 0 && !cursor.HasNoPrimaryIndex() && !primaryDropped)
                RaiseSqlError(*this, "Cannot REDEFINE the primary key using the ADD keyword");
            // Looked up in the changed list, so the key can use a column that this statement adds,
            // and must use the new name of one it renames.
            slots[PrimaryIndexSlot] = NewIndexDescriptor(*this, *index, fields);
            noPrimary = false;
        }
        if (TextIndex != nullptr)
            slots[FullTextIndexSlot] = NewTextIndexDescriptor(*this, *TextIndex, fields);
    });
    SetDefinitionOptions(*this, cursor);
    // Set up only for the restructure; the reading pass above changes nothing in the table.
    const TDataLostWatch watch(*this, cursor);
    const auto release = [&] { cursor.SetPasswordCallback(nullptr, nullptr); };
    UndoOnFailure(
        [&] {
            cursor.RestructureTable(TableInfo(*this), noPrimary, slots.data(), secondary,
                                    fields.data(), static_cast<int>(fields.size()),
                                    TextIndexParams(*this), LastAutoInc, NoBackup != 0);
        },
        release);
    release();
    // Comes after release, so the password callback is gone even when Check raises.
    watch.Check();
}

void TDataQuery::ExecDropTable() {
    TDataCursor& cursor = *ResultCursor;
    SetDefinitionOptions(*this, cursor);
    // IF EXISTS makes a missing table a success with nothing done; without it the delete is tried
    // regardless.
    if (IfExists != 0 && !cursor.GetDirectory()->TableExists(cursor.GetTableName(), InMemory != 0))
        return;
    cursor.DeleteTable();
}

void TDataQuery::ExecDropIndex() {
    TDataCursor& cursor = *ResultCursor;
    SetDefinitionOptions(*this, cursor);
    WithOpenCursor(cursor, [&] {
        // PRIMARY, in any case, stands for the primary key and is not looked up as an index name,
        // so its IF EXISTS test asks HasNoPrimaryIndex instead of IndexExists.
        if (!SameFieldName(IndexName, "PRIMARY")) {
            if (IfExists == 0 || cursor.IndexExists(IndexName)) cursor.DeleteIndex(IndexName, true);
        } else if (IfExists == 0 || !cursor.HasNoPrimaryIndex()) {
            cursor.DeleteIndex("", true);
        }
    });
}

}  // namespace quarne
