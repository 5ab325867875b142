// Transitional: the engine's small shared operations, each idea in a header of its own.
// Include the one you use.
#pragma once

#include "engine/storage/byte_runs.h"
#include "engine/storage/date_rules.h"
#include "engine/storage/like_match.h"
#include "engine/storage/memory_blocks.h"
#include "engine/storage/min_max.h"
#include "engine/storage/path_names.h"
#include "engine/storage/text_utils.h"
