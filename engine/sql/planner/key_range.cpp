// The key range a source cursor's current index gives a condition (key_range.h).
#include "engine/sql/planner/key_range.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "engine/expr/exp_token.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/planner/table_join.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_descriptor.h"

namespace quarne {

namespace {

// The exact value of a non-NULL integer constant.
std::optional<int64_t> IntegerConstant(const TExpToken* node) {
    if (node == nullptr || node->Kind != ExpNodeKind::Constant || node->IsNull != 0 ||
        node->Value == nullptr)
        return std::nullopt;
    const uint8_t* v = node->Value;
    switch (node->DataType) {
        case FieldType::SmallInt:
            if (node->ValueCapacity < 2) return std::nullopt;
            return LoadI16LE(v);
        case FieldType::Word:
            if (node->ValueCapacity < 2) return std::nullopt;
            return LoadU16LE(v);
        case FieldType::Integer:
            if (node->ValueCapacity < 4) return std::nullopt;
            return LoadI32LE(v);
        case FieldType::LargeInt:
            if (node->ValueCapacity < 8) return std::nullopt;
            return static_cast<int64_t>(LoadU64LE(v));
        default: return std::nullopt;
    }
}

// The lowest and highest value of an integer field type; false for any other type.
bool IntegerFieldLimits(uint8_t type, int64_t& lowest, int64_t& highest) {
    switch (type) {
        case FieldType::SmallInt:
            lowest = std::numeric_limits<int16_t>::min();
            highest = std::numeric_limits<int16_t>::max();
            return true;
        case FieldType::Word:
            lowest = 0;
            highest = std::numeric_limits<uint16_t>::max();
            return true;
        case FieldType::Integer:
            lowest = std::numeric_limits<int32_t>::min();
            highest = std::numeric_limits<int32_t>::max();
            return true;
        case FieldType::LargeInt:
            lowest = std::numeric_limits<int64_t>::min();
            highest = std::numeric_limits<int64_t>::max();
            return true;
        default: return false;
    }
}

// One comparison "column op constant" (either operand order), op turned column-first.
struct TBound {
    const TExpToken* Column = nullptr;
    uint8_t Op = 0;
    int64_t Value = 0;
};

std::optional<TBound> ComparisonBound(const TExpToken* node) {
    if (!IsComparisonNode(node) || node->Code == ExpOpCode::NotEqual) return std::nullopt;
    const bool columnLeft = node->Left != nullptr && node->Left->Kind == ExpNodeKind::Column;
    const TExpToken* column = columnLeft ? node->Left : node->Right;
    const TExpToken* constant = columnLeft ? node->Right : node->Left;
    if (column == nullptr || column->Kind != ExpNodeKind::Column) return std::nullopt;
    const std::optional<int64_t> value = IntegerConstant(constant);
    if (!value) return std::nullopt;
    const uint8_t op = columnLeft ? node->Code : MirroredOperator(node->Code);
    switch (op) {
        case ExpOpCode::Equal:
        case ExpOpCode::Greater:
        case ExpOpCode::Less:
        case ExpOpCode::GreaterOrEqual:
        case ExpOpCode::LessOrEqual: return TBound{column, op, *value};
        default: return std::nullopt;
    }
}

bool IsLower(uint8_t op) {
    return op == ExpOpCode::Greater || op == ExpOpCode::GreaterOrEqual;
}
bool IsUpper(uint8_t op) {
    return op == ExpOpCode::Less || op == ExpOpCode::LessOrEqual;
}

// The inclusive interval of the condition over one column; false when it is no such pair.
bool ConditionInterval(const TExpToken& condition, const TExpToken*& column, int64_t& low,
                       int64_t& high, bool& empty) {
    empty = false;
    if (const std::optional<TBound> one = ComparisonBound(&condition)) {
        if (one->Op != ExpOpCode::Equal) return false;
        column = one->Column;
        low = high = one->Value;
        return true;
    }
    if (condition.Kind != ExpNodeKind::Binary || condition.Code != ExpOpCode::And) return false;
    std::optional<TBound> a = ComparisonBound(condition.Left);
    std::optional<TBound> b = ComparisonBound(condition.Right);
    if (!a || !b || a->Column->FieldNo != b->Column->FieldNo ||
        a->Column->Source != b->Column->Source)
        return false;
    if (IsUpper(a->Op)) std::swap(a, b);
    if (!IsLower(a->Op) || !IsUpper(b->Op)) return false;
    column = a->Column;
    low = a->Value;
    high = b->Value;
    // A strict bound at the end of the 64 bits passes nothing.
    if (a->Op == ExpOpCode::Greater) {
        if (low == std::numeric_limits<int64_t>::max()) empty = true; else ++low;
    }
    if (b->Op == ExpOpCode::Less) {
        if (high == std::numeric_limits<int64_t>::min()) empty = true; else --high;
    }
    return true;
}

void StoreFieldValue(uint8_t type, int64_t value, uint8_t* out) {
    switch (type) {
        case FieldType::SmallInt:
        case FieldType::Word: StoreU16LE(out, static_cast<uint16_t>(value)); break;
        case FieldType::Integer: StoreI32LE(out, static_cast<int32_t>(value)); break;
        default: StoreU64LE(out, static_cast<uint64_t>(value)); break;
    }
}

// Whether the index can give the range: ascending on the field first, and with unique also
// unique on the field alone (one row at most per key, whatever order the index reads in).
bool Serves(const TIndexDescriptor& index, uint8_t slot, uint16_t field, bool unique) {
    if (index.FieldCount == 0 || index.FieldNumbers[0] != field || index.Descending != 0 ||
        index.FieldDescending[0] != 0)
        return false;
    return !unique || (index.FieldCount == 1 && (slot == PrimaryIndexSlot || index.Unique != 0));
}

}  // namespace

bool TKeyRangeRestriction::Apply(TDataCursor& cursor, const TExpToken& condition,
                                 const void* owner, bool anyOrder, const void* tag) {
    std::optional<uint8_t> switchTo;
    if (!Take(cursor, condition, owner, anyOrder, tag, switchTo)) return false;
    if (switchTo)
        cursor.SwitchIndexAtRange(*switchTo, false, Low.data(), 1, High.data(), 1);
    else
        cursor.SetRangeAtBegin(false, Low.data(), 1, High.data(), 1);
    return true;
}

bool TKeyRangeRestriction::ApplyAndRead(TDataCursor& cursor, const TExpToken& condition,
                                        const void* owner, uint8_t* buffer, int16_t& result) {
    std::optional<uint8_t> switchTo;
    if (!Take(cursor, condition, owner, false, nullptr, switchTo)) return false;
    if (switchTo) cursor.SwitchIndex(*switchTo);
    result = cursor.SeekRange(false, Low.data(), 1, High.data(), 1, buffer);
    return true;
}

bool TKeyRangeRestriction::Take(TDataCursor& cursor, const TExpToken& condition,
                                const void* owner, bool anyOrder, const void* tag,
                                std::optional<uint8_t>& switchTo) {
    switchTo.reset();
    if (Owner != nullptr && Owner != owner) return false;
    const TExpToken* column = nullptr;
    int64_t low = 0;
    int64_t high = 0;
    bool empty = false;
    if (!ConditionInterval(condition, column, low, high, empty)) return false;
    const TFieldDescriptor* field = cursor.FieldDescriptorAt(column->FieldNo);
    // An auto-increment value lives outside the field's bytes: left to the filter.
    if (field == nullptr || field->Computed != 0 || field->OriginFieldNumber == 0 ||
        field->IsAutoInc())
        return false;
    int64_t lowest = 0;
    int64_t highest = 0;
    if (!IntegerFieldLimits(field->FieldType, lowest, highest)) return false;
    // An interval that holds no value of the field is left to the filter; bounds past the
    // field's values clip to them.
    if (empty || low > high || high < lowest || low > highest) return false;
    low = std::max(low, lowest);
    high = std::min(high, highest);
    // The index to read in: the current one, or from natural order one that keeps the rows.
    // (A cursor this restriction switched counts as the natural order it came from.)
    std::optional<uint8_t> slot;
    if (!Switched && !cursor.IsNaturalOrder()) {
        const uint8_t current = cursor.GetIndexSlotNumber();
        if (Serves(cursor.GetIndexDescriptor(current), current, field->OriginFieldNumber, false))
            slot = current;
    } else if (anyOrder || low == high) {
        for (int s = cursor.HasNoPrimaryIndex() ? 1 : 0; s <= cursor.GetIndexCount() && !slot; ++s) {
            const auto candidate = static_cast<uint8_t>(s);
            if (Serves(cursor.GetIndexDescriptor(candidate), candidate, field->OriginFieldNumber,
                       !anyOrder))
                slot = candidate;
        }
    }
    if (!slot) return false;
    Low.assign(cursor.GetCursorRecordSize(), 0);
    High.assign(cursor.GetCursorRecordSize(), 0);
    cursor.ClearRecordBuffer(Low.data());
    cursor.ClearRecordBuffer(High.data());
    uint8_t value[8] = {};
    StoreFieldValue(field->FieldType, low, value);
    cursor.SetFieldData(column->FieldNo, Low.data(), false, false, value);
    StoreFieldValue(field->FieldType, high, value);
    cursor.SetFieldData(column->FieldNo, High.data(), false, false, value);
    if (cursor.IsNaturalOrder() || *slot != cursor.GetIndexSlotNumber()) {
        if (!Switched) Previous = cursor.GetIndexSlotNumber();
        Switched = true;
        switchTo = *slot;
    }
    Owner = owner;
    Stale = false;
    Tag = tag;
    return true;
}

void TKeyRangeRestriction::Release(TDataCursor& cursor, const void* owner) {
    if (!HeldBy(owner)) return;
    Owner = nullptr;
    Stale = false;
    Tag = nullptr;
    const bool switched = Switched;
    Switched = false;
    if (!cursor.IsOpen()) return;
    // The switch back cancels the range itself.
    if (switched && Previous != cursor.GetIndexSlotNumber())
        cursor.SwitchIndex(Previous);
    else
        cursor.ResetRange();
}

}  // namespace quarne
