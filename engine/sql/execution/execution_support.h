// What the executors of engine/sql/execution share: the SQL error of a statement that
// cannot run, and the two companions of every data change that walks many records, its
// own transaction with the commit interval (TChangeTransaction) and its progress reports
// (TChangeProgress).
//
// Ownership: each lives on the stack of one executor call and refers to the query and
// cursor it was made with, which outlive it. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace quarne {

class TDataCursor;
class TDataDirectory;
class TDataQuery;

// Raises QUARNE_SQLPARSE with message as its detail and the statement's database.
[[noreturn]] void RaiseSqlError(const TDataQuery& query, const std::string& message);

// The transaction a data change runs in. When the target's directory is in no transaction
// the change starts one of its own, commits it every interval records (the given COMMIT
// INTERVAL, else what twice the record cache holds of the target's records, at most the
// cache's record limit, never below 1) and ends it at Finish; leaving without Finish (a
// failure) rolls back what the interval has not committed yet. Inside the caller's
// transaction nothing is committed unless COMMIT INTERVAL was given, and then only the
// intermediate commits run; the caller's transaction goes on. Every intermediate commit
// keeps the tables in their transaction (with COMMIT FLUSH written to disk) and renews the
// target's change snapshot, so the target does not see its own commit as another
// program's change. The query's RowsAffected follows the count.
class TChangeTransaction {
public:
    TChangeTransaction(TDataQuery& query, TDataCursor& target);
    ~TChangeTransaction();
    TChangeTransaction(const TChangeTransaction&) = delete;
    TChangeTransaction& operator=(const TChangeTransaction&) = delete;

    // One more record changed.
    void Changed();
    // The change is complete: its own transaction committed and ended.
    void Finish();

private:
    TDataQuery& Query;
    TDataCursor& Target;
    TDataDirectory& Directory;
    bool Own = false;
    bool Finished = false;
    int32_t CommitEvery = 0;  // 0: no intermediate commits
    int32_t Count = 0;
};

// The progress of a data change over total records: Reached(n) for the n-th record (from
// 1) reports the percentage n * 100 / total when it is at least the session's percent step
// above the last report; Finish reports 100 unless the last report was 100. With no
// records there is nothing to divide by: only Finish reports. The handler may ask to stop:
// Aborted tells the loop, which finishes the record at hand and stops; the records changed
// so far stay.
class TChangeProgress {
public:
    TChangeProgress(TDataQuery& query, int64_t total) : Query(query), Total(total) {}
    void Reached(int64_t n);
    void Finish();
    bool Aborted() const { return Abort != 0; }

private:
    void Report(uint16_t percent);

    TDataQuery& Query;
    int64_t Total;
    uint16_t Last = 0;
    uint8_t Abort = 0;
};

}  // namespace quarne
