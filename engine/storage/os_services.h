// Transitional: the parts of the engine's general operating-system layer, each in a header of
// its own. Include the one you use.
#pragma once

#include "engine/storage/byte_runs.h"
#include "engine/storage/critical_section.h"
#include "engine/storage/locale_ids.h"
#include "engine/storage/memory_blocks.h"
#include "engine/storage/os_errors.h"
