// TIndexDefs: the index definitions of a dataset (TIndexDef: name, the ";"-separated field
// list, the descending and case-insensitive fields, options), filled by the dataset from its
// cursor's index descriptors (TDefsOwner, def_collection.h) or by a program before creating
// a table. FindIndexForFields and GetIndexForFields choose the index a field list selects,
// as IndexFieldNames and master/detail links do.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/data/def_collection.h"

namespace platform {

enum TIndexOption : uint8_t {
    ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained,
};

// A set of TIndexOption values.
class TIndexOptions {
public:
    TIndexOptions() = default;
    TIndexOptions(std::initializer_list<TIndexOption> options) {
        for (TIndexOption o : options)
            Include(o);
    }
    bool Contains(TIndexOption o) const { return (Bits & Bit(o)) != 0; }
    void Include(TIndexOption o) { Bits = static_cast<uint8_t>(Bits | Bit(o)); }
    void Exclude(TIndexOption o) { Bits = static_cast<uint8_t>(Bits & ~Bit(o)); }
    bool Empty() const { return Bits == 0; }
    bool operator==(const TIndexOptions&) const = default;

private:
    static uint8_t Bit(TIndexOption o) { return static_cast<uint8_t>(1u << o); }
    uint8_t Bits = 0;
};

class TIndexDefs;

class TIndexDef : public TNamedDef {
public:
    explicit TIndexDef(TIndexDefs& owner);

    // Field names separated by ";".
    const std::string& Fields() const { return FFields; }
    void SetFields(const std::string& fields);
    // The fields (of Fields) kept in descending order, and those compared without regard to
    // case, each a ";"-separated list.
    const std::string& DescFields() const { return FDescFields; }
    void SetDescFields(const std::string& fields);
    const std::string& CaseInsFields() const { return FCaseInsFields; }
    void SetCaseInsFields(const std::string& fields);
    // The key expression of an ixExpression index.
    const std::string& Expression() const { return FExpression; }
    void SetExpression(const std::string& expression);
    // The expression of an ixExpression index, else the field list.
    const std::string& FieldExpression() const;

    TIndexOptions Options() const { return FOptions; }
    void SetOptions(TIndexOptions options);

    void Assign(const TPersistent& source) override;
    std::string ClassName() const override { return "TIndexDef"; }

private:
    std::string FFields, FDescFields, FCaseInsFields, FExpression;
    TIndexOptions FOptions;
};

class TIndexDefs : public TDefCollection {
public:
    explicit TIndexDefs(TDefsOwner* owner = nullptr) : TDefCollection(owner) {}

    TIndexDef& Items(int index) const { return static_cast<TIndexDef&>(ItemAt(index)); }
    // A definition of that name and options; fields is its field list, or its expression
    // with ixExpression. "Duplicate name '%s' in TIndexDefs" for a name the list has.
    TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
    TIndexDef& AddIndexDef();
    // "Index '%s' not found" when there is none of that name.
    TIndexDef& Find(const std::string& name) const;
    TIndexDef* FindOrNull(const std::string& name) const;

    // The first index (after Update) that is neither descending nor an expression index,
    // that is case-insensitive when caseInsensitive is asked (any index otherwise), and whose
    // field list begins with the given fields, name by name without regard to case and blanks
    // around names; for an empty list, the first such index that is primary. None when no
    // index qualifies.
    TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive);
    // GetIndexForFields without the case condition; "No index for fields '%s'" when none.
    TIndexDef& FindIndexForFields(const std::string& fields);

    void Assign(const TPersistent& source) override;
    std::string ClassName() const override { return "TIndexDefs"; }
};

}  // namespace platform
