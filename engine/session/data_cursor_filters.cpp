// The cursor's filters: the list and its changes (add, drop, activate, deactivate, a new
// expression), copies for a clone, and the record tests the filters ask for (one record, or
// a scan over a bitmap). The view's bitmaps and their upkeep are data_cursor_view.cpp's, the
// optimiser and the index answers data_cursor_optimizer.cpp's, a filter text's compilation
// data_cursor_filter_text.cpp's.
//
// A change to the list keeps the view right: the filters evaluated after the changed one
// may have started from its records, so each of them is computed again.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/expr/binary_ops.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/type_rules.h"
#include "engine/expr/value_access.h"
#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

namespace {

constexpr size_t NoFilter = TFilterList::NoFilter;

// A scan's test of the commonest conditions without the evaluator's node copies: comparisons
// of a numeric, date, time or boolean column with a constant, joined by AND and OR. Each
// comparison reads its column into one scratch value (its size, null flag and the bytes the
// comparison reads set to the column node's first, as in the evaluator's fresh copy) and
// answers with CompareValues, which is what the evaluator stores for it; AND and OR of such
// comparisons are never NULL, so they join the answers directly. Any other tree is left to
// the evaluator (Usable() false).
class TDirectFilterTest {
public:
    TDirectFilterTest(const TExpToken& node, void* source, TColumnValueCallback callback,
                      uint16_t language, uint16_t sort)
        : Source(source), Callback(callback), Language(language), Sort(sort) {
        Root = Build(node, 0);
    }
    ~TDirectFilterTest() {
        for (TExpToken*& scratch : Scratch)
            ReleaseToken(scratch);
    }
    TDirectFilterTest(const TDirectFilterTest&) = delete;
    TDirectFilterTest& operator=(const TDirectFilterTest&) = delete;

    static constexpr int32_t FixedValueBytes = 16;

    bool Usable() const { return Root >= 0; }
    // Lets the integer comparisons read their fields from the record themselves; field
    // gives the descriptor the column reader reads a column's field number by.
    template <class F>
    void ReadStoredIntegers(F&& field) {
        for (TStep& step : Steps) {
            if (!step.Integers) continue;
            const TFieldDescriptor* descriptor = field(step.Column->FieldNo);
            if (descriptor == nullptr || descriptor->FieldType != step.Column->DataType) continue;
            step.StoredOffset = descriptor->Offset;
            step.StoredNeverNull = descriptor->IsAutoInc();
        }
    }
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
    };

    static bool FixedWidthColumn(const TExpToken& node) {
        if (node.Kind != ExpNodeKind::Column || node.Left != nullptr || node.Right != nullptr ||
            !node.Arguments.empty() || node.FieldNo <= 0)
            return false;
        switch (node.DataType) {
            case FieldType::Date:
            case FieldType::Boolean:
            case FieldType::SmallInt:
            case FieldType::Integer:
            case FieldType::Float:
            case FieldType::Time:
            case FieldType::TimeStamp:
            case FieldType::Word:
            case FieldType::LargeInt:
                return true;
            default:
                return false;
        }
    }
    static bool PlainConstant(const TExpToken& node) {
        return node.Kind == ExpNodeKind::Constant && node.Left == nullptr &&
               node.Right == nullptr && node.Arguments.empty() && node.Value != nullptr;
    }

    // The step index for node, -1 when it is none of the forms above. Depth is bounded by the
    // tree's own (MaxTokenTreeDepth), which the evaluator recurses over as well.
    int32_t Build(const TExpToken& node, int32_t depth) {
        if (depth > MaxTokenTreeDepth || node.Kind != ExpNodeKind::Binary ||
            node.Left == nullptr || node.Right == nullptr)
            return -1;
        const uint8_t code = node.Code & 0x7F;
        TStep step;
        step.Code = code;
        if (code == ExpOpCode::And || code == ExpOpCode::Or) {
            // Both operands must be comparisons or joins of them, whose values are booleans.
            step.First = Build(*node.Left, depth + 1);
            if (step.First < 0) return -1;
            step.Second = Build(*node.Right, depth + 1);
            if (step.Second < 0) return -1;
        } else if (code >= ExpOpCode::Equal && code <= ExpOpCode::LessOrEqual) {
            if (FixedWidthColumn(*node.Left) && PlainConstant(*node.Right)) {
                step.Column = node.Left;
                step.Constant = node.Right;
            } else if (PlainConstant(*node.Left) && FixedWidthColumn(*node.Right)) {
                step.Column = node.Right;
                step.Constant = node.Left;
                step.ColumnOnLeft = false;
            } else {
                return -1;
            }
            step.Integers = IsIntegerType(step.Column->DataType) &&
                            IsIntegerType(step.Constant->DataType) && step.Constant->IsNull == 0;
            if (step.Integers) step.ConstantInteger = value_access::IntegerOf(*step.Constant);
            TValuePtr held(NewToken());
            Scratch.push_back(held.get());
            TExpToken* scratch = held.release();
            scratch->Assign(*step.Column);
            scratch->Left = scratch->Right = scratch->Third = scratch->Parent = nullptr;
            scratch->Arguments.clear();
            scratch->Kind = ExpNodeKind::Constant;
            step.First = static_cast<int32_t>(Scratch.size() - 1);
        } else {
            return -1;
        }
        Steps.push_back(step);
        return static_cast<int32_t>(Steps.size() - 1);
    }

    bool TestStep(const TStep& step, const uint8_t* record) {
        if (step.Code == ExpOpCode::And)
            return TestStep(Steps[static_cast<size_t>(step.Second)], record) &&
                   TestStep(Steps[static_cast<size_t>(step.First)], record);
        if (step.Code == ExpOpCode::Or)
            return TestStep(Steps[static_cast<size_t>(step.Second)], record) ||
                   TestStep(Steps[static_cast<size_t>(step.First)], record);
        if (step.StoredOffset >= 0) {
            const uint8_t* at = record + step.StoredOffset;
            if (step.StoredNeverNull || at[0] != 0) {
                // The identity is stored without a flag byte.
                const int64_t v =
                    StoredInteger(step.Column->DataType, step.StoredNeverNull ? at : at + 1);
                return step.ColumnOnLeft
                           ? CompareByOperator<int64_t>(step.Code, v, step.ConstantInteger)
                           : CompareByOperator<int64_t>(step.Code, step.ConstantInteger, v);
            }
        }
        return TestThroughReader(step, record);
    }

    // A comparison with its column read by the column reader: out of line, so that the
    // steps above stay small.
    [[gnu::noinline]] bool TestThroughReader(const TStep& step, const uint8_t* record) {
        TExpToken& value = *Scratch[static_cast<size_t>(step.First)];
        const TExpToken& column = *step.Column;
        value.Size = column.Size;
        value.IsNull = column.IsNull;
        value.ReserveValue(std::max<int32_t>(value.Size, TExpToken::DefaultValueSize));
        // The comparison reads at most 8 bytes of these types (a NULL's too): those bytes
        // start as the column node's, as in a fresh copy.
        const int32_t kept = std::min({column.ValueCapacity, value.ValueCapacity, FixedValueBytes});
        if (kept > 0) std::memcpy(value.Value, column.Value, static_cast<size_t>(kept));
        Callback(Source, record, value);
        if (step.Integers && value.IsNull == 0) {
            const int64_t v = value_access::IntegerOf(value);
            return step.ColumnOnLeft ? CompareByOperator<int64_t>(step.Code, v, step.ConstantInteger)
                                     : CompareByOperator<int64_t>(step.Code, step.ConstantInteger, v);
        }
        return step.ColumnOnLeft
                   ? CompareValues(step.Code, value, *step.Constant, Language, Sort)
                   : CompareValues(step.Code, *step.Constant, value, Language, Sort);
    }

    // The stored bytes of an integer field as value_access::IntegerOf reads them.
    static int64_t StoredInteger(uint8_t type, const uint8_t* bytes) {
        switch (type) {
            case FieldType::SmallInt:
                return static_cast<int16_t>(LoadU16LE(bytes));
            case FieldType::Word:
                return LoadU16LE(bytes);
            case FieldType::Integer:
                return LoadI32LE(bytes);
            case FieldType::LargeInt:
                return static_cast<int64_t>(LoadU64LE(bytes));
            default:
                return 0;
        }
    }

    void* Source;
    TColumnValueCallback Callback;
    uint16_t Language;
    uint16_t Sort;
    std::vector<TStep> Steps;
    std::vector<TExpToken*> Scratch;
    int32_t Root = -1;
};

}  // namespace

bool TDataCursor::HasActiveFilter() const {
    return Filters.HasActive();
}

void TDataCursor::SetFilterIndexUse(bool allowed) {
    Filters.SetIndexUse(allowed);
}

TFilter* TDataCursor::AddFilter(const TFilterRequest& request) {
    // A tree handed over to own is freed whatever goes wrong before the filter takes it.
    TTokenTreePtr given(request.OwnsTree ? request.Tree : nullptr);
    CheckOpen();
    if (Filters.Full()) RaiseError(QUARNE_INTERNALLIMIT);
    if (Remote) return Remote->AddFilter(request);
    TExpToken* tree = nullptr;
    TFilterOptions options;
    options.EvaluateAfterEarlier = request.EvaluateAfterEarlier;
    options.Estimate = request.Estimate;
    options.UseKeyCounts = request.UseKeyCounts;
    TTokenTreePtr compiled;
    if (!request.Text.empty()) {
        compiled.reset(CompileFilterText(request.Text, request.CaseInsensitive, request.NoPartialCompare));
        tree = compiled.get();
        options.OwnsTree = true;
    } else if (request.Tree != nullptr) {
        tree = request.Tree;
        options.OwnsTree = request.OwnsTree;
    } else if (request.Callback == nullptr) {
        RaiseError(QUARNE_INVALIDFILTER, {}, {}, "filter expression is invalid");
    }
    auto filter = std::make_unique<TFilter>(*this, tree, request.DataSet,
                                            tree == nullptr ? request.Callback : nullptr, options,
                                            true);
    // The filter owns the tree from here on.
    if (tree == compiled.get()) (void)compiled.release();
    if (tree == given.get()) (void)given.release();
    filter->SetIndexUseAllowed(Filters.IndexUseAllowed());
    if (tree != nullptr) {
        const bool ninetyRule = request.UseKeyCounts && SqlSource && !ResultCursor;
        filter->SetOptimizationLevel(WithChangeCheck(
            [&] { return AnalyzeOptimization(tree, request.Estimate, ninetyRule); }));
    }
    return Filters.Add(std::move(filter));
}

// ---- Changes to the list ----


void TDataCursor::DropAllFilters() {
    if (Filters.empty()) return;
    Filters.Clear();
    if (!Opened) return;
    // Range and live stay as they are; without the filters their combination is the view.
    UpdateFilterState();
    CombineFilterBitmaps();
}

void TDataCursor::DropFilter(TFilter* filter) {
    CheckOpen();
    if (Remote) return Remote->DropFilter(filter);
    if (filter == nullptr) {
        WithChangeCheck([&] {
            DropAllFilters();
            ResyncCurrentRecord();
        });
        return;
    }
    const size_t index = Filters.IndexOf(filter);
    if (index == NoFilter) RaiseError(QUARNE_NOSUCHFILTER);
    const bool wasActive = filter->IsActive();
    Filters.Erase(index);
    if (wasActive) UpdateViewAfterFilterChange(index);
}

void TDataCursor::ActivateFilter(TFilter* filter) {
    SetFilterActivity(filter, true);
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
    SetFilterActivity(filter, false);
}

void TDataCursor::SetFilterActivity(TFilter* filter, bool active) {
    CheckOpen();
    if (Remote) return Remote->SetFilterActivity(filter, active);
    size_t from = 0;
    if (filter == nullptr) {
        for (const auto& f : Filters)
            f->SetActive(active);
    } else {
        from = Filters.IndexOf(filter);
        if (from == NoFilter) RaiseError(QUARNE_NOSUCHFILTER);
        if (filter->IsActive() == active) return;
        filter->SetActive(active);
    }
    try {
        UpdateViewAfterFilterChange(from);
    } catch (...) {
        // A filter that cannot be evaluated does not stay active with half its records.
        if (active) {
            for (size_t i = from; i < Filters.size(); ++i)
                if (filter == nullptr || &Filters[i] == filter) Filters[i].SetActive(false);
            try {
                UpdateViewAfterFilterChange(from);
            } catch (...) {
                // The first error is the one to report.
            }
        }
        throw;
    }
}

void TDataCursor::SetFilterExpression(TExpToken* tree, TFilter* filter) {
    CheckOpen();
    if (Remote) return Remote->SetFilterExpression(tree, filter);
    const size_t index = Filters.IndexOf(filter);
    if (index == NoFilter || !filter->IsActive()) RaiseError(QUARNE_NOSUCHFILTER);
    filter->SetExpression(tree);
    filter->SetOptimizationLevel(
        tree == nullptr ? 0 : WithChangeCheck([&] { return AnalyzeOptimization(tree, false, false); }));
    UpdateViewAfterFilterChange(index);
}

void TDataCursor::UpdateViewAfterFilterChange(size_t from) {
    WithChangeCheck([&] {
        const bool wasOnBitmaps = View.IsOnBitmaps();
        UpdateFilterState();
        if (View.IsOnBitmaps()) {
            // Off the bitmaps the range and live bitmaps were emptied: all of them anew.
            if (!wasOnBitmaps || View.GetSlotCount() != Table->GetPhysicalRecordCount())
                RebuildFilterBitmaps();
            else
                ApplyFiltersFrom(from);
        }
        ResyncCurrentRecord();
    });
}

void TDataCursor::ApplyFiltersFrom(size_t from) {
    if (View.IsRebuilding() || ComputingBounds || !View.HasBitmaps()) return;
    {
        TCursorView::TRebuild rebuild(View);
        const uint32_t restarts = Restarts;
        EvaluateFilters(from);
        // Another program's change on the way: everything again, from the indexes.
        if (restarts != Restarts) from = NoFilter;
    }
    if (from == NoFilter)
        RebuildFilterBitmaps();
    else
        CombineFilterBitmaps();
}

void TDataCursor::EvaluateFilters(size_t from) {
    const bool rangeActive = RangeActive && !IsNaturalOrder();
    for (size_t i = from; i < Filters.size(); ++i) {
        TFilter& filter = Filters[i];
        if (!filter.IsActive() || filter.GetBitmap() == nullptr) continue;
        TRecordsBitmap& bitmap = *filter.GetBitmap();
        bitmap.Assign(View.Live());
        if (rangeActive) bitmap.AndWith(View.Range());
        if (filter.EvaluatesAfterEarlier() && filter.GetOptimizationLevel() != 2) {
            for (size_t j = 0; j < i; ++j)
                if (Filters[j].IsActive()) bitmap.AndWith(*Filters[j].GetBitmap());
        }
        filter.Evaluate();
    }
}

void TDataCursor::CopyFiltersFrom(const TDataCursor& other) {
    if (other.Filters.empty()) return;
    for (const auto& source : other.Filters) {
        TFilterRequest request;
        request.DataSet = source->GetDataSet();
        request.Callback = source->GetCallback();
        request.EvaluateAfterEarlier = source->EvaluatesAfterEarlier();
        request.Estimate = source->GetOptions().Estimate;
        request.UseKeyCounts = source->GetOptions().UseKeyCounts;
        if (!source->IsCallback()) {
            request.Tree = CopyTokenTree(source->GetTree());
            request.OwnsTree = true;
            RetargetColumns(request.Tree, other);
        }
        TFilter* copy = AddFilter(request);
        // The evaluation order is the source's: append in its order.
        copy->SetActive(source->IsActive());
    }
    if (HasActiveFilter()) UpdateViewAfterFilterChange(0);
}

void TDataCursor::RetargetColumns(TExpToken* tree, const TDataCursor& other) {
    // The copied columns still name the other cursor as their owner.
    void* const from = TColumnSource::ToNode(const_cast<TDataCursor*>(&other));
    void* const to = TColumnSource::ToNode(this);
    std::vector<TExpToken*> pending{tree};
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        if (node == nullptr) continue;
        if (node->Kind == ExpNodeKind::Column && node->Source == from) node->Source = to;
        pending.push_back(node->Left);
        pending.push_back(node->Right);
        for (TExpToken* argument : node->Arguments)
            pending.push_back(argument);
    }
}

// ---- Record tests ----

bool TDataCursor::TestFilterRecord(TFilter& filter, const TExpToken* node, uint8_t* recordBuffer,
                                   int32_t recordNo) {
    if (node == nullptr) {
        const TFilterRecordCallback callback = filter.GetCallback();
        return callback == nullptr || callback(filter.GetDataSet(), *this, recordBuffer, recordNo);
    }
    TValuePtr value(EvaluateExpression(node, recordBuffer, this, Fields.LanguageId, Fields.SortId,
                                       &TDataCursor::GetFilterColumnValue));
    if (value == nullptr || value->IsNull || value->Value == nullptr || value->ValueCapacity < 2)
        return false;
    return NormalizeBoolean(LoadU16LE(value->Value)) != 0;
}

void TDataCursor::ScanFilterRecords(TFilter& filter, const TExpToken* node,
                                    TRecordsBitmap& bitmap, bool onlyMembers) {
    const int32_t slots = Table->GetPhysicalRecordCount();
    if (!onlyMembers) {
        bitmap.SetRecordCount(slots);
        bitmap.SetAll();
    }
    const uint16_t imageSize = Table->GetRecordSize();
    std::vector<uint8_t> buffer(std::max<size_t>({Fields.RecordSize, imageSize, 1}));
    std::unique_ptr<TDirectFilterTest> direct;
    if (node != nullptr && Filters.DirectTestsAllowed()) {
        direct = std::make_unique<TDirectFilterTest>(*node, this, &TDataCursor::GetFilterColumnValue,
                                                     Fields.LanguageId, Fields.SortId);
        if (!direct->Usable())
            direct.reset();
        else
            direct->ReadStoredIntegers([this](int fieldNo) { return ListedField(fieldNo, false); });
    }
    // The direct test reads only the fields' stored bytes: a record the file holds in full
    // (no field added past its stored size, none computed into it) is tested where it lies.
    const bool inPlace = direct != nullptr && !Fields.HasComputedFields && Fields.RecordSize <= imageSize;
    const int32_t last = std::min(bitmap.GetRecordCount(), slots);
    bitmap.KeepMembersWhere([&](int32_t position) {
        // Records beyond the table's slots are none of its records.
        if (position > last) return false;
        // Read in place in the file's runs where the test only reads the stored image, else
        // copied out of them (or the cache, for records changed and not yet written); no
        // cache object per record either way. False: another program's change, read again.
        const uint8_t* record = nullptr;
        if (inPlace) UntilComplete([&] { return Table->PeekImage(this, position, record); });
        if (record == nullptr) {
            UntilComplete([&] { return Table->CopyImage(this, position, 1, false, true, buffer.data()); });
            if (Fields.RecordSize > imageSize)
                std::memset(buffer.data() + imageSize, 0,
                            static_cast<size_t>(Fields.RecordSize - imageSize));
            record = buffer.data();
        }
        // A deleted record is no candidate; a full scan leaves it to the live bitmap.
        if (record[RecordImage::Status] != RecordActive) return !onlyMembers;
        if (Fields.HasComputedFields) EvaluateComputedFields(buffer.data());
        return direct != nullptr ? direct->Test(record)
                                 : TestFilterRecord(filter, node, buffer.data(), position);
    });
}

}  // namespace quarne
