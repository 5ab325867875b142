/*
 * Takes SQL text through parsing, planning, binding and execution, or forwards it when the
 * directory is remote. Parsing fills a list of queries with the master at index 0; planning and
 * running walk that list from the back, so the master finds its inputs ready. Markers are kept as
 * bare pointers into the queries' trees, so that list is emptied whenever the queries are freed.
 * The statements of a text share one lexer position: execution runs the parsed statement, then
 * swaps in a new master and parses on until the text ends. Text must therefore be prepared before
 * values are bound or execution starts.
 */
#include "engine/sql/query_statement.h"

#include <cstring>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/remote_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"

namespace quarne {

namespace {

constexpr uint8_t MemoSubType = 22;

[[noreturn]] void RaiseSqlError(const std::string& message) {
    RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {}, {}, {}, {}, {}, message);
}

}  // namespace

// Both checks stand before the narrowing casts, so no size or offset is cut silently. A 255-byte
// value may start at offset 65279 at the latest (65279 + 1 + 255 = 65535); the extra 1 is the
// has-value byte in front of the value.
TFieldDescriptor MakeParamDescriptor(int16_t number, const std::string& name, uint8_t type,
                                     uint8_t subType, int32_t valueSize, uint8_t scale,
                                     size_t offset) {
    const std::string which = "Parameter " + std::to_string(number);
    if (valueSize < 0 || valueSize > UINT8_MAX)
        RaiseSqlError(which + " value size " + std::to_string(valueSize) +
                      " does not fit its descriptor (at most 255 bytes)");
    if (offset + 1 + static_cast<size_t>(valueSize) > ParamLimit::MaxBufferSize)
        RaiseSqlError(which + " value ends beyond the parameter buffer's 65535 bytes");
    TFieldDescriptor descriptor;
    descriptor.FieldNumber = number;
    descriptor.Name.Assign(name);
    descriptor.FieldType = type;
    descriptor.SubType = subType;
    descriptor.PhysicalSize = static_cast<uint8_t>(valueSize);
    descriptor.PhysicalScale = scale;
    descriptor.Offset = static_cast<uint16_t>(offset);
    return descriptor;
}

TQueryStatement::TQueryStatement(TDataDirectory* directory)
    : Directory(directory), Registration(directory, this) {
    // A remote statement leaves here with Parser and MasterQuery still null, so each entry point
    // that uses them has to test Remote first.
    if (IsRemote()) {
        Remote = std::make_unique<TRemoteStatement>(*this);
        return;
    }
    Parser = std::make_unique<TExpressionParser>(this);
    Parser->Statement = this;
    NewQueries();
}

TQueryStatement::~TQueryStatement() {
    Remote.reset();
    // The markers point into the queries' trees and go before them. The queries are popped one by
    // one because a vector's own destruction promises no such order.
    ParamTokens.clear();
    while (!Queries.empty())
        Queries.pop_back();  // last first: later queries may stand in earlier ones' trees
    MasterQuery = nullptr;
    Parser.reset();
    // Registration unregisters as the last member to go that matters.
}

bool TQueryStatement::IsRemote() const {
    return Directory != nullptr && Directory->IsRemote();
}

TDataSession* TQueryStatement::GetSession() const {
    return Directory != nullptr ? Directory->Session : nullptr;
}

// The new limit reaches the current master at once; AfterParse hands it to the master of each
// later SELECT.
void TQueryStatement::SetMaxRowCount(int32_t n) {
    if (n == MaxRowCount) return;
    MaxRowCount = n;
    if (MasterQuery != nullptr) MasterQuery->MaxRowCount = n;
}

void TQueryStatement::SetPasswordHandler(void* userData, TPasswordHandler handler) {
    PasswordHandler = handler;
    PasswordData = handler != nullptr ? userData : nullptr;
}

void TQueryStatement::SetProgressHandler(void* userData, TProgressHandler handler) {
    ProgressHandler = handler;
    ProgressData = handler != nullptr ? userData : nullptr;
}

void TQueryStatement::SetDataLostHandler(void* userData, TDataLostHandler handler) {
    DataLostHandler = handler;
    DataLostData = handler != nullptr ? userData : nullptr;
}

void TQueryStatement::SetPreparedHook(void* userData, TPreparedHook hook) {
    PreparedHook = hook;
    PreparedData = userData;
}

void TQueryStatement::SetNotifyHook(void* userData, TNotifyHook hook) {
    NotifyHook = hook;
    NotifyData = userData;
}

bool TQueryStatement::CallPasswordHandler() {
    if (PasswordHandler == nullptr) return false;
    // The guard lives until the function returns, so the holds stay paused for the whole of the
    // handler's call. The other handler calls below rely on the same scope.
    TReadHoldsPaused paused(Holds);
    return PasswordHandler(PasswordData, *this);
}

void TQueryStatement::CallProgressHandler(uint16_t percent, uint8_t& abort) {
    if (ProgressHandler == nullptr) return;
    TReadHoldsPaused paused(Holds);
    ProgressHandler(ProgressData, *this, percent, abort);
}

// The return value tells whether a handler was asked, not what it decided: the decision comes back
// in continueOn and stopAsking, which stay as the caller set them when there is no handler.
bool TQueryStatement::CallDataLostHandler(uint8_t cause, const std::string& context,
                                          uint8_t& continueOn, uint8_t& stopAsking) {
    if (DataLostHandler == nullptr) return false;
    TReadHoldsPaused paused(Holds);
    DataLostHandler(DataLostData, *this, cause, context, continueOn, stopAsking);
    return true;
}

void TQueryStatement::CallNotifyHook(uint16_t value) {
    if (NotifyHook == nullptr) return;
    TReadHoldsPaused paused(Holds);
    NotifyHook(NotifyData, *this, value);
}

uint16_t TQueryStatement::GetProgressPercentStep() const {
    const TDataSession* session = GetSession();
    return session != nullptr ? session->GetProgressPercentStep() : 100;
}

void TQueryStatement::NewQueries() {
    ParamTokens.clear();
    while (!Queries.empty())
        Queries.pop_back();
    Queries.push_back(std::make_unique<TDataQuery>(this));
    // RunQueries counts on the master being index 0, so it must be the first query added to the
    // emptied list.
    MasterQuery = Queries.front().get();
}

// Takes ownership of the raw pointer. The place in the list matters: a query added later is
// planned and run earlier.
void TQueryStatement::AddQuery(TDataQuery* query) {
    Queries.emplace_back(query);
}

TDataQuery* TQueryStatement::ParseSubSelect(TExpressionParser&) {
    return TDataQuery::ParseSubSelect(*this);
}

// The node's address is kept and BindParam later writes through it, so the node must stay where it
// is while ParamTokens lists it. Its index in the list is its parameter position.
void TQueryStatement::AddParameter(TExpToken* node) {
    // A marker no value is bound to stands for NULL.
    node->IsNull = 1;
    ParamTokens.push_back(node);
}

void TQueryStatement::Parse(std::string_view text) {
    if (Remote) return Remote->Prepare(text);
    // A statement prepared again starts from a fresh master, as the next statement of a
    // text does.
    if (Queries.size() != 1 || MasterQuery->StatementType != SqlStatementType::None) NewQueries();
    Parser->ErrorCode = QUARNE_SQLPARSE;
    Parser->DatabaseName = Directory != nullptr ? Directory->GetDirectoryName() : std::string();
    Parser->TableName.clear();
    Parser->ContextName = SqlContextName;
    Parser->SetText(text);
    // Loads the first token, from which ParseStatement starts. Execute does not repeat this for
    // further statements, as the lexer already stands on their first token.
    Parser->NextToken();
    // Needed when the master was kept and NewQueries did not run: an attempt that failed early may
    // have left markers in the list.
    ParamTokens.clear();
    MasterQuery->ParseStatement(false, false, nullptr);
    AfterParse();
}

void TQueryStatement::Prepare(std::string_view text) {
    if (Remote) return Remote->Prepare(text);
    Parse(text);
    PrepareQueries();
}

// Also runs for each further statement in Execute, so the prepared hook is called once per
// statement. AfterParse must come first, since it sets the StatementType passed to the hook.
void TQueryStatement::PrepareQueries() {
    // The last query first: a UNION part, an INSERT's SELECT and a sub-select are planned
    // before the query that reads their results.
    for (size_t i = Queries.size(); i-- > 0;) Queries[i]->Prepare();
    LiveResult = MasterQuery->LiveResult;
    ResultIsSourceCursor = MasterQuery->ResultIsSourceCursor;
    SelectStar = MasterQuery->SelectStar;
    if (PreparedHook != nullptr)
        PreparedHook(PreparedData, *this, StatementType, SelectStar, ResultIsSourceCursor,
                     LiveResult);
}

// Belongs between parsing and planning. The caller's live request and row limit apply to a SELECT
// only; any other statement runs with no limit (-1), so a limit meant for results cannot cut short
// an UPDATE.
void TQueryStatement::AfterParse() {
    StatementType = MasterQuery->StatementType;
    if (StatementType == SqlStatementType::Select) {
        MasterQuery->RequestLive = RequestLive;
        MasterQuery->MaxRowCount = MaxRowCount;
    } else {
        MasterQuery->RequestLive = 1;
        MasterQuery->MaxRowCount = -1;
    }
}

// Execution.

TDataCursor* TQueryStatement::RunQueries() {
    double time = 0;
    // The queries the master reads (sub-selects, an INSERT's SELECT) run before it.
    for (size_t i = Queries.size(); i-- > 1;) {
        Queries[i]->Execute();
        time += Queries[i]->ExecutionTime;
    }
    // With three queries the order is 2, 1, then the master. Times are added up over all of them,
    // but the affected rows are the master's alone.
    TDataCursor* result = MasterQuery->Execute();
    ExecutionTime = time + MasterQuery->ExecutionTime;
    RowsAffected = MasterQuery->RowsAffected;
    return result;
}

TDataCursor* TQueryStatement::Execute(const TParamValues* params) {
    if (Remote) return Remote->Execute(params);
    // A count of 0 means no values, and the markers keep what they hold. A negative count still
    // goes to SetParams, whose check refuses it.
    const bool bound = params != nullptr && params->Count != 0;
    if (bound) SetParams(*params);
    TDataCursor* result = RunQueries();
    double time = ExecutionTime;
    int32_t total = RowsAffected;
    // When the text opens with START TRANSACTION, that statement never reaches the loop's branch,
    // so this starting value is the mark its ROLLBACK returns to.
    int32_t remembered = total;
    while (!Parser->IsTokenKind(LexTokenKind::EndOfText)) {
        // The cursor belongs to a query that NewQueries is about to free, so the pointer must not
        // outlive this step.
        result = nullptr;
        NewQueries();
        MasterQuery->ParseStatement(false, false, nullptr);
        AfterParse();
        // The values belong to the first statement's markers; a later marker would stand
        // for NULL, and "WHERE id = ?" would then pick the records without an id.
        if (bound && !ParamTokens.empty())
            RaiseParamError(
                "Parameter values are bound to the first statement only; a further statement "
                "with parameters cannot be executed with them");
        PrepareQueries();
        result = RunQueries();
        time += ExecutionTime;
        // An UPDATE of 3 rows, START TRANSACTION, a DELETE of 5 and ROLLBACK give totals of 3, 3
        // (remembered), 8 and again 3.
        if (StatementType == SqlStatementType::StartTransaction)
            remembered = total;
        else if (StatementType == SqlStatementType::Rollback)
            total = remembered;
        else
            total += RowsAffected;
    }
    // RunQueries overwrote both members for each statement, so the sums are stored last.
    ExecutionTime = time;
    RowsAffected = total;
    return result;
}

// Parameters.

void TQueryStatement::RaiseParamError(const std::string& message) const {
    RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {},
                          Directory != nullptr ? Directory->GetDirectoryName() : std::string(), {},
                          {}, {}, message);
}

void TQueryStatement::CheckParams(const TParamValues& params) const {
    if (params.Count < 0 || params.Count > ParamLimit::MaxParams)
        RaiseParamError("Maximum number of parameters (1024) exceeded");
    if (params.Count > 0 && (params.Descriptors == nullptr || params.Buffer == nullptr))
        RaiseParamError("Parameter values expected");
    for (int32_t i = 0; i < params.Count; ++i) {
        const TFieldDescriptor* descriptor = params.Descriptors[i];
        const std::string which = "Parameter " + std::to_string(i + 1);
        if (descriptor == nullptr) RaiseParamError(which + " has no descriptor");
        if (descriptor->FieldType == 0) RaiseParamError(which + " has no data type");
        const bool blob = descriptor->FieldType == FieldType::Blob;
        if (blob && descriptor->PhysicalSize != ParamLimit::BlobSlotSize)
            RaiseParamError(which + " BLOB slot must hold 8 bytes");
        // Widened to size_t before adding. A 4-byte value at offset 10 ends at 15, so the buffer
        // must hold at least 15 bytes.
        const size_t end = size_t{descriptor->Offset} + 1 + descriptor->PhysicalSize;
        if (end > ParamLimit::MaxBufferSize)
            RaiseParamError(which + " value ends beyond the parameter buffer's 65535 bytes");
        if (end > params.BufferSize)
            RaiseParamError(which + " value lies outside the parameter buffer");
        const uint8_t* slot = params.Buffer + descriptor->Offset;
        // A NULL BLOB's length and handle are not checked, so BindParam must not use them. For the
        // rest, the 8-byte size and the bounds tested above make both loads lie inside the buffer.
        if (!blob || slot[0] == 0) continue;
        const uint32_t length = LoadU32LE(slot + 1);
        const uint32_t handle = LoadU32LE(slot + 5);
        if (length == 0) continue;
        // Handle 0 has to be ruled out before the subtraction, which would wrap to a huge index. A
        // length shorter than the value passes, and just that many bytes are bound.
        if (handle == 0 || handle > params.Blobs.size() || length > params.Blobs[handle - 1].size())
            RaiseParamError(which + " BLOB handle names no value of its length");
        // Leaves room for a memo's terminator: the longest accepted length, 2147483646, plus 1
        // still fits the int32_t that SetSize is given.
        if (length >= static_cast<uint32_t>(INT32_MAX))
            RaiseParamError(which + " BLOB value is too long");
    }
}

// Checking everything first means a bad descriptor leaves all markers untouched. With 3
// descriptors and 2 markers the third is checked but not bound; a marker beyond the descriptors
// keeps its earlier state.
void TQueryStatement::SetParams(const TParamValues& params) {
    CheckParams(params);
    const size_t count = std::min(static_cast<size_t>(params.Count), ParamTokens.size());
    for (size_t i = 0; i < count; ++i) {
        const TFieldDescriptor& descriptor = *params.Descriptors[i];
        BindParam(descriptor, params.Buffer + descriptor.Offset, params, *ParamTokens[i]);
    }
}

// Does no checks of its own and relies on CheckParams having passed for this descriptor, both for
// the slot's bounds and for the BLOB handle.
void TQueryStatement::BindParam(const TFieldDescriptor& descriptor, const uint8_t* slot,
                                const TParamValues& params, TExpToken& node) const {
    node.DataType = descriptor.FieldType;
    node.SubType = descriptor.SubType;
    // The slot's byte says "has a value" while the node's flag says the opposite.
    node.IsNull = slot[0] == 0 ? 1 : 0;
    if (descriptor.FieldType != FieldType::Blob) {
        node.Scale = descriptor.PhysicalScale;
        node.SetSize(descriptor.PhysicalSize);
        if (descriptor.PhysicalSize > 0) std::memcpy(node.Value, slot + 1, descriptor.PhysicalSize);
        return;
    }
    node.Scale = 0;
    // A NULL BLOB counts as length 0, whatever its slot holds, so its unchecked handle is never
    // followed.
    const uint32_t length = node.IsNull != 0 ? 0 : LoadU32LE(slot + 1);
    const uint32_t handle = LoadU32LE(slot + 5);
    // A memo keeps a terminator after its characters.
    const bool memo = descriptor.SubType == MemoSubType;
    // A memo of 5 characters gets size 6 with the zero at Value[5]; an empty or NULL memo gets
    // size 1 and holds the terminator alone.
    node.SetSize(static_cast<int32_t>(length) + (memo ? 1 : 0));
    if (length > 0) std::memcpy(node.Value, params.Blobs[handle - 1].data(), length);
    if (memo) node.Value[length] = 0;
}

}  // namespace quarne
