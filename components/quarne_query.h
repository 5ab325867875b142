// TQUARNEQuery: the dataset over the result of an SQL text. It keeps the text (SQL) and its
// parameters (Params: ":name" in the text, each a "?" marker of the processed text the engine
// parses), prepares a TQueryStatement on its database's directory, packs the parameter values
// (TQueryParamBlock), executes, and hands the result cursor to the dataset machinery: a live
// result edits the source table, a canned one is read-only (ReadOnly becomes True). ExecSQL
// runs a text without opening the dataset; RowsAffected and ExecutionTime tell the outcome.
//
// Lifecycle: unprepared -> prepared (a statement exists) -> open -> closed. The query holds
// its database while it is open, while ExecSQL runs and while Prepare keeps it prepared;
// when the last of these reasons goes, the statement goes with it, so a query that was not
// prepared by Prepare prepares its text anew at every open. Changing the text closes and
// unprepares; the database closing and destruction unprepare. An SQL error (11949) while
// executing unprepares, so the next run parses the text again; other errors leave the
// statement prepared.
//
// With DataSource set the query is a detail: its parameters that have no value of their own
// take the master dataset's fields of their names at every open, and the query re-opens
// when the master moves (TQUARNEQueryDataLink).
//
// Ownership: the query owns its statement (and through it the result cursor), its SQL
// lines, Params, the data link and the "Data" block. Files: quarne_query.h/.cpp,
// query_data_link.h/.cpp, query_params.h/.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/quarne_db_dataset.h"
#include "components/query_data_link.h"
#include "platform/classes/string_list.h"
#include "platform/data/params.h"

namespace quarne {

class TQueryStatement;

inline constexpr const char* SNoSQLStatement = "No SQL statement available";

using TQueryProgressEvent =
    std::function<void(platform::TComponent& sender, uint16_t percent, bool& abort)>;
using TQueryFileProgressEvent =
    std::function<void(platform::TComponent& sender, uint16_t percent)>;

class TQUARNEQuery : public TQUARNEDBDataSet {
public:
    explicit TQUARNEQuery(platform::TComponent* owner);
    ~TQUARNEQuery() override;
    std::string ClassName() const override { return "TQUARNEQuery"; }

    // The SQL lines. A text that differs from the present one closes and unprepares the
    // query; with ParamCheck, Params is made anew from it, keeping the values by name.
    const platform::TStringList& SQL() const { return FSQL; }
    void SetSQL(const std::vector<std::string>& lines);
    // The lines joined by line breaks (none after the last); setting splits at them.
    std::string SQLText() const;
    void SetSQLText(const std::string& text);
    // The text the engine parses: parameter names replaced by "?".
    const std::string& Text() const { return FText; }

    platform::TParams& Params() { return FParams; }
    const platform::TParams& Params() const { return FParams; }
    // Takes the values of params by name.
    void SetParams(const platform::TParams& params) { FParams.AssignValues(params); }
    int ParamCount() const { return FParams.Count(); }
    platform::TParam& ParamByName(const std::string& name) const { return FParams.ParamByName(name); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool value) { FParamCheck = value; }

    // The master whose fields give the parameters their values; "Circular data links are not
    // allowed." when it is linked to this query.
    platform::TDataSource* DataSource() const { return FDataLink.DataSource(); }
    void SetDataSource(platform::TDataSource* source);

    bool RequestLive() const { return FRequestLive; }
    // Takes effect at the next preparation.
    void SetRequestLive(bool value) { FRequestLive = value; }
    int32_t MaxRowCount() const { return FMaxRowCount; }
    // Reaches a prepared statement at once.
    void SetMaxRowCount(int32_t value);
    bool ReadOnly() const { return FReadOnly; }
    // Changes only while closed.
    void SetReadOnly(bool value);
    std::string EngineVersion() const { return EngineVersionText; }

    bool Prepared() const { return FPrepared; }
    // Prepare keeps the statement (and the database) until UnPrepare, the text changing or
    // the database closing; SetPrepared(false) is UnPrepare. An open dataset raises
    // "Cannot perform this operation on an open dataset".
    void SetPrepared(bool value);
    void Prepare() { SetPrepared(true); }
    void UnPrepare() { SetPrepared(false); }
    // Runs the text without a result dataset.
    void ExecSQL();
    int32_t RowsAffected() const { return FRowsAffected; }
    double ExecutionTime() const { return FExecutionTime; }
    // The statement while prepared (none otherwise); it owns the result cursor.
    TQueryStatement* Statement() const { return FStatement.get(); }

    // The form's "Data" block: read from a description and written back unchanged; dropped
    // when the text changes.
    const std::vector<uint8_t>& Data() const { return FData; }

    // Raised by the engine while a statement runs; setting abort stops it.
    TQueryProgressEvent OnQueryProgress;
    // Declared for forms; nothing in this system raises them.
    TQueryFileProgressEvent OnSaveProgress, OnImportProgress, OnExportProgress;

    platform::TDataSource* GetDataSource() const override { return DataSource(); }
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields) override;
    void CloseForDatabase(TQUARNEDatabase& database) override;
    void DefineProperties(platform::TPropertyFiler& filer) override;

protected:
    std::unique_ptr<TDataCursor> CreateHandle() override;
    bool GetCanModify() const override;
    void SetDBFlag(TDBFlag flag, bool value) override;
    void Loaded() override;

private:
    // The statement on the database's directory, prepared with the processed text; freed
    // again when anything fails.
    void PrepareStatement();
    void FreeStatement();
    // Prepares without holding the database for it (the caller holds it).
    void PrepareForRun();
    void ParamsFromMaster();
    TDataCursor* ExecuteStatement();
    void SQLChanged();
    void CloseAndUnprepare();
    static void QueryProgressCallback(void* query, TQueryStatement& statement, uint16_t percent,
                                      uint8_t& abort);

    std::unique_ptr<TQueryStatement> FStatement;
    platform::TStringList FSQL;
    bool FPrepared = false;
    platform::TParams FParams;
    std::string FText;
    TQUARNEQueryDataLink FDataLink;
    bool FRequestLive = false;
    int32_t FMaxRowCount = -1;
    int32_t FRowsAffected = 0;
    double FExecutionTime = 0;
    std::vector<uint8_t> FData;
    bool FParamCheck = true;
    bool FReadOnly = false;
};

}  // namespace quarne
