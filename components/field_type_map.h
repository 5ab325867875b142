// The engine's field type and subtype for each of the framework's field types: how a new
// table's field definitions, a Locate constant and a query parameter tell the engine their
// type. The other way (engine descriptor to framework type) is the dataset's field
// definitions (quarne_dataset_fields.cpp).
#pragma once

#include <cstdint>

#include "platform/data/field_type.h"

namespace quarne {

struct TEngineFieldType {
    uint8_t Type = 0;
    uint8_t SubType = 0;
};

// Type 0 for the framework's types the engine has no column for.
TEngineFieldType EngineFieldType(platform::TFieldType type);

}  // namespace quarne
