// TQueryStatement: one SQL text of one or more statements on one open database directory.
// It owns the expression parser whose lexer the SQL parsers drive, the queries the parsers
// build (the master first, then every further query in the order parsing made it: UNION
// parts, the SELECT of INSERT ... SELECT, sub-selects), and the list of parameter markers in
// the order they stand in the text. Prepare parses the first statement; SetParams binds
// values to the markers by position; Execute runs the text statement by statement.
//
// The statement is the parsers' TQueryOwner and the expression parser's statement hooks:
// the grammar hands it its sub-selects and "?" markers.
//
// On a remote session's directory the statement parses and runs nothing itself: its
// TRemoteStatement (remote_statement.h) forwards the text, the values and the execution to
// the database server and holds the remote result; the statement then has no parser and
// no queries.
//
// Ownership: the queries, the parser and the handlers' registrations are the statement's;
// the directory is not (it must outlive the statement). The marker nodes belong to the query
// trees; ParamTokens only points at them. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/statement_registration.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/table_read_holds.h"

namespace quarne {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TQueryStatement;
class TRemoteStatement;

using TPasswordHandler = bool (*)(void* userData, TQueryStatement& statement);
using TProgressHandler = void (*)(void* userData, TQueryStatement& statement, uint16_t percent,
                                  uint8_t& abort);
// A record or value a restructure (ALTER TABLE) or a unique index build (CREATE UNIQUE
// INDEX) cannot carry over: its cause (0-4) and the field or index it is about. Leaving
// continueOn at 1 lets the operation go on without it; stopAsking answers every later one
// the same way.
using TDataLostHandler = void (*)(void* userData, TQueryStatement& statement, uint8_t cause,
                                  const std::string& context, uint8_t& continueOn,
                                  uint8_t& stopAsking);
using TPreparedHook = void (*)(void* userData, TQueryStatement& statement, uint8_t type,
                               uint8_t selectStar, uint8_t resultIsSourceCursor,
                               uint8_t liveResult);
using TNotifyHook = void (*)(void* userData, TQueryStatement& statement, uint16_t value);

// The limits of the parameters a caller hands over: the descriptor array's entries and the
// value buffer's 16-bit offsets.
namespace ParamLimit {
constexpr int32_t MaxParams = 1024;
constexpr size_t MaxBufferSize = 65535;
constexpr uint8_t BlobSlotSize = 8;  // a 32-bit length and a 32-bit handle
}  // namespace ParamLimit

// A parameter descriptor: number (1-based position), name, type and subtype, the value's
// size and scale and its slot's offset in the value buffer. A size that does not fit the
// descriptor's size byte, or a slot that would end beyond 65,535 bytes, raises
// QUARNE_SQLPARSE instead of being cut.
TFieldDescriptor MakeParamDescriptor(int16_t number, const std::string& name, uint8_t type,
                                     uint8_t subType, int32_t valueSize, uint8_t scale,
                                     size_t offset);

// What a caller hands to SetParams. Each parameter's slot lies in Buffer at its
// descriptor's offset: a has-value byte, then the value in the stored encoding; a BLOB's
// value is its length and the handle of its bytes in Blobs (32 bits each, little-endian;
// handle n is Blobs[n - 1]), never a pointer.
struct TParamValues {
    const TFieldDescriptor* const* Descriptors = nullptr;
    int32_t Count = 0;
    const uint8_t* Buffer = nullptr;
    size_t BufferSize = 0;
    std::vector<std::string_view> Blobs;
};

class TQueryStatement : public TQueryOwner, public TExpressionStatementHooks {
public:
    // Registers with the directory; a local statement gets its parser and a master query, a
    // remote one is created on the server (a failure raises and unregisters again).
    explicit TQueryStatement(TDataDirectory* directory);
    // Frees the queries (last first) and the parser, or the remote statement and its
    // result, then unregisters.
    ~TQueryStatement() override;
    TQueryStatement(const TQueryStatement&) = delete;
    TQueryStatement& operator=(const TQueryStatement&) = delete;

    TDataSession* GetSession() const;
    void SetMaxRowCount(int32_t n);
    void SetPasswordHandler(void* userData, TPasswordHandler handler);
    void SetProgressHandler(void* userData, TProgressHandler handler);
    void SetDataLostHandler(void* userData, TDataLostHandler handler);
    void SetPreparedHook(void* userData, TPreparedHook hook);
    void SetNotifyHook(void* userData, TNotifyHook hook);
    // The handler's answer; false without one.
    bool CallPasswordHandler() override;
    void CallProgressHandler(uint16_t percent, uint8_t& abort) override;
    uint16_t GetProgressPercentStep() const override;
    bool HasDataLostHandler() const override { return DataLostHandler != nullptr; }
    bool CallDataLostHandler(uint8_t cause, const std::string& context, uint8_t& continueOn,
                             uint8_t& stopAsking) override;
    bool HasProgressHandler() const { return ProgressHandler != nullptr; }
    void CallNotifyHook(uint16_t value);
    TTableReadHolds& ReadHolds() override { return Holds; }

    // Parses the first statement of text (which ends at its first zero byte) into the
    // master query and the queries it makes. Every failure is QUARNE_SQLPARSE with the
    // parser's message; the statement stays and may be prepared again. A remote statement
    // is prepared by its server.
    void Parse(std::string_view text);
    // Parses, then plans every query, the last made first and the master last: its tables
    // open, its result columns built, a SELECT's result live or canned. Planning failures
    // are QUARNE_SQLPARSE too; cursor and directory errors pass through.
    void Prepare(std::string_view text);
    // Binds the values by position to the markers: marker i takes descriptor i, for i below
    // both counts; surplus descriptors and markers are left alone. Every descriptor is
    // checked before anything is bound (see TParamValues and ParamLimit).
    void SetParams(const TParamValues& params);
    // The checks of SetParams: the count, every descriptor, its slot inside the buffer, a
    // BLOB's length against its value. QUARNE_SQLPARSE for the first that fails.
    void CheckParams(const TParamValues& params) const;
    // Runs the prepared statement, then every further statement of the text, each parsed
    // and planned once the one before it has run (freeing the queries before it, and their
    // results). The values, when given, are bound to the first statement's markers only: a
    // later statement with markers is refused with QUARNE_SQLPARSE before it runs. Afterwards
    // RowsAffected is the sum of the statements' rows (a ROLLBACK takes back those since its
    // START TRANSACTION), ExecutionTime their time and StatementType the last one's type.
    // The result is the last statement's SELECT result, else nullptr; the statement owns it.
    TDataCursor* Execute(const TParamValues* params = nullptr);

    // TQueryOwner.
    TExpressionParser& GetParser() override { return *Parser; }
    void AddQuery(TDataQuery* query) override;
    TDataQuery* GetMasterQuery() const override { return MasterQuery; }
    size_t QueryCount() const override { return Queries.size(); }
    TDataQuery* QueryAt(size_t index) const override { return Queries.at(index).get(); }
    TDataDirectory* GetDirectory() const override { return Directory; }
    int& QueryNesting() override { return Nesting; }

    // TExpressionStatementHooks.
    TDataQuery* ParseSubSelect(TExpressionParser& parser) override;
    void AddParameter(TExpToken* node) override;

    bool IsRemote() const;

    TDataDirectory* Directory;
    uint32_t RemoteHandle = 0;
    std::unique_ptr<TExpressionParser> Parser;  // local sessions only
    TDataQuery* MasterQuery = nullptr;
    std::vector<std::unique_ptr<TDataQuery>> Queries;
    std::vector<TExpToken*> ParamTokens;
    uint8_t StatementType = SqlStatementType::None;
    double ExecutionTime = 0;
    uint8_t RequestLive = 0;
    int32_t MaxRowCount = -1;  // no limit until the caller sets one
    uint8_t LiveResult = 0;
    uint8_t ResultIsSourceCursor = 0;
    uint8_t SelectStar = 0;
    int32_t RowsAffected = 0;
    std::string RemoteResultName;

private:
    // Frees every query and makes a new master the only one.
    void NewQueries();
    void AfterParse();
    // Plans every query, the last made first, and takes the master's result flags.
    void PrepareQueries();
    // Runs the queries of the current statement, the master last; its result comes back.
    TDataCursor* RunQueries();
    void BindParam(const TFieldDescriptor& descriptor, const uint8_t* slot,
                   const TParamValues& params, TExpToken& node) const;
    [[noreturn]] void RaiseParamError(const std::string& message) const;

    int Nesting = 0;
    TStatementRegistration Registration;
    TTableReadHolds Holds;
    TPasswordHandler PasswordHandler = nullptr;
    void* PasswordData = nullptr;
    TProgressHandler ProgressHandler = nullptr;
    void* ProgressData = nullptr;
    TDataLostHandler DataLostHandler = nullptr;
    void* DataLostData = nullptr;
    TPreparedHook PreparedHook = nullptr;
    void* PreparedData = nullptr;
    TNotifyHook NotifyHook = nullptr;
    void* NotifyData = nullptr;
    // The remote branch; nullptr for a local statement. Goes before the registration.
    std::unique_ptr<TRemoteStatement> Remote;
};

}  // namespace quarne
