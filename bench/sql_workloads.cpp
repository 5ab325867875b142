// The SQL workloads and their expected answers.
#include "bench/sql_workloads.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "bench/report_format.h"
#include "bench/sql_bench.h"
#include "bench/stopwatch.h"

namespace quarne::bench {

namespace {

// Runs six SQL workloads against an engine and, separately, computes from the generated records
// what each must return. Both sides draw parameters through the same helpers, seeded from the
// params and the workload, so they see identical IDs, ranges and limits without handing them over.
// An answer is a count plus a sum of row hashes and so does not depend on the order of delivery;
// where order matters, the callbacks check it and throw. A change to the number or order of draws
// has to stay inside the shared helpers, or the two sides no longer match.
constexpr int32_t RangeLength = 100;
constexpr int32_t UpdateLength = 10;
constexpr int32_t JoinRuns = 1000;
constexpr int32_t GroupRuns = 3;
constexpr int32_t TopRuns = 5;

// A fiftieth of the records, but at least one run: 100,000 records give 2,000, while 30 give 0 by
// integer division, which max raises to 1.
int32_t PointRuns(const TBenchParams& params) { return std::max(1, params.RecordCount / 50); }
int32_t RangeRuns(const TBenchParams& params) { return std::max(1, params.RecordCount / 1000); }

[[noreturn]] void Wrong(const std::string& what) { throw std::runtime_error(what); }

// Folds the four values in turn into one seed, in unsigned arithmetic that wraps, and lets one
// step of the generator scatter it. The position of a value counts, so both sides must pass the
// fields in the same order.
uint64_t Hash(uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    return TBenchRandom(((a * 0x9E3779B97F4A7C15ull + b) * 0xC2B2AE3D27D4EB4Full + c) *
                            0x165667B19E3779F9ull +
                        d)
        .Next();
}

uint64_t JoinHash(const TJoinRow& row) {
    return Hash(static_cast<uint32_t>(row.OrderId), static_cast<uint32_t>(row.ItemId),
                static_cast<uint32_t>(row.Amount), static_cast<uint32_t>(row.Qty));
}

// The average to the cent: the engines add the prices in their own order.
uint64_t GroupHash(const TGroupRow& row) {
    return Hash(static_cast<uint32_t>(row.Qty), static_cast<uint64_t>(row.Count),
                static_cast<uint64_t>(row.SumOfIds),
                static_cast<uint64_t>(std::llround(row.AveragePrice * 100)));
}

// The parameters of one workload, drawn from its own stream.
class TSqlParams {
public:
    TSqlParams(const TBenchParams& params, TWorkload workload)
        : Random(StreamSeed(params.Seed, static_cast<TStream>(static_cast<int>(TStream::Sql) +
                                                              static_cast<int>(workload)))),
          Count(params.RecordCount) {}
    int32_t Id() { return static_cast<int32_t>(Random.Below(static_cast<uint32_t>(Count))) + 1; }
    int32_t Below(int32_t bound) { return static_cast<int32_t>(Random.Below(static_cast<uint32_t>(bound))); }
    // low and high of an ID range of the given length within 1..N.
    void Range(int32_t length, int32_t& low, int32_t& high) {
        // With 1,000 records and a length of 100, a low of 950 gives 950..1000, which is 51 IDs,
        // because the end is cut at the record count. The expected answers index an array up to
        // this same end.
        low = Id();
        high = std::min(Count, low + length - 1);
    }

private:
    TBenchRandom Random;
    int32_t Count;
};

struct TRangeOp {
    int32_t Low = 0, High = 0, Qty = 0;
};

std::vector<int32_t> PointIds(const TBenchParams& params) {
    TSqlParams draw(params, TWorkload::SqlPoint);
    std::vector<int32_t> ids(static_cast<size_t>(PointRuns(params)));
    for (int32_t& id : ids) id = draw.Id();
    return ids;
}

// Serves both range workloads. The update draws a Qty after each range from the same stream, so
// its sequence is ID, Qty, ID, Qty; the read draws IDs alone.
std::vector<TRangeOp> Ranges(const TBenchParams& params, TWorkload workload) {
    TSqlParams draw(params, workload);
    const bool update = workload == TWorkload::SqlUpdate;
    std::vector<TRangeOp> ranges(static_cast<size_t>(RangeRuns(params)));
    for (TRangeOp& range : ranges) {
        draw.Range(update ? UpdateLength : RangeLength, range.Low, range.High);
        if (update) range.Qty = draw.Below(1000000);
    }
    return ranges;
}

std::vector<int32_t> Customers(const TBenchParams& params) {
    TSqlParams draw(params, TWorkload::SqlJoin);
    std::vector<int32_t> customers(JoinRuns);
    for (int32_t& customer : customers) customer = draw.Below(OrderCustomers(params)) + 1;
    return customers;
}

std::vector<int32_t> LowestIds(const TBenchParams& params) {
    TSqlParams draw(params, TWorkload::SqlGroup);
    std::vector<int32_t> ids(GroupRuns);
    // The lowest ID is at most 10, so nearly the whole table is grouped while the parameter still
    // varies. In a table of 5 records a draw of 8 is cut to 5, which leaves a row to group.
    for (int32_t& id : ids) id = std::min(params.RecordCount, draw.Below(10) + 1);
    return ids;
}

std::vector<int32_t> QtyLimits(const TBenchParams& params) {
    TSqlParams draw(params, TWorkload::SqlTop);
    std::vector<int32_t> limits(TopRuns);
    for (int32_t& limit : limits) limit = 100 + draw.Below(901);
    return limits;
}

// Orders made, untimed, in one transaction.
void MakeOrders(TBenchEngine& engine, const TBenchParams& params) {
    engine.CreateOrderTable();
    // One transaction spares the engine a commit for each order. The generator is built from
    // params alone, so ExpectedSqlAnswers can produce the same orders again instead of reading
    // them back.
    engine.BeginTransaction();
    TOrderGenerator generator(params);
    TOrderRow order;
    for (int32_t i = 0; i < OrderCount(params); ++i) {
        generator.Next(order);
        engine.AppendOrder(order);
    }
    engine.Commit();
}

// Price descending, then ID: the order of the TOP workload.
bool PriceOrder(const TBenchRow& a, const TBenchRow& b) {
    // The ID settles equal prices, so the cut after SqlTopRows is definite: of IDs 7 and 3 at one
    // price, 3 comes first. A row compared with itself gives false, which lets the runner catch an
    // immediate repeat.
    return a.Price != b.Price ? a.Price > b.Price : a.Id < b.Id;
}

}  // namespace

bool IsSqlWorkload(TWorkload workload) {
    // Relies on the six SQL values standing next to each other in TWorkload, with SqlPoint first
    // and SqlUpdate last.
    return static_cast<int>(workload) >= static_cast<int>(TWorkload::SqlPoint) &&
           static_cast<int>(workload) <= static_cast<int>(TWorkload::SqlUpdate);
}

std::string SqlPhaseLabel(TWorkload workload, const TBenchParams& params) {
    switch (workload) {
        case TWorkload::SqlPoint:
            return "11 SQL SELECT by ID (live), " + GroupThousands(PointRuns(params));
        case TWorkload::SqlRange:
            return "12 SQL ID range ORDER BY ID (live), " + GroupThousands(RangeRuns(params)) +
                   " x " + std::to_string(RangeLength);
        case TWorkload::SqlJoin:
            return "13 SQL join on a customer's orders, " + GroupThousands(JoinRuns);
        case TWorkload::SqlGroup:
            return "14 SQL GROUP BY Qty: COUNT, SUM, AVG, " + std::to_string(GroupRuns) + " x " +
                   GroupThousands(params.RecordCount);
        case TWorkload::SqlTop:
            return "15 SQL ORDER BY Price TOP " + std::to_string(SqlTopRows) + ", " +
                   std::to_string(TopRuns) + " runs";
        case TWorkload::SqlUpdate:
            return "16 SQL UPDATE ID range, " + GroupThousands(RangeRuns(params)) + " x " +
                   std::to_string(UpdateLength) + " (one transaction)";
        default:
            return {};
    }
}

// Data and parameters are made ready before the clock starts. SqlJoin creates Orders itself, so it
// needs a database without that table; SqlUpdate leaves changed Qty values behind, so workloads
// checked against the generated records must come before it on the same database.
TPhaseResult RunSqlWorkload(TWorkload workload, TBenchEngine& engine, const TBenchParams& params) {
    if (workload == TWorkload::SqlJoin) MakeOrders(engine, params);
    TPhaseResult result;
    TPhaseAnswer& answer = result.Answer;
    TStopwatch watch;
    std::unique_ptr<TSqlStatements> sql = engine.OpenSql();
    switch (workload) {
        case TWorkload::SqlPoint: {
            const std::vector<int32_t> ids = PointIds(params);
            TBenchRow row;
            watch.Start();
            for (int32_t id : ids) {
                // A missing row does not throw here; it shows as a Count below the expected one.
                if (!sql->PointSelect(id, row)) continue;
                if (row.Id != id) Wrong("SELECT of ID " + std::to_string(id) + " found " + std::to_string(row.Id));
                ++answer.Count;
                answer.Checksum += RowHash(row);
            }
            watch.Stop();
            break;
        }
        case TWorkload::SqlRange: {
            const std::vector<TRangeOp> ranges = Ranges(params, workload);
            watch.Start();
            for (const TRangeOp& range : ranges) {
                // Starting one below the range lets a single test catch an ID before it, a repeat
                // and a step backwards. For 5..104 last begins at 4, so 5 passes and a second 5
                // fails. A gap passes and shows in Count and Checksum instead.
                int32_t last = range.Low - 1;
                sql->IdRange(range.Low, range.High, [&](const TBenchRow& row) {
                    if (row.Id <= last || row.Id > range.High)
                        Wrong("range " + std::to_string(range.Low) + ".." + std::to_string(range.High) +
                              " delivered ID " + std::to_string(row.Id) + " after " + std::to_string(last));
                    last = row.Id;
                    ++answer.Count;
                    answer.Checksum += RowHash(row);
                });
            }
            watch.Stop();
            break;
        }
        case TWorkload::SqlJoin: {
            const std::vector<int32_t> customers = Customers(params);
            watch.Start();
            for (int32_t customer : customers) {
                sql->OrdersOfCustomer(customer, [&](const TJoinRow& row) {
                    ++answer.Count;
                    answer.Checksum += JoinHash(row);
                });
            }
            watch.Stop();
            break;
        }
        case TWorkload::SqlGroup: {
            const std::vector<int32_t> lowest = LowestIds(params);
            watch.Start();
            for (int32_t id : lowest) {
                sql->GroupByQty(id, [&](const TGroupRow& row) {
                    ++answer.Count;
                    answer.Checksum += GroupHash(row);
                });
            }
            watch.Stop();
            break;
        }
        case TWorkload::SqlTop: {
            const std::vector<int32_t> limits = QtyLimits(params);
            watch.Start();
            for (int32_t limit : limits) {
                TBenchRow last;
                int32_t rows = 0;
                sql->TopByPrice(limit, [&](const TBenchRow& row) {
                    // Checks the filter, the order against the previous row and the row limit.
                    // rows is raised last in the condition, so it is still 0 for the first row,
                    // which has no predecessor, and the 101st row fails.
                    if (row.Qty >= limit || (rows > 0 && !PriceOrder(last, row)) || ++rows > SqlTopRows)
                        Wrong("ORDER BY Price delivered ID " + std::to_string(row.Id) + " out of order");
                    last = row;
                    ++answer.Count;
                    answer.Checksum += RowHash(row);
                });
            }
            watch.Stop();
            break;
        }
        case TWorkload::SqlUpdate: {
            const std::vector<TRangeOp> ranges = Ranges(params, workload);
            watch.Start();
            engine.BeginTransaction();
            for (const TRangeOp& range : ranges)
                answer.Count += sql->UpdateQtyRange(range.Low, range.High, range.Qty);
            engine.Commit();
            watch.Stop();
            // The statements are released and the clock has stopped before the table is read back.
            // The count tells only how many rows were changed; the checksum of the stored rows
            // shows whether they hold the right Qty.
            sql.reset();
            answer.Checksum = ScanAnswer(engine).Checksum;
            break;
        }
        default:
            throw std::runtime_error("not an SQL workload");
    }
    result.Nanoseconds = watch.Nanoseconds();
    return result;
}

// Works out the answers in plain loops, without an engine. IDs index rows directly, so it must
// reach index RecordCount. Slot 0 of the result belongs to SqlPoint and slot 5 to SqlUpdate.
std::vector<TPhaseAnswer> ExpectedSqlAnswers(const TBenchParams& params,
                                             const std::vector<TBenchRow>& rows) {
    const int32_t n = params.RecordCount;
    std::vector<TPhaseAnswer> answers(6);

    for (int32_t id : PointIds(params)) {
        ++answers[0].Count;
        answers[0].Checksum += RowHash(rows[static_cast<size_t>(id)]);
    }

    for (const TRangeOp& range : Ranges(params, TWorkload::SqlRange))
        for (int32_t id = range.Low; id <= range.High; ++id) {
            ++answers[1].Count;
            answers[1].Checksum += RowHash(rows[static_cast<size_t>(id)]);
        }

    {
        // Grouping the orders once lets each lookup read just its own customer's orders. A
        // customer drawn twice is counted twice, as the statement runs twice.
        std::vector<std::vector<TOrderRow>> byCustomer(static_cast<size_t>(OrderCustomers(params)) + 1);
        TOrderGenerator generator(params);
        TOrderRow order;
        for (int32_t i = 0; i < OrderCount(params); ++i) {
            generator.Next(order);
            byCustomer[static_cast<size_t>(order.Customer)].push_back(order);
        }
        for (int32_t customer : Customers(params))
            for (const TOrderRow& o : byCustomer[static_cast<size_t>(customer)]) {
                ++answers[2].Count;
                answers[2].Checksum +=
                    JoinHash({o.Id, o.ItemId, o.Amount, rows[static_cast<size_t>(o.ItemId)].Qty});
            }
    }

    for (int32_t lowest : LowestIds(params)) {
        // Qty indexes the groups directly, so the generated values must lie in 0..999.
        std::vector<TGroupRow> groups(1000);
        std::vector<double> sums(1000);
        for (int32_t id = lowest; id <= n; ++id) {
            const TBenchRow& row = rows[static_cast<size_t>(id)];
            TGroupRow& group = groups[static_cast<size_t>(row.Qty)];
            group.Qty = row.Qty;
            ++group.Count;
            group.SumOfIds += id;
            sums[static_cast<size_t>(row.Qty)] += row.Price;
        }
        for (size_t qty = 0; qty < groups.size(); ++qty) {
            // GROUP BY yields no row for a Qty that does not occur, and skipping it also avoids
            // dividing by zero. Prices 1.00 and 2.00 under one Qty average 1.5 and enter the hash
            // as 150.
            if (groups[qty].Count == 0) continue;
            groups[qty].AveragePrice = sums[qty] / static_cast<double>(groups[qty].Count);
            ++answers[3].Count;
            answers[3].Checksum += GroupHash(groups[qty]);
        }
    }

    for (int32_t limit : QtyLimits(params)) {
        std::vector<TBenchRow> matching;
        for (int32_t id = 1; id <= n; ++id)
            if (rows[static_cast<size_t>(id)].Qty < limit) matching.push_back(rows[static_cast<size_t>(id)]);
        const size_t top = std::min<size_t>(matching.size(), SqlTopRows);
        // Just the first rows need to be in order. With 40 matches top is 40, and the whole vector
        // is sorted.
        std::partial_sort(matching.begin(), matching.begin() + static_cast<std::ptrdiff_t>(top),
                          matching.end(), PriceOrder);
        for (size_t i = 0; i < top; ++i) {
            ++answers[4].Count;
            answers[4].Checksum += RowHash(matching[i]);
        }
    }

    {
        std::vector<int32_t> qty(static_cast<size_t>(n) + 1);
        for (int32_t id = 1; id <= n; ++id) qty[static_cast<size_t>(id)] = rows[static_cast<size_t>(id)].Qty;
        for (const TRangeOp& range : Ranges(params, TWorkload::SqlUpdate))
            for (int32_t id = range.Low; id <= range.High; ++id) {
                // Ranges may overlap, and the later one wins. After 1..10 and then 5..14, IDs 5 to
                // 10 hold the second Qty, and Count is 20 for 14 different rows, because each
                // statement reports its own changes.
                qty[static_cast<size_t>(id)] = range.Qty;
                ++answers[5].Count;
            }
        // Unchanged records are hashed too, so an update that strays outside its range also alters
        // the checksum.
        for (int32_t id = 1; id <= n; ++id) {
            TBenchRow row = rows[static_cast<size_t>(id)];
            row.Qty = qty[static_cast<size_t>(id)];
            answers[5].Checksum += RowHash(row);
        }
    }
    return answers;
}

}  // namespace quarne::bench
