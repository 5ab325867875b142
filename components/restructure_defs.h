// The restructure lists of a table: the field and index definitions a restructure works
// from. Each holds named items (fields with their numbers), an updated flag that the table
// clears on every property change, and a lookup by name. The table owns both lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quarne {

class TQUARNETable;

struct TRestructureDef {
    std::string Name;
    int32_t FieldNo = 0;  // fields only
};

class TRestructureDefs {
public:
    explicit TRestructureDefs(TQUARNETable& table) : FTable(table) {}
    // Items go last first.
    ~TRestructureDefs() { Clear(); }
    TRestructureDefs(const TRestructureDefs&) = delete;
    TRestructureDefs& operator=(const TRestructureDefs&) = delete;

    TQUARNETable& Table() const { return FTable; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TRestructureDef& Items(int index) const { return *FItems.at(static_cast<size_t>(index)); }
    TRestructureDef& Add(const std::string& name, int32_t fieldNo = 0);
    void Clear();
    bool Updated() const { return FUpdated; }
    void SetUpdated(bool value) { FUpdated = value; }

protected:
    // The item of that name without regard to case; none when there is none.
    TRestructureDef* FindItem(const std::string& name) const;

private:
    TQUARNETable& FTable;
    std::vector<std::unique_ptr<TRestructureDef>> FItems;
    bool FUpdated = false;
};

class TRestructureFieldDefs : public TRestructureDefs {
public:
    using TRestructureDefs::TRestructureDefs;
    // "Field '%s' not found" when there is none of that name.
    TRestructureDef& FindField(const std::string& name) const;
};

class TRestructureIndexDefs : public TRestructureDefs {
public:
    using TRestructureDefs::TRestructureDefs;
    // None when there is none of that name.
    TRestructureDef* FindIndex(const std::string& name) const { return FindItem(name); }
};

}  // namespace quarne
