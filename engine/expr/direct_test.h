// TDirectConditionTest: the commonest conditions tested without the evaluator's node copies:
// comparisons of a numeric, date, time or boolean column with a constant, joined by AND and
// OR. Each comparison reads its column into one scratch value (its size, null flag and the
// bytes the comparison reads set to the column node's first, as in the evaluator's fresh
// copy) and answers with CompareValues, which is what the evaluator stores for it; AND and OR
// of such comparisons are never NULL, so they join the answers directly. Any other tree is
// left to the evaluator (Usable() false). The answer is the evaluator's: whether the tree's
// value is TRUE (a comparison is never NULL, binary_ops.h).
//
// Filter scans and the SQL engine's residual conditions use it. It refers to the tree, which
// must outlive it and not change meanwhile; its scratch values come from the pool and go
// back with it. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/exp_token.h"
#include "engine/storage/field_descriptor.h"

namespace quarne {

class TDirectConditionTest {
public:
    // source and callback are what the evaluator would be given for the tree's columns;
    // language and sort go to the comparisons.
    TDirectConditionTest(const TExpToken& node, void* source, TColumnValueCallback callback,
                         uint16_t language, uint16_t sort);
    ~TDirectConditionTest();
    TDirectConditionTest(const TDirectConditionTest&) = delete;
    TDirectConditionTest& operator=(const TDirectConditionTest&) = delete;

    static constexpr int32_t FixedValueBytes = 16;

    bool Usable() const { return Root >= 0; }
    // Lets the integer comparisons read their fields from the record themselves; field
    // gives the descriptor the column reader reads a column's field number by (nullptr: the
    // comparison keeps the reader). Only for records laid out as those descriptors say.
    template <class F>
    void ReadStoredIntegers(F&& field) {
        ReadStoredIntegersAt([&](const TExpToken& column) {
            return TStoredField{field(column.FieldNo), nullptr};
        });
    }
    // The same for a tree whose columns lie in records of their own, found by the column
    // reader (Test is then given nullptr): field gives a column node's descriptor and the
    // record it is read from, which must stay where it is while this test is used.
    struct TStoredField {
        const TFieldDescriptor* Descriptor = nullptr;
        const uint8_t* Record = nullptr;
    };
    template <class F>
    void ReadStoredIntegersAt(F&& field) {
        for (TStep& step : Steps) {
            if (!step.Integers) continue;
            const TStoredField stored = field(*step.Column);
            const TFieldDescriptor* descriptor = stored.Descriptor;
            if (descriptor == nullptr || descriptor->FieldType != step.Column->DataType) continue;
            step.StoredOffset = descriptor->Offset;
            step.StoredNeverNull = descriptor->IsAutoInc();
            step.StoredRecord = stored.Record;
        }
    }
    // REQUIRES: Usable(). record goes to the callback as the evaluator would give it.
    bool Test(const uint8_t* record) { return TestStep(Steps[static_cast<size_t>(Root)], record); }

private:
    struct TStep {
        uint8_t Code = 0;
        int32_t First = -1;   // And/Or: the operands' steps; comparisons: the scratch value
        int32_t Second = -1;
        const TExpToken* Column = nullptr;
        const TExpToken* Constant = nullptr;
        bool ColumnOnLeft = true;
        // An integer column against an integer constant that is not NULL: CompareValues
        // then compares the two as 64-bit integers, which the step does itself for a column
        // value that is not NULL.
        bool Integers = false;
        int64_t ConstantInteger = 0;
        // An integer comparison whose column is a stored field of the same type: its value
        // read straight from the record (the flag byte, then the bytes in file order; the
        // identity without a flag), as the column reader gives it. -1: through the reader.
        int32_t StoredOffset = -1;
        bool StoredNeverNull = false;  // the auto-increment field, the record's identity
        const uint8_t* StoredRecord = nullptr;  // the record it lies in; null: Test's record
    };

    // The step index for node, -1 when it is none of the forms above.
    int32_t Build(const TExpToken& node, int32_t depth);
    bool TestStep(const TStep& step, const uint8_t* record);
    // A comparison with its column read by the column reader: out of line, so that the
    // steps above stay small.
    [[gnu::noinline]] bool TestThroughReader(const TStep& step, const uint8_t* record);

    void* Source;
    TColumnValueCallback Callback;
    uint16_t Language;
    uint16_t Sort;
    std::vector<TStep> Steps;
    std::vector<TExpToken*> Scratch;
    int32_t Root = -1;
};

}  // namespace quarne
