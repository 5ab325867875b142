// What a resolved column belongs to, as the evaluator sees it. A Column node's Source is set
// by the resolver that bound it: the cursor for a filter's or computed field's columns, a
// source table of a query for SQL. The evaluator needs only the full-text searches of that
// owner (TEXTSEARCH and TEXTOCCURS run against the owner's text-index settings: its stop
// words and character classes), so this layer declares them here and the owners implement
// them; engine/expr never includes a cursor or query header.
//
// A resolver that sets Source stores a TColumnSource*, converted to void* (the node does not
// know its owners' classes); nullptr means the column has no such owner, and TEXTSEARCH then
// gives FALSE, TEXTOCCURS 0. The source outlives every tree bound against it.
#pragma once

#include <cstdint>
#include <string>

namespace quarne {

class TColumnSource {
public:
    // TEXTSEARCH: whether every search word (wildcards allowed) is found in the field's text.
    virtual bool TextSearch(const std::string& searchText, const std::string& fieldText) = 0;
    // TEXTOCCURS: how often the search words occur in the field's text.
    virtual int32_t TextOccurs(const std::string& searchText, const std::string& fieldText) = 0;

    static TColumnSource* FromNode(void* source) { return static_cast<TColumnSource*>(source); }
    static void* ToNode(TColumnSource* source) { return static_cast<void*>(source); }

protected:
    ~TColumnSource() = default;
};

}  // namespace quarne
