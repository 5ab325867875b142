/*
 * Implements a tree of components in which an owner holds its children in a list and deletes them
 * when it is destroyed. Insertions and removals are announced down the owner's tree through
 * Notification, while components outside a shared owner are linked pairwise through FFreeNotifies.
 * FOwner and the owner's FComponents must agree, so both change together in InsertComponent and
 * RemoveComponent.
 */
#include "platform/classes/component.h"

#include <algorithm>
#include <limits>

#include "platform/classes/exception.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/text_case.h"

namespace platform {

namespace {

bool IsIdentStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

void Erase(std::vector<TComponent*>& list, const TComponent* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// "Edit_1" passes; "1Edit", "My Edit" and an empty text do not. Letters are the ASCII ones,
// whatever the locale.
bool IsValidIdent(const std::string& text) {
    if (text.empty() || !IsIdentStart(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin() + 1, text.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return IsIdentStart(u) || (u >= '0' && u <= '9');
    });
}

// The owner's Notification runs here, before any derived constructor body, so an opInsert handler
// must not use the new component as its derived type.
TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr) owner->InsertComponent(this);
}

// Linked components are told first, then the children go, and the owner's list is left last.
// Derived destructors have already run, so handlers may use the pointer for comparison but not as
// the derived type.
TComponent::~TComponent() {
    Destroying();
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // The link is cut on both sides before the call, so if the handler destroys other, its
        // destructor does not call back into this one.
        Erase(other->FFreeNotifies, this);
        other->Notification(this, opRemove);
    }
    DestroyComponents();
    if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

int TComponent::ComponentIndex() const {
    if (FOwner == nullptr) return -1;
    auto it = std::find(FOwner->FComponents.begin(), FOwner->FComponents.end(), this);
    return static_cast<int>(it - FOwner->FComponents.begin());
}

// Searches direct children, not grandchildren. An empty name finds nothing, which lets several
// unnamed components share an owner.
TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (TComponent* component : FComponents)
        if (SameAsciiText(component->FName, name)) return component;
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    if (component == nullptr || component->FOwner == this) return;
    // Checked before the old owner lets go, so a name clash throws with the ownership unchanged.
    ValidateRename(component, component->FName);
    if (component->FOwner != nullptr) component->FOwner->RemoveComponent(component);
    FComponents.push_back(component);
    component->FOwner = this;
    if (FComponentState.Contains(csDesigning)) component->SetDesigning(true);
    Notification(component, opInsert);
}

// Announced while the component is still listed, so it receives its own opRemove along with its
// siblings.
void TComponent::RemoveComponent(TComponent* component) {
    if (component == nullptr || component->FOwner != this) return;
    Notification(component, opRemove);
    Erase(FComponents, component);
    component->FOwner = nullptr;
}

// Ends because each child's destructor takes itself off the list through RemoveComponent. Children
// go from the last in the list to the first and must come from new.
void TComponent::DestroyComponents() {
    while (!FComponents.empty()) delete FComponents.back();
}

void TComponent::SetName(const std::string& name) {
    if (name == FName) return;
    if (!name.empty() && !IsValidIdent(name))
        throw EComponentError("\"" + name + "\" is not a valid component name");
    // A change of case, "edit1" to "Edit1", passes because the holder found is the component
    // itself. A clash throws before FName changes.
    if (FOwner != nullptr) FOwner->ValidateRename(this, name);
    FName = name;
}

void TComponent::ValidateRename(const TComponent* component, const std::string& newName) const {
    TComponent* holder = FindComponent(newName);
    if (holder != nullptr && holder != component)
        throw EComponentError("A component named " + newName + " already exists");
}

void TComponent::AddFreeNotify(TComponent* component) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
}

void TComponent::DropFreeNotify(TComponent* component) { Erase(FFreeNotifies, component); }

// Links both ways, so whichever of the two is destroyed first tells the other and drops out of its
// list.
void TComponent::FreeNotification(TComponent* component) {
    if (component == nullptr || component == this) return;
    // Components of one owner hear of each other through the owner already.
    if (FOwner != nullptr && component->FOwner == FOwner) return;
    AddFreeNotify(component);
    component->AddFreeNotify(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (component == nullptr) return;
    DropFreeNotify(component);
    component->DropFreeNotify(this);
}

void TComponent::SetDesigning(bool designing) {
    if (designing)
        FComponentState.Include(csDesigning);
    else
        FComponentState.Exclude(csDesigning);
    for (TComponent* component : FComponents) component->SetDesigning(designing);
}

// Marks the whole subtree before anything is freed, so a handler can tell that a component is
// about to go. The early return stops a repeated walk when the children's own destructors call
// this again.
void TComponent::Destroying() {
    if (FComponentState.Contains(csDestroying)) return;
    FComponentState.Include(csDestroying);
    for (TComponent* component : FComponents) component->Destroying();
}

void TComponent::DefineProperties(TPropertyFiler& filer) {
    TPersistent::DefineProperties(filer);
    filer.DefineInteger(
        "Tag", [this] { return FTag; }, [this](int64_t tag) { FTag = static_cast<int32_t>(tag); },
        FTag != 0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

// Iterates the live list, so proc must not insert or free children of this component.
void TComponent::GetChildren(const std::function<void(TComponent&)>& proc) const {
    for (TComponent* component : FComponents) proc(*component);
}

// Reaches all levels, since each child passes the call on to its own. If a handler at i = 5 frees
// two of five children, i = 4 is skipped and the walk goes on at 3.
void TComponent::Notification(TComponent* component, TOperation operation) {
    // A handler may free components: walk down and re-check the bound on every step.
    for (size_t i = FComponents.size(); i > 0; --i)
        if (i <= FComponents.size()) FComponents[i - 1]->Notification(component, operation);
}

// Clears the flag on this component alone; children are not visited.
void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

}  // namespace platform
