// The workloads and their expected answers.
#include "bench/workloads.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "bench/report_format.h"
#include "bench/sql_workloads.h"
#include "bench/stopwatch.h"

namespace quarne::bench {

namespace {

// Records are generated 1024 at a time into a buffer before the clock restarts, so one Start/Stop
// pair covers a whole batch rather than one record. 2,500 records go in as 1024, 1024 and 452.
constexpr size_t AppendBatch = 1024;

// Brackets a read workload with a transaction when the run asks for one.
void BeginRead(TBenchEngine& engine, const TBenchParams& params) {
    if (params.ReadTransactions) engine.BeginTransaction();
}
// Takes the same params as the BeginRead before it, so a Commit is issued exactly when a
// transaction was begun.
void EndRead(TBenchEngine& engine, const TBenchParams& params) {
    if (params.ReadTransactions) engine.Commit();
}

// Ends the workload by exception, so no phase result comes back. It is for answers that a count
// and a checksum could not pin down, such as a wrong order; a missing record is left to show in
// the count.
[[noreturn]] void Wrong(const std::string& what) {
    throw std::runtime_error(what);
}

// Draws the whole list before any clock starts. RunLookup and ExpectedAnswers both call this, so
// equal params have to yield the same IDs in the same order.
std::vector<int32_t> LookupIds(const TBenchParams& params) {
    TLookupStream stream(params);
    std::vector<int32_t> ids(static_cast<size_t>(params.OperationCount()));
    for (int32_t& id : ids)
        id = stream.Next();
    return ids;
}

// The order of the list matters: when an ID occurs twice, the later Qty is the one that stays in
// the table.
std::vector<TUpdateOp> UpdateOps(const TBenchParams& params) {
    TUpdateStream stream(params);
    std::vector<TUpdateOp> ops(static_cast<size_t>(params.OperationCount()));
    for (TUpdateOp& op : ops)
        op = stream.Next();
    return ops;
}

// Unlike the other two streams, this one is asked by position, counted from 0.
std::vector<int32_t> DeleteIds(const TBenchParams& params) {
    TDeleteStream stream(params);
    std::vector<int32_t> ids(static_cast<size_t>(params.OperationCount()));
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = stream.At(static_cast<int32_t>(i));
    return ids;
}

// Appends the N records in one transaction; only the engine's calls are timed.
int64_t AppendAll(TBenchEngine& engine, const TBenchParams& params) {
    TRowGenerator generator(params.Seed);
    std::vector<TBenchRow> batch(AppendBatch);
    TStopwatch watch;
    watch.Start();
    engine.BeginTransaction();
    watch.Stop();
    // With a RecordCount of 0 the loop is skipped, and the figure is that of an empty transaction.
    for (int32_t done = 0; done < params.RecordCount;) {
        const size_t n =
            std::min<size_t>(AppendBatch, static_cast<size_t>(params.RecordCount - done));
        for (size_t i = 0; i < n; ++i)
            generator.Next(batch[i]);
        // The generator has filled the batch by now, so this stretch holds nothing but Append
        // calls. The stopwatch adds it to the stretches before it.
        watch.Start();
        for (size_t i = 0; i < n; ++i)
            engine.Append(batch[i]);
        watch.Stop();
        done += static_cast<int32_t>(n);
    }
    watch.Start();
    engine.Commit();
    watch.Stop();
    return watch.Nanoseconds();
}

// The schema is made before the clock starts, and the scan that yields the answer runs after the
// last stretch has been added up.
std::vector<TPhaseResult> RunAppend(TBenchEngine& engine, const TBenchParams& params) {
    engine.CreateSchema();
    TPhaseResult result;
    result.Nanoseconds = AppendAll(engine, params);
    result.Answer = ScanAnswer(engine);
    return {result};
}

// The IDs are drawn before the clock starts, while hashing each found row falls inside the figure,
// for whichever engine is running.
std::vector<TPhaseResult> RunLookup(TBenchEngine& engine, const TBenchParams& params) {
    const std::vector<int32_t> ids = LookupIds(params);
    TPhaseResult result;
    TBenchRow row;
    TStopwatch watch;
    watch.Start();
    BeginRead(engine, params);
    for (int32_t id : ids) {
        // A missing record is no exception here: it is left out, and the count ends below the
        // number of lookups. A record with another ID raises at once.
        if (!engine.LookupById(id, row)) continue;
        if (row.Id != id)
            Wrong("lookup of ID " + std::to_string(id) + " found " + std::to_string(row.Id));
        ++result.Answer.Count;
        // Hashes are summed, so the checksum does not depend on the order of the rows, and an ID
        // looked up twice adds its hash twice.
        result.Answer.Checksum += RowHash(row);
    }
    EndRead(engine, params);
    watch.Stop();
    result.Nanoseconds = watch.Nanoseconds();
    return {result};
}

// Here ScanAnswer is the timed work itself, so its order check and hashing count towards the
// figure. After writes the same function runs off the clock as verification.
std::vector<TPhaseResult> RunScan(TBenchEngine& engine, const TBenchParams& params) {
    TPhaseResult result;
    TStopwatch watch;
    watch.Start();
    BeginRead(engine, params);
    result.Answer = ScanAnswer(engine);
    EndRead(engine, params);
    watch.Stop();
    result.Nanoseconds = watch.Nanoseconds();
    return {result};
}

// The callback checks each row as it arrives: first that the name has the prefix, then that it
// does not sort before the previous one. The summed checksum alone would not reveal a wrong order.
std::vector<TPhaseResult> RunRange(TBenchEngine& engine, const TBenchParams& params) {
    TPhaseResult result;
    TBenchRow last;
    TStopwatch watch;
    watch.Start();
    BeginRead(engine, params);
    engine.RangeByNamePrefix(RangePrefix, [&](const TBenchRow& row) {
        if (!StartsWithNoCase(row.NameView(), RangePrefix)) {
            Wrong("range delivered \"" + std::string(row.NameView()) + "\"");
        }
        // The count guards the first row, when last has not been filled yet. Equal names pass,
        // because records may share a name and only a step backwards is wrong.
        if (result.Answer.Count > 0 && CompareNoCase(last.NameView(), row.NameView()) > 0) {
            Wrong("range delivered \"" + std::string(row.NameView()) + "\" after \"" +
                  std::string(last.NameView()) + "\"");
        }
        // A copy, so that the next comparison does not rely on a reference handed to an earlier
        // callback.
        last = row;
        ++result.Answer.Count;
        result.Answer.Checksum += RowHash(row);
    });
    EndRead(engine, params);
    watch.Stop();
    result.Nanoseconds = watch.Nanoseconds();
    return {result};
}

// Answer: the updates that found their record, and the checksum of the table afterwards.
std::vector<TPhaseResult> RunUpdate(TBenchEngine& engine, const TBenchParams& params) {
    // Drawn before the clock starts, so the timed stretch is the transaction with its updates and
    // the commit.
    const std::vector<TUpdateOp> ops = UpdateOps(params);
    int64_t updated = 0;
    TStopwatch watch;
    watch.Start();
    engine.BeginTransaction();
    for (const TUpdateOp& op : ops)
        updated += engine.UpdateQty(op.Id, op.Qty) ? 1 : 0;
    engine.Commit();
    watch.Stop();
    TPhaseResult result;
    result.Nanoseconds = watch.Nanoseconds();
    // The two halves measure different things: Count is the number of successful calls, Checksum
    // covers the whole table. Two updates of one ID count as 2, but only the second Qty enters the
    // checksum. The scan runs after both the commit and Stop.
    result.Answer = {updated, ScanAnswer(engine).Checksum};
    return {result};
}

// Answer: the deletes that found their record, and the checksum of the records left.
std::vector<TPhaseResult> RunDelete(TBenchEngine& engine, const TBenchParams& params) {
    // An ID that occurs twice counts once, since the second delete no longer finds a record.
    // ExpectedAnswers follows the same rule with its gone flags.
    const std::vector<int32_t> ids = DeleteIds(params);
    int64_t deleted = 0;
    TStopwatch watch;
    watch.Start();
    engine.BeginTransaction();
    for (int32_t id : ids)
        deleted += engine.DeleteById(id) ? 1 : 0;
    engine.Commit();
    watch.Stop();
    TPhaseResult result;
    result.Nanoseconds = watch.Nanoseconds();
    result.Answer = {deleted, ScanAnswer(engine).Checksum};
    return {result};
}

// Writes the BLOBs in one transaction, then reads each back in ID order.
std::vector<TPhaseResult> RunBlobs(TBenchEngine& engine, const TBenchParams& params) {
    // Creating the table stays off the clock, as does filling and hashing the bytes; the
    // transaction's begin, the writes and the commit are added up in separate stretches.
    engine.CreateBlobTable();
    std::vector<uint8_t> bytes(params.BlobSize);
    TPhaseResult written;
    TStopwatch writeWatch;
    writeWatch.Start();
    engine.BeginTransaction();
    writeWatch.Stop();
    for (int32_t id = 1; id <= params.BlobCount; ++id) {
        FillBlob(params.Seed, id, bytes.data(), bytes.size());
        // Hashed from the buffer handed to the engine, so the write phase's answer describes what
        // was sent. What was stored shows in the read phase, which hashes the bytes that come
        // back.
        written.Answer.Checksum += BlobHash(bytes.data(), bytes.size());
        writeWatch.Start();
        engine.WriteBlob(id, bytes.data(), bytes.size());
        writeWatch.Stop();
        ++written.Answer.Count;
    }
    writeWatch.Start();
    engine.Commit();
    writeWatch.Stop();
    written.Nanoseconds = writeWatch.Nanoseconds();

    TPhaseResult read;
    TStopwatch readWatch;
    // The reads are not bracketed by BeginRead and EndRead, so ReadTransactions has no effect on
    // this phase.
    for (int32_t id = 1; id <= params.BlobCount; ++id) {
        readWatch.Start();
        const bool found = engine.ReadBlob(id, bytes);
        readWatch.Stop();
        if (!found) continue;
        // The buffer is reused for each read and ReadBlob may change its length, so the size is
        // compared with BlobSize before the bytes are hashed. A BLOB that was not found has
        // already been skipped and lowers the count.
        if (bytes.size() != params.BlobSize) {
            Wrong("BLOB " + std::to_string(id) + " read back with " + std::to_string(bytes.size()) +
                  " bytes");
        }
        ++read.Answer.Count;
        read.Answer.Checksum += BlobHash(bytes.data(), bytes.size());
    }
    read.Nanoseconds = readWatch.Nanoseconds();
    return {written, read};
}

// The filter workload's conditions: equalities on the names of records spread over the
// table (the name index answers them), an ID range of a tenth of the table (the primary
// index), and Qty below 100, about a tenth, on a field without an index (a scan).
constexpr int32_t FilterNameCount = 200;
constexpr int32_t FilterQtyLimit = 100;

// Steps through the table by 7919, wrapping at the record count: with 10,000 records the IDs are
// 1, 7920, 5839, 3758 and so on. A table of fewer than 200 records yields repeated IDs, which both
// the run and the expected answer count again. An empty table yields no IDs, and the test on n
// also prevents a division by zero.
std::vector<int32_t> FilterNameIds(const TBenchParams& params) {
    std::vector<int32_t> ids;
    const int32_t n = params.RecordCount;
    for (int32_t i = 0; i < FilterNameCount && n > 0; ++i)
        ids.push_back(1 + static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % n));
    return ids;
}

// Both bounds are inclusive. With 10,000 records the range is 2501 to 3500, which is 1,000 IDs.
// Below 10 records the tenth rounds to 0 and max keeps High from falling under Low: 5 records give
// 2 to 2, a single ID.
TFilterCondition FilterIdRange(const TBenchParams& params) {
    TFilterCondition condition;
    condition.Kind = TFilterCondition::TKind::IdBetween;
    condition.Low = params.RecordCount / 4 + 1;
    condition.High = condition.Low + std::max(0, params.RecordCount / 10 - 1);
    return condition;
}

// For this kind the limit travels in Low, although it is an upper bound, and it is exclusive: a
// Qty of 99 matches, 100 does not.
TFilterCondition FilterQty() {
    TFilterCondition condition;
    condition.Kind = TFilterCondition::TKind::QtyBelow;
    condition.Low = FilterQtyLimit;
    return condition;
}

std::vector<TPhaseResult> RunFilter(TBenchEngine& engine, const TBenchParams& params) {
    // The names come from the generator, outside the clock.
    std::vector<TBenchRow> rows(static_cast<size_t>(params.RecordCount) + 1);
    // Replays the sequence that filled the table, so rows[id] is the record with that ID. Slot 0
    // stays unused, which saves an offset in the lookups below.
    TRowGenerator generator(params.Seed);
    for (size_t id = 1; id < rows.size(); ++id)
        generator.Next(rows[id]);
    std::vector<TFilterCondition> names;
    for (int32_t id : FilterNameIds(params)) {
        TFilterCondition condition;
        condition.Name = std::string(rows[static_cast<size_t>(id)].NameView());
        names.push_back(condition);
    }
    // Runs one phase: a list of conditions under one transaction bracket and one clock, added into
    // one answer. A record that matches two conditions in the list is counted twice, and
    // ExpectedAnswers does the same for the names.
    const auto run = [&](const std::vector<TFilterCondition>& conditions) {
        TPhaseResult result;
        TStopwatch watch;
        watch.Start();
        BeginRead(engine, params);
        for (const TFilterCondition& condition : conditions) {
            engine.FilterRows(condition, [&](const TBenchRow& row) {
                ++result.Answer.Count;
                result.Answer.Checksum += RowHash(row);
            });
        }
        EndRead(engine, params);
        watch.Stop();
        result.Nanoseconds = watch.Nanoseconds();
        return result;
    };
    // A braced list is evaluated from left to right, so the phases run as names, ID range, Qty.
    // PhaseLabel and ExpectedAnswers number them in this order.
    return {run(names), run({FilterIdRange(params)}), run({FilterQty()})};
}

// Builds the index; answer: every record in Qty order through it.
std::vector<TPhaseResult> RunIndexBuild(TBenchEngine& engine, const TBenchParams&) {
    // Only the build is timed; the scan through the new index serves as the check. Its answer
    // equals that of a plain scan, because a different order leaves the sum of the hashes
    // unchanged.
    TStopwatch watch;
    watch.Start();
    engine.CreateQtyIndex();
    watch.Stop();
    TPhaseResult result;
    result.Nanoseconds = watch.Nanoseconds();
    // The lowest possible value lets the first record pass whatever its Qty is. Equal quantities
    // may follow each other.
    int32_t lastQty = INT32_MIN;
    engine.ScanByQty([&](const TBenchRow& row) {
        if (row.Qty < lastQty)
            Wrong("Qty index delivered " + std::to_string(row.Qty) + " after " +
                  std::to_string(lastQty));
        lastQty = row.Qty;
        ++result.Answer.Count;
        result.Answer.Checksum += RowHash(row);
    });
    return {result};
}

// Adds the field; answer: every record, unchanged, in ID order.
std::vector<TPhaseResult> RunAddField(TBenchEngine& engine, const TBenchParams&) {
    TStopwatch watch;
    watch.Start();
    engine.AddNoteField();
    watch.Stop();
    TPhaseResult result;
    result.Nanoseconds = watch.Nanoseconds();
    // Scanned after Stop, through the same row type as before the change, so a record altered or
    // lost while the field was added changes the checksum or the count.
    result.Answer = ScanAnswer(engine);
    return {result};
}

}  // namespace

// Starting from 0 makes 1 the lowest ID accepted, and the comparison with <= rejects a repeated ID
// as well as a step back. Gaps pass, which the scan after deletes relies on; a record missing by
// mistake shows in the count instead.
TPhaseAnswer ScanAnswer(TBenchEngine& engine) {
    TPhaseAnswer answer;
    int32_t lastId = 0;
    engine.ScanAll([&](const TBenchRow& row) {
        if (row.Id <= lastId)
            Wrong("scan delivered ID " + std::to_string(row.Id) + " after " +
                  std::to_string(lastId));
        lastId = row.Id;
        ++answer.Count;
        answer.Checksum += RowHash(row);
    });
    return answer;
}

bool NeedsPreparedItems(TWorkload workload) {
    return workload != TWorkload::Append && workload != TWorkload::Blobs;
}

// Has to agree with the number of results RunWorkload returns and with the number of answers
// ExpectedAnswers holds for the same workload.
int PhaseCount(TWorkload workload) {
    if (workload == TWorkload::Filter) return 3;
    if (IsSqlWorkload(workload)) return 1;
    return workload == TWorkload::Blobs ? 2 : 1;
}

// The phase, counted from 0, matters only to the BLOBs and the filters. The sizes come from
// params, so the label follows the run's settings.
std::string PhaseLabel(TWorkload workload, int phase, const TBenchParams& params) {
    const std::string n = GroupThousands(params.RecordCount);
    const std::string ops = GroupThousands(params.OperationCount());
    switch (workload) {
        case TWorkload::Append:
            return "1 Append " + n + " (one transaction)";
        case TWorkload::Lookup:
            return "2 Lookups by ID, " + ops;
        case TWorkload::Scan:
            return "3 Scan in ID order, " + n;
        case TWorkload::Range:
            return "4 Name range \"" + std::string(RangePrefix) + "\" (~1/10)";
        case TWorkload::Update:
            return "5 Update Qty, " + ops + " (one transaction)";
        case TWorkload::Delete:
            return "6 Delete, " + ops + " (one transaction)";
        case TWorkload::Blobs:
            // The size is divided as an integer, so 65,536 bytes read as 64 KB and a remainder
            // below 1,024 is dropped.
            return phase == 0 ? "7 BLOBs write, " + GroupThousands(params.BlobCount) + " x " +
                                    GroupThousands(static_cast<int64_t>(params.BlobSize / 1024)) +
                                    " KB (one transaction)"
                              : "7 BLOBs read back";
        case TWorkload::Filter:
            if (phase == 0) return "8 Filter Name = (index), " + std::to_string(FilterNameCount) + " filters";
            if (phase == 1) return "8 Filter ID range (index, ~1/10)";
            return "8 Filter Qty < " + std::to_string(FilterQtyLimit) + " (scan, ~1/10)";
        case TWorkload::IndexBuild:
            return "9 Index on Qty built over " + n;
        case TWorkload::AddField:
            return "10 Field added to " + n + " (SQLite: copy, rename)";
        default:
            return SqlPhaseLabel(workload, params);
    }
    return {};
}

// Goes through the same AppendAll as the append workload and drops its time, so the prepared table
// holds exactly the records that ExpectedAnswers regenerates from the seed.
void PrepareItems(TBenchEngine& engine, const TBenchParams& params) {
    engine.CreateSchema();
    AppendAll(engine, params);
}

// Results come back in phase order. The ten workloads with a case here have their own function;
// the default branch passes the rest to the SQL side, whose single result is wrapped in a list.
std::vector<TPhaseResult> RunWorkload(TWorkload workload, TBenchEngine& engine,
                                      const TBenchParams& params) {
    switch (workload) {
        case TWorkload::Append:
            return RunAppend(engine, params);
        case TWorkload::Lookup:
            return RunLookup(engine, params);
        case TWorkload::Scan:
            return RunScan(engine, params);
        case TWorkload::Range:
            return RunRange(engine, params);
        case TWorkload::Update:
            return RunUpdate(engine, params);
        case TWorkload::Delete:
            return RunDelete(engine, params);
        case TWorkload::Blobs:
            return RunBlobs(engine, params);
        case TWorkload::Filter:
            return RunFilter(engine, params);
        case TWorkload::IndexBuild:
            return RunIndexBuild(engine, params);
        case TWorkload::AddField:
            return RunAddField(engine, params);
        default:
            return {RunSqlWorkload(workload, engine, params)};
    }
    throw std::runtime_error("unknown workload");
}

// Works out the answers in memory, without an engine, by replaying the generator and the same ID
// and update streams the runs use. A change to what a workload counts or hashes has to be made
// here too, or correct engines will show a mismatch.
std::vector<std::vector<TPhaseAnswer>> ExpectedAnswers(const TBenchParams& params) {
    const size_t n = static_cast<size_t>(params.RecordCount);
    std::vector<TBenchRow> rows(n + 1);  // by ID; slot 0 unused
    TRowGenerator generator(params.Seed);
    for (size_t id = 1; id <= n; ++id)
        generator.Next(rows[id]);

    // Stands for the untouched table and is used four times: append, scan, index build and added
    // field.
    TPhaseAnswer all{static_cast<int64_t>(n), 0};
    TPhaseAnswer range;
    for (size_t id = 1; id <= n; ++id) {
        const uint64_t hash = RowHash(rows[id]);
        all.Checksum += hash;
        if (StartsWithNoCase(rows[id].NameView(), RangePrefix)) {
            ++range.Count;
            range.Checksum += hash;
        }
    }

    // Repeated IDs add up again, as in RunLookup. The ID is used directly as an index, so the
    // stream has to stay within 1 to RecordCount.
    TPhaseAnswer lookups;
    for (int32_t id : LookupIds(params)) {
        ++lookups.Count;
        lookups.Checksum += RowHash(rows[static_cast<size_t>(id)]);
    }

    // Updates: the last update of an ID wins; every update finds its record.
    TPhaseAnswer updated;
    {
        // The quantities are changed in a separate array, because rows is needed as generated for
        // the deletes, the filters and the SQL answers. If ID 5 is set to 10 and later to 30,
        // Count rises by 2 and its hash is taken with 30.
        std::vector<int32_t> qty(n + 1);
        for (size_t id = 1; id <= n; ++id)
            qty[id] = rows[id].Qty;
        for (const TUpdateOp& op : UpdateOps(params)) {
            qty[static_cast<size_t>(op.Id)] = op.Qty;
            ++updated.Count;
        }
        for (size_t id = 1; id <= n; ++id) {
            TBenchRow row = rows[id];
            row.Qty = qty[id];
            updated.Checksum += RowHash(row);
        }
    }

    TPhaseAnswer deleted;
    {
        std::vector<bool> gone(n + 1);
        for (int32_t id : DeleteIds(params)) {
            // Only the first delete of an ID finds a record, so the flag is tested before it is
            // set.
            if (!gone[static_cast<size_t>(id)]) ++deleted.Count;
            gone[static_cast<size_t>(id)] = true;
        }
        for (size_t id = 1; id <= n; ++id) {
            if (!gone[id]) deleted.Checksum += RowHash(rows[id]);
        }
    }

    TPhaseAnswer blobs;
    {
        std::vector<uint8_t> bytes(params.BlobSize);
        for (int32_t id = 1; id <= params.BlobCount; ++id) {
            FillBlob(params.Seed, id, bytes.data(), bytes.size());
            ++blobs.Count;
            blobs.Checksum += BlobHash(bytes.data(), bytes.size());
        }
    }

    TPhaseAnswer byName;
    for (int32_t id : FilterNameIds(params)) {
        const std::string_view name = rows[static_cast<size_t>(id)].NameView();
        // Each name is compared with all records, since several may share it, and case is ignored.
        // This is a full pass over the table for each of the 200 names.
        for (size_t other = 1; other <= n; ++other) {
            if (CompareNoCase(rows[other].NameView(), name) != 0) continue;
            ++byName.Count;
            byName.Checksum += RowHash(rows[other]);
        }
    }
    TPhaseAnswer byId;
    const TFilterCondition idRange = FilterIdRange(params);
    TPhaseAnswer byQty;
    for (size_t id = 1; id <= n; ++id) {
        const uint64_t hash = RowHash(rows[id]);
        // Takes its bounds from FilterIdRange, the same function the run uses, so the two cannot
        // drift apart.
        if (static_cast<int32_t>(id) >= idRange.Low && static_cast<int32_t>(id) <= idRange.High) {
            ++byId.Count;
            byId.Checksum += hash;
        }
        if (rows[id].Qty < FilterQtyLimit) {
            ++byQty.Count;
            byQty.Checksum += hash;
        }
    }

    // The position is the workload number minus 1, so the order must follow TWorkload. The BLOB
    // answer stands twice because writing and reading back should give the same count and
    // checksum.
    std::vector<std::vector<TPhaseAnswer>> answers = {
        {all},     {lookups}, {all},         {range},
        {updated}, {deleted}, {blobs, blobs}, {byName, byId, byQty}, {all}, {all}};
    // These land from index 10 on, the place of workload 11, so they have to arrive in the order
    // of the SQL workloads, one answer each.
    for (const TPhaseAnswer& answer : ExpectedSqlAnswers(params, rows)) answers.push_back({answer});
    return answers;
}

}  // namespace quarne::bench
