// TComputedFields: the compiled expressions of a cursor's computed fields, one slot per
// position of its field list (empty for a stored field), and the guard that keeps an
// evaluation from starting another one (a field read during the evaluation, a BLOB opened
// for it, sets fields again). The cursor compiles the expressions from their texts and
// evaluates them into a record buffer whenever a record is read or a stored field is set
// (data_cursor_columns.cpp); they are never written to the table.
//
// Owns its trees. Owned by one cursor and used by its thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/expr/exp_token.h"

namespace quarne {

class TComputedFields {
public:
    // count empty slots, the previous expressions freed.
    void Reset(size_t count) {
        Expressions.clear();
        Expressions.resize(count);
    }
    void Clear() { Expressions.clear(); }
    // False (nothing kept) for a position outside 1..count.
    bool Set(int position, TTokenTreePtr expression) {
        if (position < 1 || position > static_cast<int>(Expressions.size())) return false;
        Expressions[static_cast<size_t>(position - 1)] = std::move(expression);
        return true;
    }
    // nullptr for none.
    TExpToken* Get(int position) const {
        if (position < 1 || position > static_cast<int>(Expressions.size())) return nullptr;
        return Expressions[static_cast<size_t>(position - 1)].get();
    }
    // each(position, expression) for every slot up to count with an expression, unless an
    // evaluation is under way already; the guard is off again however each ends.
    template <class F>
    void Evaluate(size_t count, F&& each) {
        if (Evaluating) return;
        TGuard guard(Evaluating);
        for (size_t i = 0; i < count && i < Expressions.size(); ++i)
            if (const TExpToken* expression = Expressions[i].get())
                each(static_cast<int>(i + 1), *expression);
    }
    void StopEvaluating() { Evaluating = false; }

private:
    class TGuard {
    public:
        explicit TGuard(bool& flag) : Flag(flag) { Flag = true; }
        ~TGuard() { Flag = false; }
        TGuard(const TGuard&) = delete;
        TGuard& operator=(const TGuard&) = delete;

    private:
        bool& Flag;
    };

    std::vector<TTokenTreePtr> Expressions;
    bool Evaluating = false;
};

}  // namespace quarne
