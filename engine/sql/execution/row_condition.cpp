// A statement's per-row condition, tested directly where it can be.
#include "engine/sql/execution/row_condition.h"

#include "engine/expr/column_source.h"
#include "engine/expr/direct_test.h"
#include "engine/session/data_cursor.h"
#include "engine/sql/parser/data_query.h"
#include "engine/sql/parser/source_table.h"
#include "engine/storage/byte_order.h"

namespace quarne {

// Picks one of two routes when it is built: a direct test if the tree suits it, otherwise a full
// evaluation on each call of Holds. For conditions on source rows it also gives the direct test a
// lookup from a column token to its field descriptor and record buffer. A column the lookup
// declines comes back as a default TStoredField.
TRowCondition::TRowCondition(TDataQuery& query, const TExpToken* tree,
                             TColumnValueCallback callback)
    : Query(query), Condition(tree), Callback(callback) {
    Direct = std::make_unique<TDirectConditionTest>(*tree, &Query, callback, Query.LanguageId,
                                                    Query.SortId);
    if (!Direct->Usable()) {
        Direct.reset();
        return;
    }
    if (callback != &TDataQuery::GetSourceColumnValue) return;
    // The joined row's columns: each in its table's record buffer, as the reader finds it.
    Direct->ReadStoredIntegersAt([](const TExpToken& column) {
        TDirectConditionTest::TStoredField stored;
        auto* table = static_cast<TSourceTable*>(TColumnSource::FromNode(column.Source));
        if (table == nullptr || table->Cursor == nullptr || table->RecordBuffer.empty())
            return stored;
        const TFieldDescriptor* field = table->Cursor->FieldDescriptorAt(column.FieldNo);
        // A field takes one marker byte plus its value: at offset 10 with size 4 the buffer must
        // have at least 15 bytes.
        if (field == nullptr || field->Computed != 0 || field->IsAutoInc() ||
            size_t{field->Offset} + 1 + field->PhysicalSize > table->RecordBuffer.size())
            return stored;
        stored.Descriptor = field;
        stored.Record = table->RecordBuffer.data();
        return stored;
    });
}

TRowCondition::~TRowCondition() = default;

bool TRowCondition::Holds(const uint8_t* record) {
    if (Direct != nullptr) return Direct->Test(record);
    TValuePtr value(
        EvaluateExpression(Condition, record, &Query, Query.LanguageId, Query.SortId, Callback));
    // NULL counts as not TRUE, so an unknown comparison rejects the row just as a zero value does.
    return value->IsNull == 0 && LoadU16LE(value->Value) != 0;
}

}  // namespace quarne
