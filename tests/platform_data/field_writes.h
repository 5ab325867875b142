// What the test datasets of this folder do in SetFieldData before and after they store a
// value, as every dataset of the framework does: the state must be one that writes, a
// calculated or lookup field is written only into its slot, a data field not while
// calculating, a read-only one only into a key or filter, and a data field's new value is
// validated first. After the store the dataset announces the change, except for the
// scratch buffers of calculating, filtering and new values.
#pragma once

#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace platform {

inline void CheckFieldWrite(const TDataSet& dataSet, TField& field, const void* buffer) {
    switch (dataSet.State()) {
        case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter:
        case dsNewValue: case dsInternalCalc: break;
        default: DatabaseError(SNotEditing, &dataSet);
    }
    if (field.FieldNo() < 0) return;
    if (dataSet.State() == dsCalcFields) DatabaseError(SNotEditing, &dataSet);
    if (field.ReadOnly() && dataSet.State() != dsSetKey && dataSet.State() != dsFilter)
        DatabaseErrorFmt(SFieldReadOnly, {field.DisplayName()}, &dataSet);
    field.Validate(buffer);
}

inline void AnnounceFieldWrite(TDataSet& dataSet, TField& field) {
    const TDataSetState state = dataSet.State();
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        dataSet.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
}

}  // namespace platform
