// TDefCollection: the common part of the field and index definition lists (field_defs.h,
// index_defs.h): named items owned by the list, names unique without regard to case (empty
// names excepted), lookups by name, and the updated flag.
//
// A list belongs to a dataset, which it reaches through TDefsOwner: the dataset fills the
// list when asked to Update it while it is marked not updated (from its cursor, without
// opening it where it can), is told after every change made by others (a table then keeps
// its definitions in its form description), and names the errors ("Table1: Field 'X' not
// found"). A list without an owner is a plain list that a caller fills, as for a new table.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/classes/persistent.h"

namespace platform {

class TComponent;
class TDefCollection;

class TDefsOwner {
public:
    virtual ~TDefsOwner() = default;
    // The component that errors of the list name; none for unnamed errors.
    virtual const TComponent* DefsComponent() const = 0;
    // Fills defs (cleared first by the owner as it sees fit). Changes made here are not
    // reported back through DefChanged.
    virtual void UpdateDefs(TDefCollection& defs) = 0;
    virtual void DefChanged(TDefCollection& defs) = 0;
};

// An item of a definition list. Items are made by their list and live as long as it holds them.
class TNamedDef : public TPersistent {
public:

    const std::string& Name() const { return FName; }
    // Raises EDatabaseError "Duplicate name '%s' in %s" when another item of the list has
    // the name (without regard to case); an empty name is always allowed.
    void SetName(const std::string& name);
    // Place in the list.
    int Index() const;
    TDefCollection& Collection() const { return *FCollection; }

protected:
    explicit TNamedDef(TDefCollection& collection) : FCollection(&collection) {}
    // Tells the list that the item changed.
    void Changed();

private:
    friend class TDefCollection;

    TDefCollection* FCollection;
    std::string FName;
};

class TDefCollection : public TPersistent {
public:
    explicit TDefCollection(TDefsOwner* owner) : FOwner(owner) {}

    int Count() const { return static_cast<int>(FItems.size()); }
    // Index of the item of that name (without regard to case), -1 when none.
    int IndexOf(const std::string& name) const;
    void Clear();
    // Raises std::out_of_range "List index out of bounds (%d)" outside 0 .. Count - 1.
    void Delete(int index);

    // Marked not updated by the owner when what the list describes may have changed
    // (another table name, a property change); Update then has the owner fill it again.
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool updated) { FUpdated = updated; }
    void Update();

    // Changes between the two are reported once, at the last EndUpdate.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();

    TDefsOwner* Owner() const { return FOwner; }
    const TComponent* ErrorComponent() const;

protected:
    TNamedDef& ItemAt(int index) const;
    // Takes the item in at the end, named name (checked as SetName does).
    TNamedDef& AddItem(std::unique_ptr<TNamedDef> item, const std::string& name);
    void Changed();

private:
    friend class TNamedDef;

    TDefsOwner* FOwner;
    std::vector<std::unique_ptr<TNamedDef>> FItems;
    bool FUpdated = false;
    bool FFilling = false;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

// BeginUpdate for the guard's life.
class TDefUpdateGuard {
public:
    explicit TDefUpdateGuard(TDefCollection& defs) : Defs(defs) { Defs.BeginUpdate(); }
    ~TDefUpdateGuard() { Defs.EndUpdate(); }
    TDefUpdateGuard(const TDefUpdateGuard&) = delete;
    TDefUpdateGuard& operator=(const TDefUpdateGuard&) = delete;

private:
    TDefCollection& Defs;
};

}  // namespace platform
