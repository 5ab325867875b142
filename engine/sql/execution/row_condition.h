// TRowCondition: one condition tested on every row of a statement: a join or WHERE residue on
// the current joined row, HAVING on a result record. Where it is a comparison of columns with
// constants joined by AND and OR it is tested directly (engine/expr/direct_test.h), else
// evaluated; the answer is whether its value is TRUE. On the joined row, an integer column of
// a stored field is read where it lies in its source table's record buffer (not the identity,
// which a missing outer-join row reads as NULL, nor a computed field).
//
// The tree is prepared for callback and must outlive the condition; the record buffers of
// the source tables must stay where they are while it is used (one run). One thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"

namespace quarne {

class TDataQuery;
class TDirectConditionTest;

class TRowCondition {
public:
    TRowCondition(TDataQuery& query, const TExpToken* tree, TColumnValueCallback callback);
    ~TRowCondition();
    TRowCondition(const TRowCondition&) = delete;
    TRowCondition& operator=(const TRowCondition&) = delete;

    const TExpToken* Tree() const { return Condition; }
    // Whether the tree's value is TRUE for record (nullptr for the joined row).
    bool Holds(const uint8_t* record);

private:
    TDataQuery& Query;
    const TExpToken* Condition;
    TColumnValueCallback Callback;
    std::unique_ptr<TDirectConditionTest> Direct;
};

}  // namespace quarne
