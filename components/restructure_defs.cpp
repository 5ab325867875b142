/*
 * Keeps named items behind pointers, so a reference from Add or a lookup stays valid while further
 * items are added, until Clear or the list's end.
 */
#include "components/restructure_defs.h"

#include "engine/storage/text_utils.h"
#include "platform/data/database_error.h"

namespace quarne {

TRestructureDef& TRestructureDefs::Add(const std::string& name, int32_t fieldNo) {
    FItems.push_back(std::make_unique<TRestructureDef>(TRestructureDef{name, fieldNo}));
    return *FItems.back();
}

void TRestructureDefs::Clear() {
    while (!FItems.empty()) FItems.pop_back();
}

// Searches from the front, so of two items with the same name, which Add does not refuse, the
// earlier one is found.
TRestructureDef* TRestructureDefs::FindItem(const std::string& name) const {
    for (const auto& item : FItems)
        if (SameText(item->Name, name)) return item.get();
    return nullptr;
}

TRestructureDef& TRestructureFieldDefs::FindField(const std::string& name) const {
    TRestructureDef* item = FindItem(name);
    if (item == nullptr) platform::DatabaseErrorFmt(platform::SFieldNotFound, {name});
    return *item;
}

}  // namespace quarne
