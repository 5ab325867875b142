/*
 * Registers the four component classes by name, once per process however many threads call it; if
 * a registration throws, the once flag stays unset and the next call tries again.
 */
#include "components/register_components.h"

#include <mutex>

#include "components/quarne_database.h"
#include "components/quarne_query.h"
#include "components/quarne_session.h"
#include "components/quarne_table.h"
#include "platform/classes/class_registry.h"

namespace quarne {

void RegisterComponents() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::RegisterComponentClass<TQUARNESession>("TQUARNESession");
        platform::RegisterComponentClass<TQUARNEDatabase>("TQUARNEDatabase");
        platform::RegisterComponentClass<TQUARNETable>("TQUARNETable");
        platform::RegisterComponentClass<TQUARNEQuery>("TQUARNEQuery");
    });
}

}  // namespace quarne
