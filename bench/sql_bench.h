// The SQL workloads' side of an engine: six statements over Items and Orders, each
// prepared once and run many times with new parameters, and the rows they exchange. One
// implementation per engine (QUARNE's TQueryStatement, SQLite's prepared statements), made
// by TBenchEngine::OpenSql on the engine's open database and valid while it stays open.
// Failures are std::runtime_error, as the engines' own.
#pragma once

#include <cstdint>
#include <functional>

#include "bench/bench_engine.h"

namespace quarne::bench {

// One row of the join: the order's ID, item and amount, and its item's Qty.
struct TJoinRow {
    int32_t OrderId = 0;
    int32_t ItemId = 0;
    int32_t Amount = 0;
    int32_t Qty = 0;
};
using TJoinCallback = std::function<void(const TJoinRow&)>;

// One group of the GROUP BY over Qty.
struct TGroupRow {
    int32_t Qty = 0;
    int64_t Count = 0;
    int64_t SumOfIds = 0;
    double AveragePrice = 0;
};
using TGroupCallback = std::function<void(const TGroupRow&)>;

// The rows of the TOP workload.
constexpr int32_t SqlTopRows = 100;

class TSqlStatements {
public:
    virtual ~TSqlStatements() = default;

    // SELECT ID, Name, Qty, Price FROM Items WHERE ID = ?, a live result; false for none.
    virtual bool PointSelect(int32_t id, TBenchRow& row) = 0;
    // WHERE ID >= ? AND ID <= ? ORDER BY ID, live: the primary index gives the order.
    virtual void IdRange(int32_t low, int32_t high, const TRowCallback& callback) = 0;
    // Orders JOIN Items ON Items.ID = Orders.ItemId WHERE Orders.Customer = ?: the
    // customer index narrows the smaller table, the primary index of Items joins.
    virtual void OrdersOfCustomer(int32_t customer, const TJoinCallback& callback) = 0;
    // SELECT Qty, COUNT(*), SUM(ID), AVG(Price) FROM Items WHERE ID >= ? GROUP BY Qty.
    virtual void GroupByQty(int32_t lowestId, const TGroupCallback& callback) = 0;
    // WHERE Qty < ? ORDER BY Price DESC, ID, the first SqlTopRows rows (no index on Price).
    virtual void TopByPrice(int32_t qtyBelow, const TRowCallback& callback) = 0;
    // UPDATE Items SET Qty = ? WHERE ID >= ? AND ID <= ?; the rows changed.
    virtual int64_t UpdateQtyRange(int32_t low, int32_t high, int32_t qty) = 0;
};

}  // namespace quarne::bench
