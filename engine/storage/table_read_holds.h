// TTableReadHolds: the read holds of the tables one statement reads (TDataTable::
// BeginReadHold), so that its many reads of a table cost no lock calls between programs,
// kept without keeping another program's writer out for more than a moment.
//
// The holds are looked at every CheckInterval (Row, called at each row, reads the clock
// every few rows): a table whose table byte another program or table object holds (a writer
// waiting for the readers, or a transaction that will need them gone to commit) gives its
// hold back, and its reads lock one by one again, as they would without a hold, until no
// writer is seen there at a later look, when the hold is taken anew. Before the statement
// calls anything outside the engine (its progress, password, data-lost and notify
// handlers) every hold is given back (Pause) and taken again
// afterwards (Resume); nested pauses count. A table that holds a lock of its own (a
// transaction, a table lock, an exclusive or in-memory table, read-only files) is not held:
// its reads cost no lock calls already. Taking a hold anew looks for other programs'
// changes as a read lock does, and cursors follow them through their change snapshots.
//
// The tables must outlive the holds' use of them: Release (or the destructor) before any
// of them closes.
#pragma once

#include <chrono>
#include <exception>
#include <vector>

namespace quarne {

class TDataTable;

class TTableReadHolds {
public:
    static constexpr std::chrono::microseconds CheckInterval{100};
    // The clock is read every this many rows: a row takes a few hundred nanoseconds at the
    // least, and reading the clock at each was a few per cent of a long fill.
    static constexpr int RowsPerClockRead = 16;

    TTableReadHolds() = default;
    ~TTableReadHolds();
    TTableReadHolds(const TTableReadHolds&) = delete;
    TTableReadHolds& operator=(const TTableReadHolds&) = delete;

    // Holds table from now on; nothing when it is among the tables already.
    void Hold(TDataTable& table);
    // At each row the statement reads.
    void Row() {
        if (--RowsToClockRead > 0 || Entries.empty() || Paused != 0) return;
        RowsToClockRead = RowsPerClockRead;
        const auto now = std::chrono::steady_clock::now();
        if (now >= NextLook) Look(now);
    }
    // Resume never raises: a hold it cannot take is left to the reads' own locks.
    void Pause();
    void Resume();
    // Gives every hold back and forgets the tables; a failure raises after the rest are
    // given back.
    void Release();
    bool Empty() const { return Entries.empty(); }

private:
    struct TEntry {
        TDataTable* Table = nullptr;
        bool Held = false;
    };
    void Look(std::chrono::steady_clock::time_point now);
    void Take(TEntry& entry, bool unlessWritersWait);
    static void GiveBack(TEntry& entry);
    // Every hold given back; the first failure, after the rest are given back.
    std::exception_ptr GiveBackAll() noexcept;
    std::vector<TEntry> Entries;
    int Paused = 0;
    int RowsToClockRead = RowsPerClockRead;
    std::chrono::steady_clock::time_point NextLook{};
};

// Every hold given back for the guard's life: around a call outside the engine.
class TReadHoldsPaused {
public:
    explicit TReadHoldsPaused(TTableReadHolds& holds) : Holds(holds) { Holds.Pause(); }
    ~TReadHoldsPaused() { Holds.Resume(); }
    TReadHoldsPaused(const TReadHoldsPaused&) = delete;
    TReadHoldsPaused& operator=(const TReadHoldsPaused&) = delete;

private:
    TTableReadHolds& Holds;
};

}  // namespace quarne
