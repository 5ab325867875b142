// TTextIndexUpkeep: a cursor's full-text index (slot 32). The slot holds one key per
// distinct word (not a stop word) of each of its up to 16 text fields per record
// (text_words.h has the key, the splitting and the stored form of the parameters). The
// upkeep keeps the slot's keys true in the posts, answers TEXTSEARCH and TEXTOCCURS (the
// scan path over one text, and the index path over slot 32 that gives exactly the records
// the scan path accepts), and loads, changes and stores the table's full-text parameters
// (stop words, space and include characters) in the slot's raw page chain: loaded once per
// open, written back at close, or at once by the operations that empty or rebuild the index
// file.
//
// It works on the cursor's TTextIndexState (text_index_state.h) and through the cursor's
// slot guard, key upkeep, walks, page access and BLOBs: the key changes run in slot 32
// under the caller's table write lock, the searches inside the caller's change check. A
// remote cursor's parameters and index answers come from its TRemoteCursor. Defined in
// text_index_upkeep.cpp.
//
// Owned by one cursor, with references to the cursor and its state, which outlive it. Used
// by the cursor's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/session/table_definition.h"
#include "engine/session/text_index_state.h"
#include "engine/storage/language_string_list.h"
#include "engine/storage/records_bitmap.h"
#include "platform/classes/string_list.h"

namespace quarne {

class TDataCursor;
class TDataTable;

class TTextIndexUpkeep {
public:
    TTextIndexUpkeep(TDataCursor& cursor, TTextIndexState& state) : Cursor(cursor), State(state) {}
    TTextIndexUpkeep(const TTextIndexUpkeep&) = delete;
    TTextIndexUpkeep& operator=(const TTextIndexUpkeep&) = delete;

    // ---- The parameters ----

    // Loaded once per open from slot 32's chain (the defaults when it has none; 8965 for a
    // damaged chain); a closed cursor gives the defaults without keeping them, a remote one
    // asks its remote side.
    void LoadParams();
    const TLanguageStringList& GetStopWords();
    const TTextCharSet& GetSpaceChars();
    const TTextCharSet& GetIncludeChars();
    // Replaces the three (no list empties the stop words; an empty set means the default
    // set) and marks them changed.
    void SetParams(const platform::TStringList* stopWords, const TTextCharSet& spaceChars,
                   const TTextCharSet& includeChars);
    // Reads the chain of the current slot, which the caller has made slot 32.
    void ReadChain();
    // At close: changed parameters into slot 32's chain under the table's own write lock.
    void WriteParams();
    // Changed parameters into slot 32's chain now (the caller holds the table exclusively
    // or under its write lock, and flushes).
    void StoreChangedParams();
    // A new table's parameters (the defaults, replaced by what params gives), stored in
    // the table's slot 32 by the closed creating cursor before any cursor opens it.
    void StoreNewTableParams(TDataTable& table, const TTableInfo& info,
                             const TTextIndexParams& params);
    // The remote form, item by item: the stop-word count (4 bytes; -1 for no list), each
    // stop word, then each set as the string of its members. Reading a reply replaces the
    // parameters (11279 for an item that does not fit the form).
    void WriteParamsToRequest(const platform::TStringList* stopWords,
                              const TTextCharSet& spaceChars, const TTextCharSet& includeChars);
    void ReadParamsFromReply();

    // ---- Words and searches ----

    // Splits with the parameters' sets into a word list under the table's language.
    void SplitWords(const char* text, size_t length, bool wildcards, TLanguageStringList& target);
    bool IsStopWord(const std::string& word);
    // Whether the field (table numbering) is one of slot 32's; false while closed.
    bool IsIndexField(int fieldNo) const;
    // The scan path over one field's text.
    bool TextSearch(const std::string& searchText, const std::string& fieldText);
    int32_t TextOccurs(const std::string& searchText, const std::string& fieldText);
    // The index path of TEXTSEARCH(searchText, field) on an open cursor: bitmap gets exactly
    // the records TextSearch accepts, from slot 32. It keeps its record count when it has
    // one, else takes the table's physical record count. A search without words (or only
    // stop words) marks every live record. A field outside slot 32 raises 10022.
    void EvaluateTextSearch(uint16_t fieldNo, const std::string& searchText,
                            TRecordsBitmap& bitmap);

    // ---- Key upkeep of the posts ----
    //
    // In slot 32, under the table write lock (the post restores the slot). Memo words come
    // from the BLOB whose handle the image holds (a delete's from the copy loaded when its
    // BLOB was opened), or from the stored chain. A failure inside one of them takes its own
    // key changes back; UndoWords takes back those of the whole post.

    // At a post's start.
    void BeginWords() { State.KeyUndo.clear(); }
    void AddWords(const uint8_t* image);
    // A record as stored (building the index from the records): memos come from their
    // chains; nothing stays open.
    void AddStoredWords(const uint8_t* image);
    // True when a key was deleted or added.
    bool ReplaceWords(const uint8_t* buffer, const uint8_t* stored);
    void DeleteWords(const uint8_t* image);
    // After a failed post.
    void UndoWords() noexcept;

private:
    // Every word of the record's text fields added to slot 32 or taken out of it; BLOBs
    // read from the copies loaded when they were opened when loadedCopy.
    void ChangeRecordWords(const uint8_t* image, bool loadedCopy, bool add);
    // The text of field fieldNo (table numbering) of image; false for NULL.
    bool FieldText(uint16_t fieldNo, const uint8_t* image, bool loadedCopy, std::string& text);
    // Adds (or deletes) the key of every word that is not a stop word, noting each change.
    void ChangeWordKeys(uint16_t fieldNo, const TLanguageStringList& words, int32_t id,
                        int32_t recordNo, bool add);
    // Runs body on the keys; a failure takes back the key changes body made.
    template <class F>
    void WithKeyUndo(F&& body);
    // Takes back the noted key changes after the first mark, last first.
    void UndoKeysFrom(size_t mark) noexcept;
    void WriteChain();

    TDataCursor& Cursor;
    TTextIndexState& State;
};

}  // namespace quarne
