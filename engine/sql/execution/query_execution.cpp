// The execution stage's dispatch: one prepared query run and timed, the transaction
// statements, and the commit interval of the data changes.
#include <algorithm>
#include <chrono>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/execution/execution_support.h"
#include "engine/sql/parser/data_query.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

// Runs a prepared statement: Execute picks the executor by statement type, times it and hands back
// a cursor for a SELECT alone. ExecTransaction starts, commits or rolls back the directory's
// transaction and refuses a statement that does not fit its state. EffectiveCommitInterval works
// out how many changed records go into one commit. Failures here go through RaiseSqlError, which
// does not return and leaves the database name empty when the statement has no directory.
void RaiseSqlError(const TDataQuery& query, const std::string& message) {
    const TDataDirectory* directory = query.Statement->GetDirectory();
    RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {},
                          directory != nullptr ? directory->GetDirectoryName() : std::string(), {},
                          {}, {}, message);
}

int32_t TDataQuery::EffectiveCommitInterval(int32_t recordLength) const {
    if (CommitIntervalGiven != 0) return std::max<int32_t>(1, CommitInterval);
    const TSessionSettings& settings = Statement->GetDirectory()->GetSettings();
    // At least 1, because std::clamp needs an upper bound that is not below its lower one.
    const int32_t limit = std::max<int32_t>(1, settings.MaxBufferedRecords);
    // The product is taken in 64 bits, as twice a large buffer can pass the int32_t range. With a
    // 65536-byte buffer, 100-byte records and a limit of 1000, 131072 / 100 gives 1310, which the
    // clamp cuts to 1000; records of 200000 bytes give 0, raised to 1.
    const int64_t perBuffer =
        recordLength > 0 ? 2 * int64_t{settings.RecordBufferSize} / recordLength : limit;
    return static_cast<int32_t>(std::clamp<int64_t>(perBuffer, 1, limit));
}

TDataCursor* TDataQuery::Execute() {
    const auto started = std::chrono::steady_clock::now();
    TDataCursor* result = nullptr;
    switch (StatementType) {
        case SqlStatementType::Select: result = ExecSelect(); break;
        case SqlStatementType::Insert:
            if (InsertSelect != 0)
                ExecInsertSelect();
            else
                ExecInsertValues();
            break;
        case SqlStatementType::Update: ExecUpdate(); break;
        case SqlStatementType::Delete: ExecDelete(); break;
        case SqlStatementType::CreateTable: ExecCreateTable(); break;
        case SqlStatementType::CreateIndex: ExecCreateIndex(); break;
        case SqlStatementType::AlterTable: ExecAlterTable(); break;
        case SqlStatementType::DropTable: ExecDropTable(); break;
        case SqlStatementType::DropIndex: ExecDropIndex(); break;
        case SqlStatementType::StartTransaction:
        case SqlStatementType::Rollback:
        case SqlStatementType::Commit: ExecTransaction(); break;
        default:
            RaiseSqlError(*this, std::string(StatementTypeName(StatementType)) +
                                     " statements cannot be executed");
    }
    // The monotonic clock: a step of the wall clock never makes a statement take negative
    // time, and one that took no measurable time reports 0.
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Reached only when the executor returns: if it raises, ExecutionTime keeps its earlier value.
    ExecutionTime = elapsed.count() > 0 ? std::chrono::duration<double>(elapsed).count() : 0;
    return result;
}

void TDataQuery::ExecTransaction() {
    TDataDirectory* directory = Statement->GetDirectory();
    const std::string name = directory->GetDirectoryName();
    // Cleared before the state checks, so a refused statement leaves 0 as well.
    RowsAffected = 0;
    if (StatementType == SqlStatementType::StartTransaction) {
        if (directory->InTransaction)
            RaiseSqlError(*this, "Transaction already in progress for database '" + name + "'");
        directory->StartTransaction();
        return;
    }
    if (!directory->InTransaction)
        RaiseSqlError(*this, "Transaction not in progress for database '" + name + "'");
    if (StatementType == SqlStatementType::Rollback)
        directory->Rollback();
    else
        directory->Commit(true, CommitFlush != 0);
}

}  // namespace quarne
