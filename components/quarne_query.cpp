/*
 * Turns SQL lines into a prepared statement and runs it, either to supply the dataset's cursor or,
 * in ExecSQL, just for its effect. A text change passes through SQLChanged, which rebuilds the
 * processed text and drops the old statement. Both ways of running hold the database first, then
 * call PrepareForRun, which reuses an existing statement, and end in ExecuteStatement. FStatement
 * and FPrepared change together, and the statement must go before the database is released.
 */
#include "components/quarne_query.h"

#include <sstream>

#include "components/query_params.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/engine_errors.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/show_exception.h"
#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/field.h"

namespace quarne {

namespace {

// The shortest processed text that can be a statement.
constexpr size_t MinStatementLength = 2;

// The untyped pointer is the database's session, as registered in PrepareStatement; without a
// session the answer is false.
bool QueryPasswordCallback(void* session, TQueryStatement& statement) {
    (void)statement;
    return session != nullptr && static_cast<TQUARNESession*>(session)->DoPassword();
}

}  // namespace

TQUARNEQuery::TQUARNEQuery(platform::TComponent* owner)
    : TQUARNEDBDataSet(owner), FParams(this), FDataLink(*this) {}

TQUARNEQuery::~TQUARNEQuery() {
    Destroying();
    try {
        // Done here, while the statement and this class's SetDBFlag still exist. An exception is
        // shown instead of leaving the destructor, which would end the program.
        CloseAndUnprepare();
    } catch (const std::exception& error) {
        platform::ShowException(error);
    }
    FDataLink.SetDataSource(nullptr);
}

// ---- the text and its parameters ----

void TQUARNEQuery::SetSQL(const std::vector<std::string>& lines) {
    std::vector<std::string> present;
    for (int i = 0; i < FSQL.Count(); ++i)
        present.push_back(FSQL.Strings(i));
    // While a description is read, even an unchanged text goes on, because SQLChanged still has to
    // build FText.
    if (present == lines && !ReadingDescription()) return;
    FSQL.Clear();
    for (const std::string& line : lines)
        FSQL.Add(line);
    SQLChanged();
}

std::string TQUARNEQuery::SQLText() const {
    std::string text;
    for (int i = 0; i < FSQL.Count(); ++i)
        text += (i > 0 ? "\n" : "") + FSQL.Strings(i);
    return text;
}

void TQUARNEQuery::SetSQLText(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A final line break adds no empty line: "a\r\nb\n" gives "a" and "b", and an empty text gives
    // no lines.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    SetSQL(lines);
}

void TQUARNEQuery::SQLChanged() {
    if (ReadingDescription()) {
        // The parameters come with the description ("ParamData").
        FText = FParams.ParseSQL(SQLText(), false);
        return;
    }
    // The open cursor and the statement belong to the old text, so both go before FText changes.
    CloseAndUnprepare();
    FData.clear();
    if (FParamCheck || ComponentState().Contains(platform::csDesigning)) {
        // A separate list keeps the old values available for copying. If FParams holds a=1 and b=2
        // and the new text names :b and :c, the result is b=2 and c without a value; a is dropped.
        platform::TParams fresh(this);
        FText = fresh.ParseSQL(SQLText(), true);
        fresh.AssignValues(FParams);
        FParams.Clear();
        FParams.Assign(fresh);
    } else {
        // Here the text reaches the engine as typed, with no names replaced by markers, and
        // FParams stays as it was.
        FText = SQLText();
    }
    PropertyChanged();
}

void TQUARNEQuery::SetDataSource(platform::TDataSource* source) {
    if (source != nullptr && IsLinkedTo(source)) platform::DatabaseError(SCircularDataLink, this);
    FDataLink.SetDataSource(source);
}

// Walks the parameters and looks each name up in both datasets. A master field is listed even when
// this dataset has no field of that name, so the two lists can differ in length.
void TQUARNEQuery::GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                                       std::vector<platform::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    platform::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
    if (master == nullptr) return;
    for (int i = 0; i < FParams.Count(); ++i) {
        platform::TField* field = master->FindField(FParams.Items(i).Name());
        if (field == nullptr) continue;
        masterFields.push_back(field);
        if (platform::TField* own = FindField(FParams.Items(i).Name())) detailFields.push_back(own);
    }
}

// The caller must have checked that the data source and its dataset exist, as CreateHandle does.
void TQUARNEQuery::ParamsFromMaster() {
    platform::TDataSet* master = DataSource()->DataSet();
    master->FieldDefs().Update();
    for (int i = 0; i < FParams.Count(); ++i) {
        platform::TParam& param = FParams.Items(i);
        // A bound parameter has a value of its own, which wins over the master's field.
        if (param.Bound()) continue;
        if (platform::TField* field = master->FindField(param.Name())) param.AssignField(*field);
        // Unbound again, so that the next run reads the field afresh.
        param.SetBound(false);
    }
}

void TQUARNEQuery::Loaded() {
    // A description that names no parameters of the text gets them from the text.
    if (FParamCheck && FParams.Count() == 0) FText = FParams.ParseSQL(SQLText(), true);
    TQUARNEDBDataSet::Loaded();
}

// ---- properties ----

void TQUARNEQuery::SetMaxRowCount(int32_t value) {
    FMaxRowCount = value;
    if (FStatement != nullptr) FStatement->SetMaxRowCount(value);
}

void TQUARNEQuery::SetReadOnly(bool value) {
    if (value == FReadOnly) return;
    CheckInactive();
    FReadOnly = value;
}

bool TQUARNEQuery::GetCanModify() const {
    return TQUARNEDBDataSet::GetCanModify() && !FReadOnly;
}

// ---- preparing ----

void TQUARNEQuery::SetPrepared(bool value) {
    // Tested before the comparison below, so even asking for the present state raises while the
    // dataset is open.
    if (Handle() != nullptr) platform::DatabaseError(platform::SDataSetOpen, this);
    if (value == FPrepared) return;
    if (!value) {
        FreeStatement();
        SetDBFlag(dbfPrepared, false);
        return;
    }
    // PrepareStatement needs Database(), so the reason is set first; a failure clears it again,
    // which gives the database back if nothing else holds it.
    SetDBFlag(dbfPrepared, true);
    try {
        PrepareForRun();
    } catch (...) {
        SetDBFlag(dbfPrepared, false);
        throw;
    }
}

void TQUARNEQuery::PrepareForRun() {
    // This is how a statement kept by Prepare serves later opens and ExecSQL calls without being
    // parsed again.
    if (FPrepared) return;
    if (FText.size() < MinStatementLength) platform::DatabaseError(SNoSQLStatement, this);
    PrepareStatement();
    // Set only after success, so a failed preparation is tried again at the next run.
    FPrepared = true;
}

void TQUARNEQuery::PrepareStatement() {
    TDataDirectory* directory = Database() != nullptr ? Database()->EngineDirectory() : nullptr;
    if (directory == nullptr) platform::DatabaseError(SDatabaseClosed, this);
    // Kept in a local until Prepare succeeds; an exception destroys it and leaves FStatement
    // untouched.
    auto statement = std::make_unique<TQueryStatement>(directory);
    statement->RequestLive = FRequestLive ? 1 : 0;
    statement->SetMaxRowCount(FMaxRowCount);
    // Installed before Prepare so that the session can already be asked for a password at that
    // point.
    statement->SetPasswordHandler(Database()->Session(), &QueryPasswordCallback);
    statement->Prepare(FText);
    FStatement = std::move(statement);
}

void TQUARNEQuery::FreeStatement() {
    FStatement.reset();
    FPrepared = false;
}

void TQUARNEQuery::SetDBFlag(TDBFlag flag, bool value) {
    // The last reason to hold the database going takes the statement along.
    if (!value && DBFlagIsTheLast(flag)) FreeStatement();
    TQUARNEDBDataSet::SetDBFlag(flag, value);
}

void TQUARNEQuery::CloseAndUnprepare() {
    // The cursor is closed first because the statement owns it. FreeStatement is called outright
    // since another reason may still be set, in which case SetDBFlag would keep the statement.
    Close();
    FreeStatement();
    SetDBFlag(dbfPrepared, false);
}

void TQUARNEQuery::CloseForDatabase(TQUARNEDatabase& database) {
    (void)database;
    // Closing alone would leave dbfPrepared set, and a prepared query would go on holding the
    // database.
    CloseAndUnprepare();
}

// ---- running ----

std::unique_ptr<TDataCursor> TQUARNEQuery::CreateHandle() {
    if (FSQL.Count() == 0) platform::DatabaseError(SNoSQLStatement, this);
    // Preparation comes before the master's values are fetched, so a text that cannot be prepared
    // fails without touching the parameters.
    PrepareForRun();
    if (DataSource() != nullptr && DataSource()->DataSet() != nullptr) ParamsFromMaster();
    // The result belongs to the statement; the dataset only lets go of it.
    return std::unique_ptr<TDataCursor>(ExecuteStatement());
}

void TQUARNEQuery::ExecSQL() {
    CheckInactive();
    // When this reason is the last one, leaving the block also frees the statement. Master fields
    // are not read on this path; the parameters run with the values they have.
    WithDBFlag(dbfExecSQL, [this] {
        PrepareForRun();
        ExecuteStatement();
    });
}

TDataCursor* TQUARNEQuery::ExecuteStatement() {
    // The values are checked and laid out before anything runs.
    std::unique_ptr<TQueryParamBlock> block;
    // Lives until the function returns, because Execute works on a pointer into it; without
    // parameters Execute gets null.
    if (FParams.Count() > 0) block = std::make_unique<TQueryParamBlock>(FParams, this);
    FStatement->SetProgressHandler(this, &QueryProgressCallback);
    TDataCursor* result = nullptr;
    try {
        result = FStatement->Execute(block != nullptr ? &block->Values() : nullptr);
    } catch (const EEngineError& error) {
        // A text the engine cannot run is parsed anew next time.
        if (error.ErrorCode == QUARNE_SQLPARSE) FreeStatement();
        throw;
    }
    // A read-only result makes GetCanModify refuse edits; a live one leaves the property as it
    // was.
    if (result != nullptr && result->IsReadOnly()) FReadOnly = true;
    // Copied into the query because the statement may be freed before the caller asks, as at the
    // end of ExecSQL.
    FRowsAffected = FStatement->RowsAffected;
    FExecutionTime = FStatement->ExecutionTime;
    return result;
}

void TQUARNEQuery::QueryProgressCallback(void* query, TQueryStatement& statement,
                                         uint16_t percent, uint8_t& abort) {
    (void)statement;
    auto& self = *static_cast<TQUARNEQuery*>(query);
    if (!self.OnQueryProgress) return;
    // An abort already requested is passed to the handler as true, and the handler's answer
    // replaces it. With no handler the engine's value stays untouched.
    bool stop = abort != 0;
    self.OnQueryProgress(self, percent, stop);
    abort = stop ? 1 : 0;
}

// ---- the form description ----

void TQUARNEQuery::DefineProperties(platform::TPropertyFiler& filer) {
    TQUARNEDBDataSet::DefineProperties(filer);
    // The block survives a "SQL.Strings" read after it, because SQLChanged returns before clearing
    // FData while a description is read.
    filer.DefineBinaryProperty(
        "Data",
        [this](platform::TStream& stream) {
            FData.assign(static_cast<size_t>(stream.Size()), 0);
            if (!FData.empty()) stream.ReadBuffer(FData.data(), static_cast<int32_t>(FData.size()));
        },
        [this](platform::TStream& stream) {
            if (!FData.empty()) stream.WriteBuffer(FData.data(), static_cast<int32_t>(FData.size()));
        },
        !FData.empty());
    filer.DefineBinaryProperty(
        "ParamData",
        [this](platform::TStream& stream) {
            std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
            if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
            FParams.LoadFromBytes(bytes);
        },
        [this](platform::TStream& stream) {
            const std::vector<uint8_t> bytes = FParams.SaveToBytes();
            stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        },
        FParams.Count() > 0);
    // Written for information; a value read back is ignored, so the property keeps reporting the
    // running code's own version.
    filer.DefineString("EngineVersion", [this] { return EngineVersion(); },
                       [](const std::string&) {}, true);
    // Written only when it differs from the default of -1; the given bounds are those of int32_t,
    // which the cast relies on.
    filer.DefineInteger("MaxRowCount", [this] { return FMaxRowCount; },
                        [this](int64_t v) { SetMaxRowCount(static_cast<int32_t>(v)); },
                        FMaxRowCount != -1, INT32_MIN, INT32_MAX);
    // On by default, so only the off state is written.
    filer.DefineBoolean("ParamCheck", [this] { return FParamCheck; },
                        [this](bool v) { SetParamCheck(v); }, !FParamCheck);
    filer.DefineBoolean("ReadOnly", [this] { return FReadOnly; },
                        [this](bool v) { SetReadOnly(v); }, FReadOnly);
    filer.DefineBoolean("RequestLive", [this] { return FRequestLive; },
                        [this](bool v) { SetRequestLive(v); }, FRequestLive);
    // Reading goes through SetSQL, so FText is built as the lines arrive.
    filer.DefineStrings(
        "SQL.Strings",
        [this] {
            std::vector<std::string> lines;
            for (int i = 0; i < FSQL.Count(); ++i)
                lines.push_back(FSQL.Strings(i));
            return lines;
        },
        [this](const std::vector<std::string>& lines) { SetSQL(lines); }, FSQL.Count() > 0);
}

}  // namespace quarne
