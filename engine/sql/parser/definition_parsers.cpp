// CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP TABLE and DROP INDEX, with the table
// options, the primary key and the index parts they share.
#include <climits>

#include "engine/expr/expression_parser.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/parser/parse_text.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

// The words that begin a primary key.
constexpr const char* PrimaryKeyWords[] = {"CONSTRAINT", "PRIMARY", "UNIQUE",     "ASC",
                                           "ASCENDING",  "DESC",    "DESCENDING", "NOCASE"};

// What a REDEFINE's second name cannot be: the start of the column's options, and the start
// of the table's, which would otherwise rename the column after an option ("REDEFINE x
// NOBACKUP").
constexpr const char* RedefineStopWords[] = {
    "AT",       "DESCRIPTION", "NOT",  "DEFAULT",  "MIN",       "MINIMUM", "MAX",  "MAXIMUM",
    "CHARCASE", "TEXT",        "BLOB", "LANGUAGE", "ENCRYPTED", "USER",    "LAST", "NOBACKUP"};

// The name an index-name fragment gives: a column's name, or a string's text.
std::string NodeName(const TExpToken& node) {
    return sql_text::IsStringConstant(node) ? sql_text::ConstantText(node) : node.ColumnName;
}

}  // namespace

// The clause is optional: without IF no token is taken and the flag keeps its value. Once IF is
// read, NOT and EXISTS must both follow. CREATE TABLE calls this before the table name, CREATE
// INDEX after the INDEX keyword and before the index name.
void TDataQuery::ParseIfNotExists() {
    if (!AcceptKeyword("IF")) return;
    ExpectKeyword("NOT", "NOT keyword expected after IF keyword, instead found '");
    ExpectKeyword("EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
    IfNotExists = 1;
}

void TDataQuery::ParseIfExists() {
    if (!AcceptKeyword("IF")) return;
    ExpectKeyword("EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
    IfExists = 1;
}

// Everything after the table name sits inside one pair of parentheses in a fixed order: columns,
// then at most one primary key, then the table options. The closing parenthesis is expected only
// after the options, so anything the three steps leave unread raises an error there.
void TDataQuery::ParseCreateTable() {
    ParseIfNotExists();
    const char* const message = "Table name expected after CREATE TABLE keywords, instead found '";
    TargetName = TakeTableReference(InMemory, message, message);
    ExpectSymbol('(', "Left parentheses expected before list of table columns, instead found '");
    ParseColumnDefinitions();
    if (IsAnyKeyword(PrimaryKeyWords)) {
        // The constraint's name is stepped over and not kept. CONSTRAINT has to be taken here
        // because ParsePrimaryKey starts at the modifiers.
        if (AcceptKeyword("CONSTRAINT")) Next();  // the constraint's name
        CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
        ParsePrimaryKey(*CreateIndexes.back());
    }
    ParseCreateTableOptions(false);
    ExpectSymbol(')', "Right parentheses expected after CREATE TABLE statement, instead found '");
    ExpectStatementEnd();
}

// Reads columns until a closing parenthesis or a word that opens the primary key or a table
// option. The test also runs after each comma, so in "(a INTEGER, PRIMARY KEY (a))" the comma is
// consumed, PRIMARY ends the loop and the caller finds it as the next token. An empty list ends at
// once with no columns.
void TDataQuery::ParseColumnDefinitions() {
    while (!IsSymbol(')') && !IsAnyKeyword({"CONSTRAINT", "PRIMARY", "UNIQUE", "ASC", "ASCENDING",
                                            "DESC", "DESCENDING", "NOCASE", "TEXT", "DESCRIPTION",
                                            "BLOB", "LANGUAGE", "ENCRYPTED", "USER"})) {
        // Tested before the push, with the number of columns already held, so the list does not
        // grow first and get checked afterwards.
        CheckCount(CreateFields.size(), SqlLimit::MaxColumns, "CREATE TABLE statement");
        CreateFields.push_back(std::make_unique<TCreateField>(this));
        TCreateField& field = *CreateFields.back();
        ParseColumnDefinition(field, false);
        // The size is read after the push, so the first column gets 1 and the second 2. ALTER
        // TABLE passes 0 here instead.
        field.SetFromToken(static_cast<uint16_t>(CreateFields.size()));
        if (!IsSymbol(',')) ParseColumnOptions(field, false);
        if (!IsSymbol(',')) break;
        Next();
    }
}

// Each option is tried once, in this order. One written out of turn is not picked up: after
// "DEFAULT 0 NOT NULL" the NOT is left for the caller, which then fails on it. The Given flags
// receive alter itself, so CREATE TABLE leaves them unset even when the option is present.
void TDataQuery::ParseColumnOptions(TCreateField& field, bool alter) {
    if (alter && AcceptKeyword("AT")) {
        // Positions count from 1; the upper bound is the table's, checked when it runs.
        field.Position = static_cast<uint16_t>(TakeInteger(
            "Integer value expected after AT keyword, instead found '", 1, UINT16_MAX, "AT"));
    }
    // DESCRIPTION can belong to the column or to the table, and a comma decides. In "a INTEGER
    // DESCRIPTION 'x'" it is read here; in "a INTEGER, DESCRIPTION 'x'" the callers skip the
    // column options at the comma, and ParseDescription takes it for the table.
    if (AcceptKeyword("DESCRIPTION")) {
        field.Description = TakeText();
        field.DescriptionGiven = alter;
    }
    if (AcceptKeyword("NOT")) {
        ExpectKeyword("NULL", "NULL keyword expected after NOT keyword, instead found '");
        field.Required = 1;
        field.RequiredGiven = alter;
    }
    if (AcceptKeyword("DEFAULT")) {
        field.Default = TakeText();
        field.DefaultGiven = alter;
    }
    if (AcceptKeyword("MIN") || AcceptKeyword("MINIMUM")) {
        field.Minimum = TakeText();
        field.MinimumGiven = alter;
    }
    if (AcceptKeyword("MAX") || AcceptKeyword("MAXIMUM")) {
        field.Maximum = TakeText();
        field.MaximumGiven = alter;
    }
    if (AcceptKeyword("CHARCASE")) {
        if (AcceptKeyword("UPPER"))
            field.CharCase = CharCaseKind::Upper;
        else if (AcceptKeyword("LOWER"))
            field.CharCase = CharCaseKind::Lower;
        else if (AcceptKeyword("NOCHANGE"))
            field.CharCase = CharCaseKind::NoChange;
        else
            RaiseFound(
                "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, "
                "instead found '");
        field.CharCaseGiven = alter;
    }
}

// The modifiers stand before the key words, as in "UNIQUE DESC PRIMARY KEY (a)". Callers must
// already have consumed CONSTRAINT and its name, and created the index that is filled in here.
void TDataQuery::ParsePrimaryKey(TCreateIndex& index) {
    ParseIndexModifiers(index);
    ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
    ExpectKeyword("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
    ParseIndexColumns(index, "Left parentheses expected, instead found '",
                      "Right parentheses expected, instead found '");
    ParseCompression(index);
}

// The table options are also tried once each in a fixed order, and one given early or late stays
// unread and stops the statement at the caller's closing check. NOBACKUP is accepted only for
// ALTER TABLE.
void TDataQuery::ParseCreateTableOptions(bool alter) {
    ParseTextIndex();
    ParseDescription();
    ParseBlobBlockSize();
    ParseLanguage();
    ParseEncryption();
    // Called twice because one call reads one USER clause. That allows MAJOR and MINOR together,
    // in either order.
    ParseUserVersion();
    ParseUserVersion();
    ParseLastAutoInc();
    if (alter && AcceptKeyword("NOBACKUP")) NoBackup = 1;
}

void TDataQuery::ParseTextIndex() {
    if (!AcceptKeyword("TEXT")) return;
    ExpectKeyword("INDEX", "INDEX keyword expected after TEXT keyword, instead found '");
    ExpectSymbol('(', "Left parentheses expected after TEXTINDEX keyword, instead found '");
    TextIndex = std::make_unique<TCreateIndex>(this);
    for (;;) {
        ParseIndexColumn(*TextIndex);
        if (!IsSymbol(',')) break;
        Next();
    }
    ExpectSymbol(')', "Right parentheses expected after TEXT INDEX clause, instead found '");
    // STOP WORDS, SPACE CHARS and INCLUDE CHARS are each optional but must come in this order,
    // after the column list.
    if (AcceptKeyword("STOP")) {
        ExpectKeyword("WORDS", "WORDS keyword expected after STOP keyword, instead found '");
        SplitOnBlanks(ParseEvaluatedString("stop words", "Stop words are empty"), StopWords);
        StopWordsGiven = 1;
    }
    if (AcceptKeyword("SPACE")) {
        ExpectKeyword("CHARS", "CHARS keyword expected after SPACE keyword, instead found '");
        // The set is a bit map with one bit per character code: 'A' is 65, so it sets bit 1 of
        // byte 8. The loop variable must be unsigned, since codes from 128 up could otherwise turn
        // negative and index before the array. The OR only adds bits; those already set remain.
        for (unsigned char c : ParseEvaluatedString("character set", "Character set is empty"))
            SpaceChars[c / 8] = static_cast<uint8_t>(SpaceChars[c / 8] | (1u << (c % 8)));
    }
    if (AcceptKeyword("INCLUDE")) {
        ExpectKeyword("CHARS", "CHARS keyword expected after INCLUDE keyword, instead found '");
        // Same bit layout as SpaceChars.
        for (unsigned char c : ParseEvaluatedString("character set", "Character set is empty"))
            IncludeChars[c / 8] = static_cast<uint8_t>(IncludeChars[c / 8] | (1u << (c % 8)));
    }
}

void TDataQuery::ParseDescription() {
    if (!AcceptKeyword("DESCRIPTION")) return;
    Description = TakeText();
    DescriptionGiven = 1;
}

void TDataQuery::ParseBlobBlockSize() {
    if (!AcceptKeyword("BLOB")) return;
    ExpectKeyword("BLOCK", "BLOCK keyword expected after BLOB keyword, instead found '");
    ExpectKeyword("SIZE", "SIZE keyword expected after BLOCK keyword, instead found '");
    // The size is kept in 16 bits; a larger one must not wrap into a small one.
    BlobBlockSize = static_cast<uint16_t>(
        TakeInteger("Integer value expected after SIZE keyword, instead found '", 0, UINT16_MAX,
                    "BLOB BLOCK SIZE"));
    // Zero is within the accepted range, so the flag is what tells a given zero from a clause left
    // out.
    BlobBlockSizeGiven = 1;
}

void TDataQuery::ParseUserVersion() {
    if (!AcceptKeyword("USER")) return;
    const char* const number = "Integer value expected after VERSION keyword, instead found '";
    if (AcceptKeyword("MAJOR")) {
        ExpectKeyword("VERSION", "VERSION keyword expected after MAJOR keyword, instead found '");
        // The field is a signed 16-bit number, hence the upper bound of 32767: anything larger
        // would not survive the cast.
        UserMajorVersion =
            static_cast<int16_t>(TakeInteger(number, 0, INT16_MAX, "USER MAJOR VERSION"));
        UserMajorVersionGiven = 1;
    } else if (AcceptKeyword("MINOR")) {
        ExpectKeyword("VERSION", "VERSION keyword expected after MINOR keyword, instead found '");
        UserMinorVersion =
            static_cast<int16_t>(TakeInteger(number, 0, INT16_MAX, "USER MINOR VERSION"));
        UserMinorVersionGiven = 1;
    } else {
        RaiseFound("MAJOR or MINOR keyword expected after USER keyword, instead found '");
    }
}

void TDataQuery::ParseLastAutoInc() {
    if (!AcceptKeyword("LAST")) return;
    ExpectKeyword("AUTOINC", "AUTOINC keyword expected after LAST keyword, instead found '");
    LastAutoInc = ParseLastAutoIncValue();
    LastAutoIncGiven = 1;
}

// Modifiers are read in the order UNIQUE, direction, NOCASE, and all may be missing. Both CREATE
// INDEX and the primary key use this before their own keyword.
void TDataQuery::ParseIndexModifiers(TCreateIndex& index) {
    if (AcceptKeyword("UNIQUE")) index.Unique = 1;
    // Only one direction word is taken. Ascending is what an index has without Descending, so ASC
    // and ASCENDING are consumed and set nothing. After "DESC ASC" the ASC stays unread and the
    // caller's keyword check rejects it.
    if (AcceptKeyword("DESC") || AcceptKeyword("DESCENDING"))
        index.Descending = 1;
    else if (!AcceptKeyword("ASC"))
        AcceptKeyword("ASCENDING");
    if (AcceptKeyword("NOCASE")) index.NoCase = 1;
}

// Needs at least one column, since the first is parsed before any comma is looked for. The callers
// supply the messages for the two parentheses.
void TDataQuery::ParseIndexColumns(TCreateIndex& index, const char* left, const char* right) {
    ExpectSymbol('(', left);
    for (;;) {
        ParseIndexColumn(index);
        // ParseIndexColumn has just added this node, so the last entry is the column to check. The
        // statement already names the table, so a qualified column such as t.a is refused.
        const TExpToken& column = *index.ColumnNodes.back();
        if (!column.CorrelationName.empty())
            Raise("Invalid use of table correlation name '" + column.CorrelationName +
                  "' specified in indexed columns");
        if (!IsSymbol(',')) break;
        Next();
    }
    ExpectSymbol(')', right);
}

// Without COMPRESS the index keeps the compression it was created with; with it, one of the four
// words is required.
void TDataQuery::ParseCompression(TCreateIndex& index) {
    if (!AcceptKeyword("COMPRESS")) return;
    if (AcceptKeyword("FULL"))
        index.Compression = IndexCompression::Full;
    else if (AcceptKeyword("DUPBYTE"))
        index.Compression = IndexCompression::DupByte;
    else if (AcceptKeyword("TRAILBYTE"))
        index.Compression = IndexCompression::TrailByte;
    else if (AcceptKeyword("NONE"))
        index.Compression = IndexCompression::None;
    else
        RaiseFound(
            "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, "
            "instead found '");
}

// Starts after CREATE with INDEX still unread, because the modifiers come between the two: "CREATE
// UNIQUE NOCASE INDEX i ON t (a)".
void TDataQuery::ParseCreateIndex() {
    CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
    TCreateIndex& index = *CreateIndexes.back();
    ParseIndexModifiers(index);
    ExpectKeyword("INDEX", "INDEX keyword expected, instead found '");
    ParseIfNotExists();
    if (!Parser().IsNameOrString())
        RaiseFound("Index name expected after INDEX keyword, instead found '");
    index.Name = TakeName();
    ExpectKeyword("ON", "ON keyword expected after index name, instead found '");
    const char* const message = "Table name expected after ON keyword, instead found '";
    TargetName = TakeTableReference(InMemory, message, message);
    ParseIndexColumns(index, "Left parentheses expected, instead found '",
                      "Right parentheses expected, instead found '");
    ParseCompression(index);
    ExpectStatementEnd();
}

void TDataQuery::ParseAlterTable() {
    const char* const message = "Table name expected after ALTER TABLE keywords, instead found '";
    TargetName = TakeTableReference(InMemory, message, message);
    // Every change has its own ADD, REDEFINE or DROP: "ADD a INTEGER, b INTEGER" stops at b.
    while (IsAnyKeyword({"ADD", "REDEFINE", "DROP"})) {
        ParseAlterChange();
        // The comma between changes is optional, and one before the table options is consumed here
        // too.
        if (IsSymbol(',')) Next();
    }
    // The loop may run zero times, so a statement can change table options alone.
    ParseCreateTableOptions(true);
    ExpectStatementEnd();
}

void TDataQuery::ParseAlterChange() {
    // Both tests must come before Next, which consumes the word they look at. The caller admits
    // only ADD, REDEFINE and DROP, so when both are false the change is a DROP.
    const bool add = IsKeyword("ADD");
    const bool redefine = IsKeyword("REDEFINE");
    Next();
    if (add || redefine) {
        // ADD and REDEFINE share this path for the primary key; the two marks on the index record
        // which was asked for.
        if (IsAnyKeyword(PrimaryKeyWords)) {
            if (AcceptKeyword("CONSTRAINT")) Next();
            CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
            TCreateIndex& index = *CreateIndexes.back();
            index.Add = add;
            index.Redefine = redefine;
            ParsePrimaryKey(index);
            return;
        }
        AcceptKeyword("COLUMN");
        CreateFields.push_back(std::make_unique<TCreateField>(this));
        TCreateField& field = *CreateFields.back();
        field.Add = add;
        field.Redefine = redefine;
        ParseColumnDefinition(field, redefine);
        // In "REDEFINE a b INTEGER", b is not a stop word, so a second definition is read into the
        // same field. In "REDEFINE a NOT NULL", NOT is a stop word, so the column keeps its name
        // and NOT NULL goes to the options.
        if (redefine && !Parser().TokenText().empty() && !IsAnyKeyword(RedefineStopWords) &&
            !IsSymbol(';') && !IsSymbol(',') && !IsEnd())
            ParseColumnDefinition(field, true);  // the new name and type
        // Runs after the optional second definition, so it sees the field as finally read.
        field.SetFromToken(0);
        if (!IsSymbol(',')) ParseColumnOptions(field, true);
        return;
    }
    // A dropped key is named by PRIMARY KEY alone, with no modifiers or column list, so
    // ParsePrimaryKey is not used.
    if (IsKeyword("CONSTRAINT") || IsKeyword("PRIMARY")) {
        if (AcceptKeyword("CONSTRAINT")) Next();
        CreateIndexes.push_back(std::make_unique<TCreateIndex>(this));
        CreateIndexes.back()->Drop = 1;
        ExpectKeyword("PRIMARY", "PRIMARY keyword expected, instead found '");
        ExpectKeyword("KEY", "KEY keyword expected after PRIMARY keyword, instead found '");
        return;
    }
    // A dropped column takes no options; whatever follows its definition is left to the caller.
    AcceptKeyword("COLUMN");
    CreateFields.push_back(std::make_unique<TCreateField>(this));
    TCreateField& field = *CreateFields.back();
    field.Drop = 1;
    ParseColumnDefinition(field, true);
    field.SetFromToken(0);
}

void TDataQuery::ParseDropTable() {
    ParseIfExists();
    const char* const message = "Table name expected after DROP TABLE keywords, instead found '";
    TargetName = TakeTableReference(InMemory, message, message);
    ExpectStatementEnd();
}

// The index is named through its table. "t.i" gives table t and index i from one fragment; "d\t.i"
// needs two, the first holding only the database, and gives table d\t and index i.
void TDataQuery::ParseDropIndex() {
    ParseIfExists();
    const char* const message = "Table name expected after DROP INDEX keywords, instead found '";
    if (!Parser().IsNameOrString()) RaiseFound(message);
    // MEMORY itself passes the name check above, so the check is repeated once it is consumed;
    // otherwise a statement ending there would go on to ParseIndexName with no name.
    if (AcceptKeyword("MEMORY")) {
        InMemory = 1;
        if (!Parser().IsNameOrString()) RaiseFound(message);
    }
    TTokenTreePtr name = ParseIndexName();
    std::string table = name->CorrelationName;
    std::string index = NodeName(*name);
    if (IsSymbol('\\')) {
        // What was read is the database; table and index follow.
        const std::string database = NodeName(*name);
        // The database text has been copied out by now, because name is replaced by the second
        // fragment below.
        Next();
        if (!Parser().IsNameOrString()) RaiseFound(message);
        name = ParseIndexName();
        table = database + "\\" + name->CorrelationName;
        index = NodeName(*name);
    }
    TargetName = sql_text::ShortText(table);
    IndexName = sql_text::ShortText(index);
    ExpectStatementEnd();
}

}  // namespace quarne
