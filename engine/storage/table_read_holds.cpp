#include "engine/storage/table_read_holds.h"

#include <algorithm>
#include <exception>

#include "engine/storage/data_table.h"

namespace quarne {

TTableReadHolds::~TTableReadHolds() {
    // Already failing or going: a lock not given back goes with its table's files.
    (void)GiveBackAll();
}

std::exception_ptr TTableReadHolds::GiveBackAll() noexcept {
    std::exception_ptr error;
    for (TEntry& entry : Entries) {
        try {
            GiveBack(entry);
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    return error;
}

void TTableReadHolds::Take(TEntry& entry, bool unlessWritersWait) {
    bool changed = false;
    try {
        // A table that holds a lock of its own, or whose writers wait, reads as it would.
        if (unlessWritersWait && entry.Table->WritersWaiting()) return;
        entry.Held = entry.Table->BeginReadHold(changed);
    } catch (...) {
        // A hold only saves lock calls: the next read takes its lock, or reports why not.
        entry.Held = false;
    }
}

void TTableReadHolds::GiveBack(TEntry& entry) {
    if (!entry.Held) return;
    entry.Held = false;
    // A lock the table took meanwhile has ended the hold already.
    if (entry.Table->HoldsReadHold()) entry.Table->EndReadHold();
}

void TTableReadHolds::Hold(TDataTable& table) {
    const bool known = std::any_of(Entries.begin(), Entries.end(),
                                   [&](const TEntry& entry) { return entry.Table == &table; });
    if (known) return;
    Entries.push_back({&table, false});
    // A writer that waits already is seen at the first look, as it would be by the next
    // read lock: a statement's first reads need the lock anyway.
    if (Paused == 0) Take(Entries.back(), false);
    NextLook = std::chrono::steady_clock::now() + CheckInterval;
}

void TTableReadHolds::Look(std::chrono::steady_clock::time_point now) {
    NextLook = now + CheckInterval;
    for (TEntry& entry : Entries) {
        if (entry.Held && !entry.Table->HoldsReadHold()) entry.Held = false;
        if (entry.Held) {
            if (entry.Table->WritersWaiting()) GiveBack(entry);
        } else {
            Take(entry, true);
        }
    }
}

void TTableReadHolds::Pause() {
    if (Paused++ > 0) return;
    if (std::exception_ptr error = GiveBackAll()) std::rethrow_exception(error);
}

void TTableReadHolds::Resume() {
    if (Paused == 0 || --Paused > 0) return;
    for (TEntry& entry : Entries) Take(entry, true);
    NextLook = std::chrono::steady_clock::now() + CheckInterval;
}

void TTableReadHolds::Release() {
    const std::exception_ptr error = GiveBackAll();
    // The list's room is kept for the statement's next run.
    Entries.clear();
    if (error) std::rethrow_exception(error);
}

}  // namespace quarne
