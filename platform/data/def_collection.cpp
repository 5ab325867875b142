/*
 * Keeps an ordered list of named definitions that it owns, with no two non-empty names equal under
 * SameName. Edits to the list and renames of its items meet in Changed, which informs the owner,
 * holds the news back while an update count is open, or drops it while the owner is filling the
 * list. Update asks the owner for that filling and does nothing once the list is marked as
 * updated.
 */
#include "platform/data/def_collection.h"

#include <stdexcept>

#include "platform/data/database_error.h"
#include "platform/data/field_names.h"

namespace platform {

void TNamedDef::SetName(const std::string& name) {
    if (name == FName) return;
    const int other = FCollection->IndexOf(name);
    // An item may take a name that matches its own current one, such as a respelling SameName
    // treats as equal; only a match at another index is a duplicate. The check precedes the
    // assignment, so a refused name leaves the old one.
    if (!name.empty() && other >= 0 && other != Index())
        DatabaseErrorFmt(SDuplicateName, {name, FCollection->ClassName()},
                         FCollection->ErrorComponent());
    FName = name;
    Changed();
}

int TNamedDef::Index() const {
    for (int i = 0; i < FCollection->Count(); ++i)
        if (FCollection->FItems[static_cast<size_t>(i)].get() == this) return i;
    return -1;
}

void TNamedDef::Changed() {
    FCollection->Changed();
}

int TDefCollection::IndexOf(const std::string& name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameName(FItems[i]->Name(), name)) return static_cast<int>(i);
    return -1;
}

void TDefCollection::Clear() {
    if (FItems.empty()) return;
    // Last first, as the owner's lists free their items.
    while (!FItems.empty())
        FItems.pop_back();
    Changed();
}

void TDefCollection::Delete(int index) {
    // Called for its range check alone, which throws before erase could get a bad iterator.
    ItemAt(index);
    FItems.erase(FItems.begin() + index);
    Changed();
}

void TDefCollection::Update() {
    if (FUpdated) return;
    if (FOwner != nullptr) {
        // Filling is no change of the owner's definitions; a failure leaves the list not updated.
        struct TFillGuard {
            bool& Flag;
            ~TFillGuard() { Flag = false; }
        } guard{FFilling};
        FFilling = true;
        FOwner->UpdateDefs(*this);
    }
    // Reached only when UpdateDefs returned normally, so a failed fill is tried again at the next
    // call.
    FUpdated = true;
}

void TDefCollection::EndUpdate() {
    // With the count at 2, the first call lowers it to 1 and returns; the second reaches 0 and
    // reports once, however many changes were made. A surplus call at 0 is ignored.
    if (FUpdateCount == 0 || --FUpdateCount > 0 || !FChangedInUpdate) return;
    FChangedInUpdate = false;
    Changed();
}

const TComponent* TDefCollection::ErrorComponent() const {
    return FOwner != nullptr ? FOwner->DefsComponent() : nullptr;
}

TNamedDef& TDefCollection::ItemAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= FItems.size())
        throw std::out_of_range(FormatMessage(SListIndexError, {index}));
    return *FItems[static_cast<size_t>(index)];
}

TNamedDef& TDefCollection::AddItem(std::unique_ptr<TNamedDef> item, const std::string& name) {
    if (!name.empty() && IndexOf(name) >= 0)
        DatabaseErrorFmt(SDuplicateName, {name, ClassName()}, ErrorComponent());
    // The name is set directly, as SetName would report a change of its own before the item is in
    // the list.
    item->FName = name;
    FItems.push_back(std::move(item));
    Changed();
    // Items live on the heap, so this reference survives growth of the vector, until the item is
    // deleted.
    return *FItems.back();
}

void TDefCollection::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (FOwner != nullptr && !FFilling) FOwner->DefChanged(*this);
}

}  // namespace platform
