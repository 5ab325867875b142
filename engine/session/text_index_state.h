// TTextIndexState: what a cursor keeps of its table's full-text index (slot 32) while open:
// the parameters as loaded from the slot's raw page chain (stop words, space and include
// characters), whether they were loaded and whether they changed since (a changed set is
// written back at close or when the index file is emptied), and the key changes of the post
// under way, which its undo takes back last first. The cursor's full-text upkeep
// (TTextIndexUpkeep, text_index_upkeep.h) works on it; the words themselves are
// text_words.h's.
//
// Owned by one cursor and used by its thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/session/table_definition.h"
#include "engine/storage/language_string_list.h"

namespace quarne {

// One full-text key a post added or deleted.
struct TTextKeyChange {
    std::array<uint8_t, 68> Key;
    int32_t RecordNo;
    bool Added;
};

class TTextIndexState {
public:
    // Stop words are kept sorted, duplicates ignored.
    TTextIndexState() {
        StopWords.SetSorted(true);
        StopWords.Duplicates = platform::TDuplicates::dupIgnore;
    }
    // At close: no parameters, nothing loaded or changed (the stop words keep their list
    // settings).
    void Reset() {
        StopWords.Clear();
        SpaceChars.fill(0);
        IncludeChars.fill(0);
        Loaded = false;
        Changed = false;
    }

    TLanguageStringList StopWords;  // sorted, duplicates ignored
    TTextCharSet SpaceChars{};
    TTextCharSet IncludeChars{};
    bool Loaded = false;
    bool Changed = false;
    // The full-text key changes of the post under way, for its undo.
    std::vector<TTextKeyChange> KeyUndo;
};

}  // namespace quarne
