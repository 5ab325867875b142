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

#include "engine/expr/direct_test.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/type_rules.h"
#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

namespace {

constexpr size_t NoFilter = TFilterList::NoFilter;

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
    TExpToken* tree = nullptr;
    TFilterOptions options;
    options.EvaluateAfterEarlier = request.EvaluateAfterEarlier;
    options.Estimate = request.Estimate;
    options.UseKeyCounts = request.UseKeyCounts;
    TTokenTreePtr compiled;
    if (!request.Text.empty()) {
        // A remote cursor compiles the text too: the server takes the prepared tree.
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
                                            Remote == nullptr);
    // The filter owns the tree from here on.
    if (tree == compiled.get()) (void)compiled.release();
    if (tree == given.get()) (void)given.release();
    filter->SetIndexUseAllowed(Filters.IndexUseAllowed());
    if (Remote) {
        // The server evaluates it and rates it.
        Remote->AddFilter(*filter);
    } else if (tree != nullptr) {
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
    // A remote cursor's view is the server's.
    if (!Opened || Remote) return;
    // Range and live stay as they are; without the filters their combination is the view.
    UpdateFilterState();
    CombineFilterBitmaps();
}

size_t TDataCursor::FilterIndexOf(const TFilter* filter) const {
    const size_t index = Filters.IndexOf(filter);
    if (index == NoFilter) RaiseError(QUARNE_NOSUCHFILTER);
    return index;
}

void TDataCursor::DropFilter(TFilter* filter) {
    CheckOpen();
    if (filter == nullptr) {
        if (Remote) {
            Remote->DropFilter(nullptr);
            Filters.Clear();
            return;
        }
        WithChangeCheck([&] {
            DropAllFilters();
            ResyncCurrentRecord();
        });
        return;
    }
    const size_t index = FilterIndexOf(filter);
    if (Remote) Remote->DropFilter(filter);
    const bool wasActive = filter->IsActive();
    Filters.Erase(index);
    if (wasActive && !Remote) UpdateViewAfterFilterChange(index);
}

void TDataCursor::ActivateFilter(TFilter* filter) {
    SetFilterActivity(filter, true);
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
    SetFilterActivity(filter, false);
}

void TDataCursor::SetFilterActivity(TFilter* filter, bool active) {
    CheckOpen();
    size_t from = 0;
    if (filter != nullptr) {
        from = FilterIndexOf(filter);
        if (filter->IsActive() == active) return;
    }
    // The server computes the view: the flags follow once it has.
    if (Remote) Remote->SetFilterActivity(filter, active);
    if (filter == nullptr) {
        for (const auto& f : Filters)
            f->SetActive(active);
    } else {
        filter->SetActive(active);
    }
    if (Remote) return;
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
    const size_t index = Filters.IndexOf(filter);
    if (index == NoFilter || !filter->IsActive()) RaiseError(QUARNE_NOSUCHFILTER);
    if (Remote) return Remote->SetFilterExpression(tree, filter);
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
        // On the server a clone's filters answer to the handles their client knows.
        copy->SetRemoteHandle(source->GetRemoteHandle());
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
    std::unique_ptr<TDirectConditionTest> direct;
    if (node != nullptr && Filters.DirectTestsAllowed()) {
        direct = std::make_unique<TDirectConditionTest>(
            *node, this, &TDataCursor::GetFilterColumnValue, Fields.LanguageId, Fields.SortId);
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
