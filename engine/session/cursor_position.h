// TCursorPosition: where a cursor stands in its table and how far it reads ahead. In index
// order a private copy of the leaf page the cursor stands on (a pooled page object of the
// table, taken at open and given back at close) and the 1-based entry within it, and the
// current key's 1-based ordinal; in natural order the physical record number and, in
// Ordinal, the logical record number (rank in the view). 0 without a current record. BOF and
// EOF keep the record at the edge (data_cursor.h states the position states). The cursor's
// navigation (data_cursor_navigation.cpp) moves it only when a walk has gone through.
//
// ReadAhead is the number of records a dataset reads per request while moving: a remote
// cursor asks its server for that many; a local one reads through the table's cache and
// only keeps the number.
//
// Owned by one cursor and used by its thread only; the page copy is the cursor's to free.
#pragma once

#include <cstdint>

namespace quarne {

class TPage;

class TCursorPosition {
public:
    // At close (the page copy given back first): no entry, no record, at neither edge.
    void Reset() {
        LeafSlot = 0;
        Ordinal = 0;
        PhysicalRecNo = 0;
        Bof = false;
        Eof = false;
    }
    void SetReadAhead(int32_t count) { ReadAhead = count < 1 ? 1 : count; }

    TPage* LeafPage = nullptr;
    int32_t LeafSlot = 0;
    // Index order: the current key's ordinal; natural order: the logical record number.
    int32_t Ordinal = 0;
    int32_t PhysicalRecNo = 0;
    bool Bof = false;
    bool Eof = false;
    int32_t ReadAhead = 1;  // at least 1
};

}  // namespace quarne
