// The filter optimiser (filter_optimizer.h): the leaves a table's indexes answer, the key runs
// that mark their records, and the levels, counts and costs of a tree's nodes. Everything it
// reads of the table and its indexes goes through the key source.
#include "engine/session/filter_optimizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/expr/expression_parser.h"
#include "engine/expr/value_access.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_types.h"
#include "engine/storage/key_layout.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

using TKey = std::array<uint8_t, MaxIndexKeySize>;

// Whether an index's keys rise with the values of its first field. The descriptor says so
// (the whole index descending, or its first field alone); a value's key cannot, since the
// key an auto-increment field gives for "no value" is the key of 0, inside its range.
bool KeysAscend(const TIndexDescriptor& index) {
    return index.Descending == 0 && index.FieldDescending[0] == 0;
}

bool IsOrdered(uint8_t code) {
    return code >= ExpOpCode::Greater && code <= ExpOpCode::LessOrEqual;
}

// A column, or UPPER of a column, resolved to a field of the list.
bool ColumnOperand(const TExpToken* node, const TExpToken*& column, bool& upper) {
    if (node == nullptr) return false;
    if (node->Kind == ExpNodeKind::Column && node->FieldNo > 0) {
        column = node;
        upper = false;
        return true;
    }
    if (IsUpperOfColumn(node) && node->GetArgument(0)->FieldNo > 0) {
        column = node->GetArgument(0);
        upper = true;
        return true;
    }
    return false;
}

bool IsConstant(const TExpToken* node) {
    return node != nullptr && node->Kind == ExpNodeKind::Constant && node->IsParameter == 0;
}

bool IsIntegerFieldType(uint8_t type) {
    return type == FieldType::SmallInt || type == FieldType::Integer || type == FieldType::Word ||
           type == FieldType::LargeInt;
}

// The constant's exact integer value (integer types, and floats without a fraction).
bool IntegerValueOf(const TExpToken& constant, int64_t& value) {
    const uint8_t* v = constant.Value;
    if (v == nullptr) return false;
    switch (constant.DataType) {
        case FieldType::SmallInt:
            value = LoadI16LE(v);
            return constant.ValueCapacity >= 2;
        case FieldType::Word:
            value = LoadU16LE(v);
            return constant.ValueCapacity >= 2;
        case FieldType::Integer:
            value = LoadI32LE(v);
            return constant.ValueCapacity >= 4;
        case FieldType::LargeInt:
            value = LoadI64LE(v);
            return constant.ValueCapacity >= 8;
        case FieldType::Float: {
            if (constant.ValueCapacity < 8) return false;
            const double d = LoadDoubleLE(v);
            if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return false;
            value = static_cast<int64_t>(d);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

// What a leaf compares: its column, operator, values and string options.
struct TFilterOptimizer::TLeaf {
    const TExpToken* Column = nullptr;
    const TFieldDescriptor* Field = nullptr;  // of the key source's field list
    uint8_t Op = 0;
    bool Upper = false;
    bool CaseInsensitive = false;  // asks for a case-insensitive index
    bool IgnoreCase = false;       // a string comparison without case
    int32_t Partial = 0;
    std::vector<const TExpToken*> Values;
    // TEXTSEARCH(words, column) compared with a boolean: the words, and whether the records
    // that contain them are wanted (= TRUE, <> FALSE) or the others.
    bool TextSearch = false;
    std::string SearchText;
    bool Wanted = true;

    // An auto-increment field is the record's identity and never NULL: it has no NULL run
    // (the key BuildLeafRun gives it without a value is that of identity 0, which it can hold).
    bool HasNullRun() const { return !Field->IsAutoInc(); }
};

bool TFilterOptimizer::DescribeTextSearchLeaf(const TExpToken& node, TLeaf& leaf) const {
    const TExpToken* search = node.Left;
    if (node.Kind != ExpNodeKind::Binary ||
        (node.Code != ExpOpCode::Equal && node.Code != ExpOpCode::NotEqual) || !IsTextSearch(search))
        return false;
    const TExpToken* words = search->GetArgument(0);
    const TExpToken* column = search->GetArgument(1);
    const TExpToken* truth = node.Right;
    if (!IsConstant(words) || words->IsNull || words->DataType != FieldType::String ||
        words->Value == nullptr || column == nullptr || column->Kind != ExpNodeKind::Column ||
        column->FieldNo == 0 || !IsConstant(truth) || truth->IsNull ||
        truth->DataType != FieldType::Boolean || truth->Value == nullptr || truth->ValueCapacity < 2)
        return false;
    leaf.Field = Keys.KeyColumn(column->FieldNo);
    if (leaf.Field == nullptr || leaf.Field->Computed != 0 || !Keys.IsTextIndexField(leaf.Field->FieldNumber))
        return false;
    leaf.TextSearch = true;
    leaf.Column = column;
    leaf.Op = node.Code;
    leaf.SearchText = value_access::StoredText(*words);
    leaf.Wanted = (node.Code == ExpOpCode::Equal) == (LoadU16LE(truth->Value) != 0);
    return true;
}

bool TFilterOptimizer::DescribeLeaf(const TExpToken& node, TLeaf& leaf) const {
    if (IsTextSearch(node.Left)) return DescribeTextSearchLeaf(node, leaf);
    const TExpToken* operand = nullptr;
    if (IsComparisonNode(&node)) {
        operand = node.Left;
        if (!IsConstant(node.Right)) return false;
        leaf.Values = {node.Right};
    } else if (node.Kind == ExpNodeKind::StringCompare &&
               (node.Code == ExpOpCode::Equal || node.Code == ExpOpCode::NotEqual)) {
        operand = node.Left;
        if (!IsConstant(node.Right)) return false;
        leaf.Values = {node.Right};
        leaf.Partial = std::max<int32_t>(0, node.PartialLength);
        leaf.IgnoreCase = node.CaseInsensitive != 0;
        leaf.CaseInsensitive = leaf.IgnoreCase;
    } else if (node.Kind == ExpNodeKind::Predicate &&
               (node.Code == ExpOpCode::InList || node.Code == ExpOpCode::NotInList ||
                node.Code == ExpOpCode::Between || node.Code == ExpOpCode::NotBetween)) {
        operand = node.GetArgument(0);
        const bool between = node.Code == ExpOpCode::Between || node.Code == ExpOpCode::NotBetween;
        if (between && node.ArgumentCount() != 3) return false;
        if (node.ArgumentCount() < 2) return false;
        for (int32_t i = 1; i < node.ArgumentCount(); ++i) {
            const TExpToken* value = node.GetArgument(i);
            // A NULL among the values is left to the scan's rules.
            if (!IsConstant(value) || value->IsNull) return false;
            leaf.Values.push_back(value);
        }
    } else {
        return false;
    }
    leaf.Op = node.Code;
    if (!ColumnOperand(operand, leaf.Column, leaf.Upper)) return false;
    leaf.Field = Keys.KeyColumn(leaf.Column->FieldNo);
    if (leaf.Field == nullptr || leaf.Field->Computed != 0) return false;
    const uint8_t type = leaf.Field->FieldType;
    if (type == FieldType::Blob || type == FieldType::VarBytes) return false;
    if (leaf.Upper && type != FieldType::String) return false;
    if (leaf.Upper) leaf.CaseInsensitive = true;
    // A prefix's run of keys under a collation holds other texts too (its padding sorts
    // among them by the collation's weights): a prefix is exact only in byte order.
    if (leaf.Partial > 0 && (type != FieldType::String || Keys.KeyLanguage() != 0)) return false;
    for (const TExpToken* value : leaf.Values) {
        if (value->IsNull) {
            // = NULL and <> NULL are the NULL run and its complement; an ordered
            // comparison with NULL is the scan's.
            if (IsOrdered(leaf.Op) || leaf.Partial > 0) return false;
            continue;
        }
        std::vector<uint8_t> bytes(leaf.Field->PhysicalSize + 1u, 0);
        if (!EncodeValue(leaf, *value, bytes.data())) return false;
    }
    return true;
}

bool TFilterOptimizer::EncodeValue(const TLeaf& leaf, const TExpToken& value,
                                    uint8_t* out) const {
    const TFieldDescriptor& field = *leaf.Field;
    const int size = field.PhysicalSize;
    const uint8_t type = field.IsAutoInc() ? FieldType::LargeInt : field.FieldType;
    if (value.Value == nullptr) return false;
    if (type == FieldType::String) {
        if (value.DataType != FieldType::String) return false;
        const size_t length = value_access::StoredText(value).size();
        // A longer text would be cut to the field and match what it does not equal.
        if (length >= static_cast<size_t>(size)) return false;
        if (leaf.Partial > 0 && static_cast<size_t>(leaf.Partial) > length) return false;
        std::memcpy(out, value.Value, length);
        if (leaf.Upper && !leaf.IgnoreCase) {
            // UPPER(column) against a text with lower-case letters matches nothing, which
            // a case-insensitive index cannot tell.
            const unsigned char* upper = UpperCaseMap(Keys.KeyLanguage());
            for (size_t i = 0; i < length; ++i)
                if (upper[out[i]] != out[i]) return false;
        }
        return true;
    }
    if (IsIntegerFieldType(type) || field.IsAutoInc()) {
        int64_t v = 0;
        if (!IntegerValueOf(value, v)) return false;
        switch (field.IsAutoInc() ? FieldType::Integer : field.FieldType) {
            case FieldType::SmallInt:
                if (v < INT16_MIN || v > INT16_MAX) return false;
                StoreI16LE(out, static_cast<int16_t>(v));
                return true;
            case FieldType::Word:
                if (v < 0 || v > UINT16_MAX) return false;
                StoreU16LE(out, static_cast<uint16_t>(v));
                return true;
            case FieldType::Integer:
                if (v < INT32_MIN || v > INT32_MAX) return false;
                StoreI32LE(out, static_cast<int32_t>(v));
                return true;
            default:
                StoreI64LE(out, v);
                return true;
        }
    }
    if (type == FieldType::Float) {
        if (value.DataType == FieldType::Float) {
            if (value.ValueCapacity < 8) return false;
            std::memcpy(out, value.Value, 8);
            return true;
        }
        int64_t v = 0;
        if (!IntegerValueOf(value, v)) return false;
        StoreDoubleLE(out, static_cast<double>(v));
        return true;
    }
    // Dates, times, time stamps, booleans, BCD and bytes: the same type only.
    if (value.DataType != type || value.ValueCapacity < size) return false;
    if (type == FieldType::Bcd && value.Scale != field.Scale) return false;
    std::memcpy(out, value.Value, static_cast<size_t>(size));
    return true;
}

bool TFilterOptimizer::FindIndexForField(uint16_t fieldNo, bool caseInsensitive, bool anyCase,
                                    uint8_t& slot) const {
    const TDataTable* table = Keys.KeyTable();
    if (table == nullptr) return false;
    const TFieldDescriptor* field = nullptr;
    for (int position = 1; position <= Keys.KeyColumnCount(); ++position) {
        const TFieldDescriptor* f = Keys.KeyColumn(position);
        if (f != nullptr && f->FieldNumber == static_cast<int16_t>(fieldNo)) field = f;
    }
    const bool isString = field != nullptr && field->FieldType == FieldType::String;
    const uint8_t count = table->GetIndexCount();
    for (int s = table->HasNoPrimaryIndex() ? 1 : 0; s <= count; ++s) {
        const TIndexDescriptor& index = table->GetIndexDescriptor(static_cast<uint8_t>(s));
        if (index.FieldCount == 0 || index.FieldNumbers[0] != fieldNo) continue;
        if (!anyCase && isString && (index.CaseInsensitive != 0) != caseInsensitive) continue;
        slot = static_cast<uint8_t>(s);
        return true;
    }
    return false;
}

bool TFilterOptimizer::FindLeafIndex(const TLeaf& leaf, uint8_t& slot) const {
    if (leaf.TextSearch) {
        slot = FullTextIndexSlot;
        return true;
    }
    const bool anyCase = leaf.Values.size() == 1 && leaf.Values[0]->IsNull;
    return FindIndexForField(static_cast<uint16_t>(leaf.Field->FieldNumber), leaf.CaseInsensitive,
                             anyCase, slot);
}

// ---- Key runs in the current (borrowed) slot ----

void TFilterOptimizer::BuildLeafRun(const TLeaf& leaf, const TExpToken* value, uint8_t* low,
                               uint8_t* high) {
    TFieldDescriptor field;
    const TDataTable& table = *Keys.KeyTable();
    if (!table.GetFieldDescriptorByNumber(leaf.Field->FieldNumber, field)) Keys.RaiseIndexCorrupt();
    std::vector<uint8_t> record(std::max<size_t>(table.GetRecordSize(), RecordImage::Id + 4u) +
                                    field.PhysicalSize + 1u,
                                0);
    if (value != nullptr && !value->IsNull) {
        std::vector<uint8_t> bytes(field.PhysicalSize + 9u, 0);
        if (!EncodeValue(leaf, *value, bytes.data())) Keys.RaiseIndexCorrupt();
        if (field.IsAutoInc()) {
            std::memcpy(record.data() + RecordImage::Id, bytes.data(), 4);
        } else {
            record[field.Offset] = 1;
            std::memcpy(record.data() + field.Offset + 1, bytes.data(), field.PhysicalSize);
        }
    }
    const TKeyLayout& layout = Keys.SlotLayout();
    if (!layout.BuildKey(record.data(), low, record.data())) Keys.RaiseIndexCorrupt();
    const int length = leaf.Partial > 0 && value != nullptr && !value->IsNull
                           ? layout.KeyPrefixLength(0, leaf.Partial)
                           : layout.KeyPrefixLength(1, 0);
    std::memcpy(high, low, MaxIndexKeySize);
    layout.FillKeyLow(low, length);
    layout.FillKeyHigh(high, length);
    // A descending index keeps the padding of an ascending one: the run's first key is
    // the one that compares lower.
    if (CompareKeys(low, high) > 0) std::swap_ranges(low, low + MaxIndexKeySize, high);
}

void TFilterOptimizer::ExtremeKeys(uint8_t* lowest, uint8_t* highest) const {
    Keys.SlotLayout().SetLowestKey(lowest);
    Keys.SlotLayout().SetHighestKey(highest);
    if (CompareKeys(lowest, highest) > 0)
        std::swap_ranges(lowest, lowest + MaxIndexKeySize, highest);
}

void TFilterOptimizer::MarkKeyRun(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
    Keys.MarkKeys(low, high, bitmap);
}

void TFilterOptimizer::MarkWideKeyRun(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
    // Keys are counted from the subtree counts, and stepped by byte arithmetic only without
    // a language (the range bitmap's rule, data_cursor_view.cpp).
    const int32_t live = LiveRecordCount();
    if (Keys.KeyLanguage() != 0 || Keys.SlotIndex().NoSubtreeCount != 0 || live < 2) {
        MarkKeyRun(low, high, bitmap);
        return;
    }
    const int32_t inRun = CountKeyRun(low, high);
    if (inRun <= live - inRun) {
        MarkKeyRun(low, high, bitmap);
        return;
    }
    const uint16_t keySize = Keys.SlotIndex().KeySize;
    const TKeyLayout& layout = Keys.SlotLayout();
    TKey lowest{};
    TKey highest{};
    ExtremeKeys(lowest.data(), highest.data());
    TKey beforeStart{};
    TKey afterEnd{};
    std::memcpy(beforeStart.data(), low, MaxIndexKeySize);
    std::memcpy(afterEnd.data(), high, MaxIndexKeySize);
    if (Keys.SlotIndex().Descending != 0) {
        layout.IncrementKey(beforeStart.data(), keySize);
        layout.DecrementKey(afterEnd.data(), keySize);
    } else {
        layout.DecrementKey(beforeStart.data(), keySize);
        layout.IncrementKey(afterEnd.data(), keySize);
    }
    // A bound at the very end of the key space has nothing beyond it.
    const bool anyBefore = CompareKeys(beforeStart.data(), low) < 0;
    const bool anyAfter = CompareKeys(afterEnd.data(), high) > 0;
    if (anyBefore) {
        MarkKeyRun(lowest.data(), beforeStart.data(), bitmap);
    } else {
        bitmap.SetRecordCount(Keys.KeyTable()->GetPhysicalRecordCount());
        bitmap.ClearAll();
    }
    if (anyAfter) {
        TPooledRecordsBitmap after = NewPooledRecordsBitmap();
        MarkKeyRun(afterEnd.data(), highest.data(), *after);
        bitmap.OrWith(*after);
    }
    // Every live record has a key in the index: the rest are the run's (and slots that hold
    // no live record, which the filter's candidates take out).
    bitmap.Invert();
}

int32_t TFilterOptimizer::CountKeyRun(const uint8_t* low, const uint8_t* high) {
    return Keys.CountKeys(low, high);
}

// The records of one comparison of the leaf's column with value, or (count) the number of
// keys of its main run.
void TFilterOptimizer::MarkLeafComparison(const TLeaf& leaf, uint8_t op, const TExpToken* value,
                                     TRecordsBitmap& bitmap) {
    // The NULL run is built where it is marked or taken out, not for = and <> with a value.
    TKey nullLow{};
    TKey nullHigh{};
    const bool isNull = value == nullptr || value->IsNull;
    if (isNull) {
        BuildLeafRun(leaf, nullptr, nullLow.data(), nullHigh.data());
        if (leaf.HasNullRun()) {
            MarkKeyRun(nullLow.data(), nullHigh.data(), bitmap);
        } else {
            bitmap.SetRecordCount(Keys.KeyTable()->GetPhysicalRecordCount());
            bitmap.ClearAll();
        }
        if (op == ExpOpCode::NotEqual) bitmap.Invert();
        return;
    }
    TKey low{};
    TKey high{};
    BuildLeafRun(leaf, value, low.data(), high.data());
    if (op == ExpOpCode::Equal || op == ExpOpCode::NotEqual) {
        MarkKeyRun(low.data(), high.data(), bitmap);
        if (op == ExpOpCode::NotEqual) bitmap.Invert();
        return;
    }
    BuildLeafRun(leaf, nullptr, nullLow.data(), nullHigh.data());
    const bool ascending = KeysAscend(Keys.SlotIndex());
    TKey lowest{};
    TKey highest{};
    ExtremeKeys(lowest.data(), highest.data());
    const bool atLeast = op == ExpOpCode::Greater || op == ExpOpCode::GreaterOrEqual;
    if (atLeast == ascending)
        MarkWideKeyRun(low.data(), highest.data(), bitmap);
    else
        MarkWideKeyRun(lowest.data(), high.data(), bitmap);
    TPooledRecordsBitmap other = NewPooledRecordsBitmap();
    // A NULL number satisfies no ordered comparison; a NULL text is the lowest text.
    if (!atLeast && leaf.Field->FieldType != FieldType::String && leaf.HasNullRun()) {
        MarkKeyRun(nullLow.data(), nullHigh.data(), *other);
        other->Invert();
        bitmap.AndWith(*other);
    }
    if (op == ExpOpCode::Greater || op == ExpOpCode::Less) {
        MarkKeyRun(low.data(), high.data(), *other);
        other->Invert();
        bitmap.AndWith(*other);
    }
}

int32_t TFilterOptimizer::CountLeafComparison(const TLeaf& leaf, uint8_t op,
                                         const TExpToken* value) {
    TKey low{};
    TKey high{};
    BuildLeafRun(leaf, value, low.data(), high.data());
    const bool isNull = value == nullptr || value->IsNull;
    if (isNull && !leaf.HasNullRun()) return 0;
    const int32_t equal = CountKeyRun(low.data(), high.data());
    if (isNull || op == ExpOpCode::Equal || op == ExpOpCode::NotEqual) return equal;
    TKey nullLow{};
    TKey nullHigh{};
    BuildLeafRun(leaf, nullptr, nullLow.data(), nullHigh.data());
    const bool ascending = KeysAscend(Keys.SlotIndex());
    TKey lowest{};
    TKey highest{};
    ExtremeKeys(lowest.data(), highest.data());
    const bool atLeast = op == ExpOpCode::Greater || op == ExpOpCode::GreaterOrEqual;
    int32_t count = atLeast == ascending ? CountKeyRun(low.data(), highest.data())
                                         : CountKeyRun(lowest.data(), high.data());
    // The same runs as the marks take out.
    if (!atLeast && leaf.Field->FieldType != FieldType::String && leaf.HasNullRun())
        count -= CountKeyRun(nullLow.data(), nullHigh.data());
    if (op == ExpOpCode::Greater || op == ExpOpCode::Less) count -= equal;
    return std::max(0, count);
}

bool TFilterOptimizer::MarkLeaf(const TExpToken& node, TRecordsBitmap& bitmap) {
    TLeaf leaf;
    uint8_t slot = 0;
    if (!DescribeLeaf(node, leaf) || !FindLeafIndex(leaf, slot)) return false;
    if (leaf.TextSearch) {
        // The full-text index gives exactly the records whose text the scan accepts.
        bitmap.SetRecordCount(Keys.KeyTable()->GetPhysicalRecordCount());
        Keys.MarkTextSearch(static_cast<uint16_t>(leaf.Field->FieldNumber), leaf.SearchText,
                            bitmap);
        if (!leaf.Wanted) bitmap.Invert();
        return true;
    }
    Keys.InIndexSlot(slot, [&] {
        switch (leaf.Op) {
            case ExpOpCode::InList:
            case ExpOpCode::NotInList: {
                TPooledRecordsBitmap item = NewPooledRecordsBitmap();
                for (size_t i = 0; i < leaf.Values.size(); ++i) {
                    TRecordsBitmap& target = i == 0 ? bitmap : *item;
                    MarkLeafComparison(leaf, ExpOpCode::Equal, leaf.Values[i], target);
                    if (i > 0) bitmap.OrWith(*item);
                }
                if (leaf.Op == ExpOpCode::NotInList) bitmap.Invert();
                return;
            }
            case ExpOpCode::Between:
            case ExpOpCode::NotBetween: {
                MarkLeafComparison(leaf, ExpOpCode::GreaterOrEqual, leaf.Values[0], bitmap);
                TPooledRecordsBitmap upper = NewPooledRecordsBitmap();
                MarkLeafComparison(leaf, ExpOpCode::LessOrEqual, leaf.Values[1], *upper);
                bitmap.AndWith(*upper);
                if (leaf.Op == ExpOpCode::NotBetween) bitmap.Invert();
                return;
            }
            default:
                MarkLeafComparison(leaf, leaf.Op, leaf.Values[0], bitmap);
                return;
        }
    });
    return true;
}

void TFilterOptimizer::OrderedLeafRun(const TLeaf& leaf, uint8_t op, const TExpToken& value,
                                 uint8_t* low, uint8_t* high) {
    TKey valueLow{};
    TKey valueHigh{};
    BuildLeafRun(leaf, &value, valueLow.data(), valueHigh.data());
    const bool ascending = KeysAscend(Keys.SlotIndex());
    ExtremeKeys(low, high);
    const bool atLeast = op == ExpOpCode::Greater || op == ExpOpCode::GreaterOrEqual;
    if (atLeast == ascending)
        std::memcpy(low, valueLow.data(), MaxIndexKeySize);
    else
        std::memcpy(high, valueHigh.data(), MaxIndexKeySize);
}

bool TFilterOptimizer::MarkJunction(const TExpToken& junction, TRecordsBitmap& bitmap) {
    if (junction.Kind != ExpNodeKind::Binary || junction.Code != ExpOpCode::And ||
        junction.Left == nullptr || junction.Right == nullptr)
        return false;
    // Two ordered comparisons of one column, compared alike, with constants.
    std::array<TLeaf, 2> leaves;
    std::array<uint8_t, 2> slots{};
    const std::array<const TExpToken*, 2> nodes{junction.Left, junction.Right};
    for (size_t i = 0; i < 2; ++i) {
        if (nodes[i]->Kind != ExpNodeKind::Binary || !DescribeLeaf(*nodes[i], leaves[i]) ||
            leaves[i].TextSearch || !IsOrdered(leaves[i].Op) || leaves[i].Values.size() != 1 ||
            leaves[i].Values[0]->IsNull || leaves[i].Partial != 0 ||
            !FindLeafIndex(leaves[i], slots[i]))
            return false;
    }
    const TLeaf& a = leaves[0];
    const TLeaf& b = leaves[1];
    if (slots[0] != slots[1] || a.Field->FieldNumber != b.Field->FieldNumber ||
        a.Upper != b.Upper || a.IgnoreCase != b.IgnoreCase ||
        a.CaseInsensitive != b.CaseInsensitive)
        return false;
    Keys.InIndexSlot(slots[0], [&] {
        // Each leaf's marks are its run less some smaller runs; every record has one key, so
        // the AND of the two is the keys both runs share less the same smaller runs.
        TKey start{};
        TKey end{};
        OrderedLeafRun(a, a.Op, *a.Values[0], start.data(), end.data());
        TKey otherStart{};
        TKey otherEnd{};
        OrderedLeafRun(b, b.Op, *b.Values[0], otherStart.data(), otherEnd.data());
        if (CompareKeys(otherStart.data(), start.data()) > 0) start = otherStart;
        if (CompareKeys(otherEnd.data(), end.data()) < 0) end = otherEnd;
        MarkWideKeyRun(start.data(), end.data(), bitmap);
        if (!bitmap.AnySet()) return;
        TPooledRecordsBitmap other = NewPooledRecordsBitmap();
        const auto takeOut = [&](const uint8_t* low, const uint8_t* high) {
            // Only a run that reaches into the shared keys changes the answer.
            if (CompareKeys(high, start.data()) < 0 ||
                CompareKeys(low, end.data()) > 0)
                return;
            MarkKeyRun(low, high, *other);
            other->Invert();
            bitmap.AndWith(*other);
        };
        for (const TLeaf* leaf : {&a, &b}) {
            const bool atLeast = leaf->Op == ExpOpCode::Greater || leaf->Op == ExpOpCode::GreaterOrEqual;
            // A NULL number satisfies no ordered comparison; a NULL text is the lowest text.
            if (!atLeast && leaf->Field->FieldType != FieldType::String && leaf->HasNullRun()) {
                TKey nullLow{};
                TKey nullHigh{};
                BuildLeafRun(*leaf, nullptr, nullLow.data(), nullHigh.data());
                takeOut(nullLow.data(), nullHigh.data());
            }
            if (leaf->Op == ExpOpCode::Greater || leaf->Op == ExpOpCode::Less) {
                TKey low{};
                TKey high{};
                BuildLeafRun(*leaf, leaf->Values[0], low.data(), high.data());
                takeOut(low.data(), high.data());
            }
        }
    });
    return true;
}

// ---- The optimiser ----

int32_t TFilterOptimizer::EstimateLeaf(const TLeaf& leaf) {
    const int32_t live = LiveRecordCount();
    switch (leaf.Op) {
        case ExpOpCode::InList:
        case ExpOpCode::NotInList: {
            int64_t sum = 0;
            for (const TExpToken* value : leaf.Values)
                sum += CountLeafComparison(leaf, ExpOpCode::Equal, value);
            const auto count = static_cast<int32_t>(std::min<int64_t>(sum, live));
            return leaf.Op == ExpOpCode::InList ? count : std::max(0, live - count);
        }
        case ExpOpCode::Between:
        case ExpOpCode::NotBetween: {
            const int32_t count =
                std::min(CountLeafComparison(leaf, ExpOpCode::GreaterOrEqual, leaf.Values[0]),
                         CountLeafComparison(leaf, ExpOpCode::LessOrEqual, leaf.Values[1]));
            return leaf.Op == ExpOpCode::Between ? count : std::max(0, live - count);
        }
        case ExpOpCode::NotEqual:
            return std::max(0, live - CountLeafComparison(leaf, ExpOpCode::Equal, leaf.Values[0]));
        default:
            return CountLeafComparison(leaf, leaf.Op, leaf.Values[0]);
    }
}

void TFilterOptimizer::AnalyzeLeaf(TExpToken& node, bool estimate, bool ninetyRule) {
    TLeaf leaf;
    uint8_t slot = 0;
    if (!DescribeLeaf(node, leaf) || !FindLeafIndex(leaf, slot)) return;
    if (!estimate || leaf.TextSearch) {
        node.OptimizationLevel = 2;
        return;
    }
    Keys.InIndexSlot(slot, [&] {
        node.CountEstimate = EstimateLeaf(leaf);
        node.CostEstimate = static_cast<int32_t>(std::min<int64_t>(
            static_cast<int64_t>(node.CountEstimate) * Keys.SlotIndex().KeySize, INT32_MAX));
        node.OptimizationLevel = 2;
        if (ninetyRule && node.CountEstimate > static_cast<int32_t>(0.9 * LiveRecordCount())) {
            node.OptimizationLevel = 0;
            node.Demoted = 1;
            node.LevelBeforeDemotion = 2;
        }
    });
}

uint8_t TFilterOptimizer::Analyze(TExpToken* node, bool estimate, bool ninetyRule) {
    if (node == nullptr) return 0;
    node->OptimizationLevel = 0;
    node->Demoted = 0;
    node->CountEstimate = -1;
    node->CostEstimate = -1;
    if (Keys.KeyTable() == nullptr) return 0;
    if (node->Kind == ExpNodeKind::Unary && node->Left != nullptr &&
        (node->Code == ExpOpCode::Not || node->Code == ExpOpCode::Negate ||
         node->Code == ExpOpCode::UnaryPlus)) {
        Analyze(node->Left, estimate, ninetyRule);
        node->OptimizationLevel = node->Left->OptimizationLevel;
        node->CountEstimate = node->Left->CountEstimate;
        node->CostEstimate = node->Left->CostEstimate;
        return node->OptimizationLevel;
    }
    if (node->Kind == ExpNodeKind::Binary &&
        (node->Code == ExpOpCode::And || node->Code == ExpOpCode::Or) && node->Left != nullptr &&
        node->Right != nullptr) {
        AnalyzeJunction(*node, estimate, ninetyRule);
        return node->OptimizationLevel;
    }
    AnalyzeLeaf(*node, estimate, ninetyRule);
    return node->OptimizationLevel;
}

void TFilterOptimizer::AnalyzeJunction(TExpToken& node, bool estimate, bool ninetyRule) {
    TExpToken& left = *node.Left;
    TExpToken& right = *node.Right;
    Analyze(&left, estimate, ninetyRule);
    Analyze(&right, estimate, ninetyRule);
    const bool isAnd = node.Code == ExpOpCode::And;
    if (left.CountEstimate >= 0 && right.CountEstimate >= 0)
        node.CountEstimate = isAnd ? std::min(left.CountEstimate, right.CountEstimate)
                                   : std::max(left.CountEstimate, right.CountEstimate);
    if (left.CostEstimate >= 0 && right.CostEstimate >= 0)
        node.CostEstimate = static_cast<int32_t>(std::min<int64_t>(
            static_cast<int64_t>(left.CostEstimate) + right.CostEstimate, INT32_MAX));
    if (ninetyRule) {
        // A broad condition beside one that the index answers well is still cheap to mark.
        for (auto [a, b] : {std::pair{&left, &right}, std::pair{&right, &left}}) {
            if (a->OptimizationLevel == 2 && b->Demoted != 0 && b->OptimizationLevel == 0) {
                b->OptimizationLevel = 2;
                b->Demoted = 0;
            }
        }
    }
    const uint8_t l = left.OptimizationLevel;
    const uint8_t r = right.OptimizationLevel;
    if (!isAnd) {
        node.OptimizationLevel = l == 2 && r == 2 ? 2 : 0;
        return;
    }
    if (l == 2 && r == 2) {
        node.OptimizationLevel = 2;
    } else if (l >= 1 && r <= 1) {
        node.OptimizationLevel = 1;
    } else if (r >= 1 && l <= 1) {
        node.OptimizationLevel = 1;
        std::swap(node.Left, node.Right);
    }
}

int32_t TFilterOptimizer::LiveRecordCount() const {
    return Keys.KeyTable()->GetRecordCount();
}

int TFilterOptimizer::CompareKeys(const uint8_t* a, const uint8_t* b) const {
    return Keys.SlotLayout().CompareKeys(a, b, Keys.SlotIndex().KeySize);
}

}  // namespace quarne
