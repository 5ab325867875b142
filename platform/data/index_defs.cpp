/*
 * Keeps a list of index definitions and picks the one whose leading fields match a requested list.
 * The setters store a value and report it through Changed, while Add and the two Assign methods
 * hold a TDefUpdateGuard across several such reports. GetIndexForFields calls Update before
 * searching, and FindIndexForFields builds on it and raises where it returns null.
 */
#include "platform/data/index_defs.h"

#include <memory>

#include "platform/data/database_error.h"
#include "platform/data/field_names.h"

namespace platform {

TIndexDef::TIndexDef(TIndexDefs& owner) : TNamedDef(owner) {}

void TIndexDef::SetFields(const std::string& fields) {
    FFields = fields;
    Changed();
}

void TIndexDef::SetDescFields(const std::string& fields) {
    FDescFields = fields;
    Changed();
}

void TIndexDef::SetCaseInsFields(const std::string& fields) {
    FCaseInsFields = fields;
    Changed();
}

void TIndexDef::SetExpression(const std::string& expression) {
    FExpression = expression;
    Changed();
}

const std::string& TIndexDef::FieldExpression() const {
    return FOptions.Contains(ixExpression) ? FExpression : FFields;
}

void TIndexDef::SetOptions(TIndexOptions options) {
    FOptions = options;
    Changed();
}

void TIndexDef::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TIndexDef*>(&source);
    if (other == nullptr) return TPersistent::Assign(source);
    TDefUpdateGuard update(Collection());
    // Only the name goes through its setter; the other members are written directly and share the
    // single Changed at the end.
    SetName(other->Name());
    FFields = other->FFields;
    FDescFields = other->FDescFields;
    FCaseInsFields = other->FCaseInsFields;
    FExpression = other->FExpression;
    FOptions = other->FOptions;
    Changed();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
    TDefUpdateGuard update(*this);
    TIndexDef& added =
        static_cast<TIndexDef&>(AddItem(std::make_unique<TIndexDef>(*this), name));
    // FieldExpression reads FExpression or FFields by the same option, so the text has to be
    // stored in the matching member.
    if (options.Contains(ixExpression))
        added.SetExpression(fields);
    else
        added.SetFields(fields);
    // Until the options are set, FieldExpression returns the field list, even for an expression
    // index.
    added.SetOptions(options);
    return added;
}

TIndexDef& TIndexDefs::AddIndexDef() {
    return static_cast<TIndexDef&>(AddItem(std::make_unique<TIndexDef>(*this), ""));
}

TIndexDef* TIndexDefs::FindOrNull(const std::string& name) const {
    const int index = IndexOf(name);
    return index < 0 ? nullptr : &Items(index);
}

TIndexDef& TIndexDefs::Find(const std::string& name) const {
    TIndexDef* def = FindOrNull(name);
    // The dereference below relies on this call raising and not returning.
    if (def == nullptr) DatabaseErrorFmt(SIndexNotFound, {name}, ErrorComponent());
    return *def;
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) {
    Update();
    const std::vector<std::string> wanted = SplitFieldNames(fields);
    for (int i = 0; i < Count(); ++i) {
        TIndexDef& def = Items(i);
        const TIndexOptions options = def.Options();
        if (options.Contains(ixDescending) || options.Contains(ixExpression)) continue;
        if (caseInsensitive && !options.Contains(ixCaseInsensitive)) continue;
        if (wanted.empty()) {
            if (options.Contains(ixPrimary)) return &def;
            continue;
        }
        const std::vector<std::string> has = SplitFieldNames(def.Fields());
        // An index with fewer fields than asked cannot match, and the loop below needs this check
        // before it reads has[k].
        if (has.size() < wanted.size()) continue;
        bool leads = true;
        // Position counts: asking for "A;B" accepts an index on "A;B;C", while "B;A" fails at the
        // first name.
        for (size_t k = 0; k < wanted.size() && leads; ++k)
            leads = SameName(wanted[k], has[k]);
        if (leads) return &def;
    }
    return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(const std::string& fields) {
    // Passing false only drops the case condition, so a case-insensitive index can also be
    // returned if it comes first.
    TIndexDef* def = GetIndexForFields(fields, false);
    if (def == nullptr) DatabaseErrorFmt(SNoIndexForFields, {fields}, ErrorComponent());
    return *def;
}

void TIndexDefs::Assign(const TPersistent& source) {
    const auto* other = dynamic_cast<const TIndexDefs*>(&source);
    if (other == nullptr) return TPersistent::Assign(source);
    // Clear would destroy the definitions about to be copied if source were this list.
    if (other == this) return;
    TDefUpdateGuard update(*this);
    Clear();
    for (int i = 0; i < other->Count(); ++i)
        AddIndexDef().Assign(other->Items(i));
}

}  // namespace platform
