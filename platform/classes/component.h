// TComponent: the platform's owned, named object, base of every dataset component and form.
//
// Ownership: a component made with an owner is inserted into the owner's list of components
// and freed by it; the owner frees its components last inserted first. Deleting a component
// directly takes it out of its owner's list. Descendant destructors run before TComponent's,
// so a descendant whose owned components refer back to it calls DestroyComponents at the
// start of its own destructor, while it is still whole; one that looks at csDestroying calls
// Destroying there first (the owner marks its components before freeing them).
//
// Names: empty or a valid identifier, unique among the owner's components without regard to
// case. Free notification: a component asked with FreeNotification tells the asking
// component, by Notification(this, opRemove), when it is destroyed; the request runs both
// ways, so neither keeps a pointer to the other after that one is gone. Insertion into and
// removal from an owner (destruction included) are told to the owner, whose Notification
// passes them on to all its components. A component passed to Notification while it is
// being destroyed is past its own descendants' destructors: compare it, do not use it.
//
// Component state: csLoading from the start of reading a form description until the
// component's Loaded; csReading while its properties are read; csDestroying from Destroying
// on; csDesigning on a component being designed (set with SetDesigning, passed on to owned
// components). Reading and writing descriptions: form_description.h.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classes/persistent.h"

namespace platform {

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint8_t { csLoading, csReading, csDestroying, csDesigning };

// The set of TComponentStateFlag values a component is in.
class TComponentState {
public:
    bool Contains(TComponentStateFlag flag) const { return (Bits & Bit(flag)) != 0; }
    void Include(TComponentStateFlag flag) { Bits = static_cast<uint8_t>(Bits | Bit(flag)); }
    void Exclude(TComponentStateFlag flag) { Bits = static_cast<uint8_t>(Bits & ~Bit(flag)); }
    bool Empty() const { return Bits == 0; }

private:
    static uint8_t Bit(TComponentStateFlag flag) { return static_cast<uint8_t>(1u << flag); }
    uint8_t Bits = 0;
};

// An identifier: a letter or "_", then letters, digits and "_" (ASCII).
bool IsValidIdent(const std::string& text);

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    std::string ClassName() const override { return "TComponent"; }

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    // Raises std::out_of_range for an index outside 0 .. ComponentCount - 1.
    TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }
    // This component's place in its owner's list; -1 without an owner.
    int ComponentIndex() const;
    // The owned component of that name (without regard to case); none for an empty name.
    TComponent* FindComponent(const std::string& name) const;

    // Takes component over from its present owner, if any. Raises EComponentError when one
    // of this component's components already has its name.
    void InsertComponent(TComponent* component);
    // Gives component up without freeing it; it then has no owner.
    void RemoveComponent(TComponent* component);
    // Frees every owned component, last inserted first.
    void DestroyComponents();

    const std::string& Name() const { return FName; }
    // Raises EComponentError for a name that is not a valid identifier or that another
    // component of the owner has; an unchanged name does nothing.
    virtual void SetName(const std::string& name);
    int32_t Tag() const { return FTag; }
    void SetTag(int32_t tag) { FTag = tag; }

    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    TComponentState ComponentState() const { return FComponentState; }
    // While a form description is read into it (csReading or csLoading): setters then only
    // remember what Loaded applies.
    bool ReadingDescription() const {
        return FComponentState.Contains(csReading) || FComponentState.Contains(csLoading);
    }
    void SetDesigning(bool designing);
    // Marks this component and everything it owns as being destroyed.
    void Destroying();

    // Tag, stored when not 0.
    void DefineProperties(TPropertyFiler& filer) override;
    // The components a form description holds nested inside this one: by default every
    // owned component, in order.
    virtual void GetChildren(const std::function<void(TComponent&)>& proc) const;

protected:
    // Told of every insertion into and removal from this component's owned components (and,
    // passed on, their owned components), and of the destruction of a component that asked
    // for or was asked for free notification. The default passes it on to all owned
    // components; descendants call it after their own handling.
    virtual void Notification(TComponent* component, TOperation operation);
    // Called once a form description has been read completely; the default leaves
    // csLoading. Descendants apply here what they only remembered while being read.
    virtual void Loaded();

private:
    friend class TFormReader;

    void ValidateRename(const TComponent* component, const std::string& newName) const;
    void AddFreeNotify(TComponent* component);
    void DropFreeNotify(TComponent* component);

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    std::string FName;
    int32_t FTag = 0;
    TComponentState FComponentState;
};

}  // namespace platform
