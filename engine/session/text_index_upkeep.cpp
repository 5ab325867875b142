// TTextIndexUpkeep: a cursor's full-text index. Index slot 32 holds one key per distinct word of
// each of the slot's text fields (string fields and memos) per record, except the stop words; the
// stop words and the two character sets that split texts into words are the table's
// full-text parameters, kept in the slot's chain of raw pages (text_words.h has the words,
// the key and the stored form).
//
// Index path of TEXTSEARCH, for the filters: TTextIndexUpkeep::EvaluateTextSearch(fieldNo,
// searchText, bitmap) marks the records whose field holds every search word, read from the
// slot-32 keys; it gives exactly the records TTextIndexUpkeep::TextSearch (the scan path)
// accepts, so the optimiser may choose either. It returns the positive set: a filter
// TEXTSEARCH(...) = FALSE (or <> TRUE) inverts it, as the scan path negates.
//
// Three rules keep the paths in agreement. A word keeps its first 60 characters everywhere
// (in a key and in a search). A scan matches a search word with a text's words in the
// order of the keys (upper-cased, by the collation with case; a prefix as the range of keys
// it spans), not merely ignoring case. A stop word is never found, neither by itself (it is
// ignored in a search) nor as a word that begins with a searched prefix ("th*" does not
// find "the"), since the index holds no stop words; and a search without words matches
// every record on both paths.
//
// Key upkeep runs inside the cursor's posts (data_cursor_editing.cpp), under the table write
// lock.
// Each key change is noted, so that a post failing later takes its full-text keys back
// with its other key changes.
#include "engine/session/text_index_upkeep.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/session/text_words.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

constexpr int BlobReferenceOffset = 1;
constexpr int BlobIdOffset = 5;

// The slot's text fields: up to 16, ending at the first 0.
std::vector<uint16_t> TextIndexFields(const TDataTable& table) {
    std::vector<uint16_t> fields;
    for (uint16_t number : table.GetIndexDescriptor(FullTextIndexSlot).FieldNumbers) {
        if (number == 0) break;
        fields.push_back(number);
    }
    return fields;
}

void PrepareWordList(TLanguageStringList& list, uint16_t language, uint16_t sort) {
    list.Clear();
    list.LanguageId = language;
    list.SortId = sort;
    list.Duplicates = platform::TDuplicates::dupIgnore;
    list.SetSorted(true);
}

bool EndsWithStar(const std::string& word) {
    return !word.empty() && word.back() == '*';
}

// Drops the words both lists hold from both.
void DropCommonWords(TLanguageStringList& a, TLanguageStringList& b) {
    for (int i = a.Count() - 1; i >= 0; --i) {
        int index = 0;
        if (!b.Find(a.Strings(i), index)) continue;
        b.Delete(index);
        a.Delete(i);
    }
}

}  // namespace

// ---- Parameters ----

void TTextIndexUpkeep::LoadParams() {
    if (State.Loaded) return;
    if (Cursor.Remote) return Cursor.Remote->LoadTextIndexParams();
    if (Cursor.Table == nullptr) {
        // A closed cursor has no table to read from: the defaults, until it opens.
        PrepareWordList(State.StopWords, Cursor.Fields.LanguageId, Cursor.Fields.SortId);
        for (const std::string& word : GetDefaultStopWords())
            State.StopWords.Add(word);
        State.SpaceChars = GetDefaultSpaceChars();
        State.IncludeChars = GetDefaultIncludeChars();
        return;
    }
    {
        TDataCursor::TIndexSlotGuard slot(Cursor, FullTextIndexSlot);
        ReadChain();
    }
    State.Loaded = true;
}

const TLanguageStringList& TTextIndexUpkeep::GetStopWords() {
    LoadParams();
    return State.StopWords;
}

const TTextCharSet& TTextIndexUpkeep::GetSpaceChars() {
    LoadParams();
    return State.SpaceChars;
}

const TTextCharSet& TTextIndexUpkeep::GetIncludeChars() {
    LoadParams();
    return State.IncludeChars;
}

void TTextIndexUpkeep::SetParams(const platform::TStringList* stopWords,
                                 const TTextCharSet& spaceChars, const TTextCharSet& includeChars) {
    PrepareWordList(State.StopWords, Cursor.Fields.LanguageId, Cursor.Fields.SortId);
    if (stopWords != nullptr)
        for (int i = 0; i < stopWords->Count(); ++i)
            State.StopWords.Add(stopWords->Strings(i));
    State.SpaceChars = IsEmptyCharSet(spaceChars) ? GetDefaultSpaceChars() : spaceChars;
    State.IncludeChars = IsEmptyCharSet(includeChars) ? GetDefaultIncludeChars() : includeChars;
    State.Loaded = true;
    State.Changed = true;
}

void TTextIndexUpkeep::ReadChain() {
    PrepareWordList(State.StopWords, Cursor.Fields.LanguageId, Cursor.Fields.SortId);
    std::vector<TTextParamsPage> pages;
    bool corrupt = false;
    // The pages come through the cache, which takes the read lock on a miss and asks for
    // a fresh start when another program changed the table meanwhile.
    Cursor.UntilComplete([&] {
        pages.clear();
        quarne::TPageHold page(Cursor.GetDataChainPage());
        if (page.Get() == nullptr) return true;
        if (page->GetPageType() != PageType::RawData || page->GetCount() == 0) {
            corrupt = true;
            return true;
        }
        const int32_t limit = Cursor.Table->GetIndexFile().NextPageNumber(FullTextIndexSlot);
        for (;;) {
            TTextParamsPage& data = pages.emplace_back();
            std::memcpy(data.data(), page->GetData(), data.size());
            const int32_t next = page->GetNextPage();
            page.Release();
            if (next == 0) return true;
            // A chain longer than the file has pages runs in a circle.
            if (static_cast<int32_t>(pages.size()) >= limit) {
                corrupt = true;
                return true;
            }
            TPage* fetched = nullptr;
            if (!Cursor.GetPage(next, fetched)) return false;
            page.Take(fetched);
            if (page->GetPageType() != PageType::RawData) {
                corrupt = true;
                return true;
            }
        }
    });
    if (!corrupt && pages.empty()) {
        for (const std::string& word : GetDefaultStopWords())
            State.StopWords.Add(word);
        State.SpaceChars = GetDefaultSpaceChars();
        State.IncludeChars = GetDefaultIncludeChars();
    } else if (corrupt || !DecodeTextIndexParams(pages, State.StopWords, State.SpaceChars,
                                                 State.IncludeChars)) {
        PrepareWordList(State.StopWords, Cursor.Fields.LanguageId, Cursor.Fields.SortId);
        Cursor.RaiseError(QUARNE_INDEXCORRUPT);
    }
    State.Changed = false;
}

void TTextIndexUpkeep::WriteParams() {
    if (!State.Changed) return;
    if (Cursor.Table == nullptr) {
        State.Changed = false;
        return;
    }
    // At close the cursor has given its current record up already: the table's own write
    // lock, without the cursor's resynchronisation, and a snapshot taken under it, so that
    // no page fetch asks for one either.
    Cursor.Table->EndRead();
    Cursor.Table->BeginWrite();
    try {
        Cursor.SnapshotChangeCounters();
        {
            TDataCursor::TIndexSlotGuard slot(Cursor, FullTextIndexSlot);
            WriteChain();
        }
        Cursor.FlushBuffers(false, false, false, true, false);
    } catch (...) {
        try {
            Cursor.Table->EndWrite();
        } catch (...) {
        }
        throw;
    }
    Cursor.Table->EndWrite();
    State.Changed = false;
}

void TTextIndexUpkeep::StoreChangedParams() {
    if (!State.Changed || Cursor.Table == nullptr) return;
    {
        TDataCursor::TIndexSlotGuard slot(Cursor, FullTextIndexSlot);
        WriteChain();
    }
    State.Changed = false;
}

void TTextIndexUpkeep::WriteChain() {
    const std::vector<TTextParamsPage> pages =
        EncodeTextIndexParams(State.StopWords, State.SpaceChars, State.IncludeChars);
    const int32_t limit = Cursor.Table->GetIndexFile().NextPageNumber(FullTextIndexSlot);
    // A page of the old chain is reused only when it is a raw page: anything else means the
    // chain runs into the tree's pages.
    auto fetch = [&](int32_t number) {
        TPage* page = nullptr;
        if (!Cursor.GetPage(number, page)) Cursor.RaiseError(QUARNE_INDEXCORRUPT);
        if (page->GetPageType() != PageType::RawData) {
            Cursor.ReleasePage(page);
            Cursor.RaiseError(QUARNE_INDEXCORRUPT);
        }
        return page;
    };
    auto fresh = [&] {
        TPage* page = Cursor.NewPage();
        page->SetPageType(PageType::RawData);
        return page;
    };
    quarne::TPageHold page(Cursor.GetDataChainPage());
    if (page.Get() == nullptr) {
        page.Take(fresh());
        Cursor.SetDataChainPage(page->GetPageNumber());
    } else if (page->GetPageType() != PageType::RawData) {
        Cursor.RaiseError(QUARNE_INDEXCORRUPT);
    }
    for (size_t i = 0;; ++i) {
        // The count marks a page with data; set first, since a page zeroes what it counts in.
        page->SetCount(1);
        std::memcpy(page->GetData(), pages[i].data(), pages[i].size());
        page->MarkDirty();
        const int32_t next = page->GetNextPage();
        if (i + 1 == pages.size()) {
            // The rest of a longer old chain goes back to the slot's free pages.
            page->SetNextPage(0);
            page.Release();
            int32_t surplus = next;
            for (int32_t hops = 0; surplus != 0; ++hops) {
                if (hops > limit) Cursor.RaiseError(QUARNE_INDEXCORRUPT);
                quarne::TPageHold old(fetch(surplus));
                surplus = old->GetNextPage();
                Cursor.FreePage(old.Get());
            }
            return;
        }
        TPage* following = next != 0 ? fetch(next) : fresh();
        page->SetNextPage(following->GetPageNumber());
        page.Take(following);
    }
}

void TTextIndexUpkeep::StoreNewTableParams(TDataTable& table, const TTableInfo& info,
                                           const TTextIndexParams& params) {
    // The creating cursor is closed: it lends itself to the table for the one write, as
    // the table's only user (created exclusive, so no lock applies).
    struct TLend {
        TDataCursor& Cursor;
        uint8_t Slot;
        ~TLend() {
            Cursor.Table = nullptr;
            Cursor.IndexSlot = Slot;
            Cursor.Fields.LanguageId = 0;
            Cursor.Fields.SortId = 0;
            Cursor.TextIndex.Reset();
        }
    } lend{Cursor, Cursor.IndexSlot};
    Cursor.Table = &table;
    Cursor.IndexSlot = FullTextIndexSlot;
    Cursor.Fields.LanguageId = info.LanguageId;
    Cursor.Fields.SortId = info.SortId;
    PrepareWordList(State.StopWords, Cursor.Fields.LanguageId, Cursor.Fields.SortId);
    if (params.HasStopWords) {
        for (const std::string& word : params.StopWords)
            State.StopWords.Add(word);
    } else {
        for (const std::string& word : GetDefaultStopWords())
            State.StopWords.Add(word);
    }
    State.SpaceChars =
        IsEmptyCharSet(params.SpaceChars) ? GetDefaultSpaceChars() : params.SpaceChars;
    State.IncludeChars =
        IsEmptyCharSet(params.IncludeChars) ? GetDefaultIncludeChars() : params.IncludeChars;
    WriteChain();
}

void TTextIndexUpkeep::WriteParamsToRequest(const platform::TStringList* stopWords,
                                            const TTextCharSet& spaceChars,
                                            const TTextCharSet& includeChars) {
    uint8_t count[4];
    StoreI32LE(count, stopWords != nullptr ? stopWords->Count() : -1);
    Cursor.WriteRequestItem(count, 4);
    if (stopWords != nullptr) {
        for (int i = 0; i < stopWords->Count(); ++i) {
            const std::string& word = stopWords->Strings(i);
            Cursor.WriteRequestItem(word.data(), static_cast<int32_t>(word.size()));
        }
    }
    for (const TTextCharSet* set : {&spaceChars, &includeChars}) {
        const std::string members = CharSetToString(*set);
        Cursor.WriteRequestItem(members.data(), static_cast<int32_t>(members.size()));
    }
}

void TTextIndexUpkeep::ReadParamsFromReply() {
    auto item = [&] {
        const uint8_t* data = nullptr;
        int32_t length = 0;
        Cursor.ReadReplyItem(data, length);
        if (length < 0 || (length > 0 && data == nullptr))
            Cursor.RaiseError(QUARNE_REMOTEUNKNOWN, {}, {}, "malformed full-text parameters");
        return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    };
    const std::string count = item();
    if (count.size() != 4)
        Cursor.RaiseError(QUARNE_REMOTEUNKNOWN, {}, {}, "malformed full-text parameters");
    const int32_t words = LoadI32LE(count.data());
    PrepareWordList(State.StopWords, Cursor.Fields.LanguageId, Cursor.Fields.SortId);
    for (int32_t i = 0; i < words; ++i)
        State.StopWords.Add(item());
    State.SpaceChars = StringToCharSet(item());
    State.IncludeChars = StringToCharSet(item());
    State.Loaded = true;
    State.Changed = false;
}

// ---- Words ----

void TTextIndexUpkeep::SplitWords(const char* text, size_t length, bool wildcards,
                                  TLanguageStringList& target) {
    LoadParams();
    target.LanguageId = Cursor.Fields.LanguageId;
    target.SortId = Cursor.Fields.SortId;
    SplitIndexWords(text, length, target, wildcards, State.SpaceChars, State.IncludeChars);
}

bool TTextIndexUpkeep::IsStopWord(const std::string& word) {
    LoadParams();
    int index = 0;
    return State.StopWords.Find(word, index);
}

bool TTextIndexUpkeep::IsIndexField(int fieldNo) const {
    if (Cursor.Table == nullptr) return false;
    const TIndexDescriptor& text = Cursor.Table->GetIndexDescriptor(FullTextIndexSlot);
    for (int i = 0; i < MaxIndexFields && text.FieldNumbers[static_cast<size_t>(i)] != 0; ++i)
        if (text.FieldNumbers[static_cast<size_t>(i)] == fieldNo) return true;
    return false;
}

namespace {

// Words in the order of slot 32's keys: upper-cased, compared by the collation with case
// (the keys' word bytes). A scan matches words in this order too, so it finds what the
// index finds: under some collations two words equal ignoring case differ here (German
// "strasse" and "stra\xDF" "e").
class TIndexWordOrder {
public:
    TIndexWordOrder(uint16_t language, uint16_t sort, unsigned char highest)
        : Language(language), Sort(sort), Highest(highest) {}
    std::string Key(const std::string& word) const {
        std::string key = LocaleUpperCaseStr(Language, Sort, word);
        if (key.size() > static_cast<size_t>(MaxIndexWordLength)) key.resize(MaxIndexWordLength);
        return key;
    }
    int Compare(const std::string& a, const std::string& b) const {
        return LocaleCompareStr(Language, Sort, a.c_str(), false, WordKeyWordSize, b.c_str());
    }
    // The last word a prefix's range takes in: the prefix, then the highest character of
    // the collation up to the word's full length.
    std::string PrefixEnd(const std::string& prefixKey) const {
        std::string end = prefixKey;
        if (end.size() < static_cast<size_t>(MaxIndexWordLength))
            end.append(MaxIndexWordLength - end.size(), static_cast<char>(Highest));
        return end;
    }

private:
    uint16_t Language;
    uint16_t Sort;
    unsigned char Highest;
};

// f(count) for each word of field that the index finds for the search word; stop words have
// no keys, so they are never found.
template <class F>
void ForEachIndexedMatch(TTextIndexUpkeep& upkeep, const TIndexWordOrder& order,
                         const TLanguageStringList& field, const std::string& searchWord, F&& f) {
    if (EndsWithStar(searchWord)) {
        const std::string low = order.Key(searchWord.substr(0, searchWord.size() - 1));
        const std::string high = order.PrefixEnd(low);
        for (int i = 0; i < field.Count(); ++i) {
            const std::string& word = field.Strings(i);
            if (upkeep.IsStopWord(word)) continue;
            const std::string key = order.Key(word);
            if (order.Compare(key, low) >= 0 && order.Compare(key, high) <= 0) f(field.Objects(i));
        }
        return;
    }
    // Words equal in the key order are equal ignoring case too: the list holds at most one
    // candidate.
    int index = 0;
    if (!field.Find(searchWord, index) || upkeep.IsStopWord(field.Strings(index))) return;
    if (order.Compare(order.Key(field.Strings(index)), order.Key(searchWord)) == 0)
        f(field.Objects(index));
}

}  // namespace

bool TTextIndexUpkeep::TextSearch(const std::string& searchText, const std::string& fieldText) {
    TLanguageStringList search;
    TLanguageStringList field;
    SplitWords(searchText.data(), searchText.size(), true, search);
    if (search.Count() == 0) return true;
    SplitWords(fieldText.data(), fieldText.size(), false, field);
    const TIndexWordOrder order(Cursor.Fields.LanguageId, Cursor.Fields.SortId,
                                Cursor.KeyLayout.GetCharMap()[255]);
    for (int i = 0; i < search.Count(); ++i) {
        const std::string& word = search.Strings(i);
        if (!EndsWithStar(word) && IsStopWord(word)) continue;
        bool found = false;
        ForEachIndexedMatch(*this, order, field, word, [&](intptr_t) { found = true; });
        if (!found) return false;
    }
    return true;
}

int32_t TTextIndexUpkeep::TextOccurs(const std::string& searchText, const std::string& fieldText) {
    TLanguageStringList search;
    TLanguageStringList field;
    SplitWords(searchText.data(), searchText.size(), true, search);
    SplitWords(fieldText.data(), fieldText.size(), false, field);
    const TIndexWordOrder order(Cursor.Fields.LanguageId, Cursor.Fields.SortId,
                                Cursor.KeyLayout.GetCharMap()[255]);
    int64_t total = 0;
    for (int i = 0; i < search.Count(); ++i) {
        const std::string& word = search.Strings(i);
        if (!EndsWithStar(word) && IsStopWord(word)) continue;
        ForEachIndexedMatch(*this, order, field, word, [&](intptr_t count) { total += count; });
    }
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void TTextIndexUpkeep::EvaluateTextSearch(uint16_t fieldNo, const std::string& searchText,
                                          TRecordsBitmap& bitmap) {
    Cursor.CheckOpen();
    if (!IsIndexField(fieldNo))
        Cursor.RaiseError(QUARNE_INVALIDINDEXNAME, {},
                          Cursor.Table->GetIndexDescriptor(FullTextIndexSlot).Name);
    if (bitmap.GetRecordCount() == 0) bitmap.SetRecordCount(Cursor.Table->GetPhysicalRecordCount());
    if (Cursor.Remote) return Cursor.Remote->EvaluateTextSearch(fieldNo, searchText, bitmap);
    TLanguageStringList search;
    SplitWords(searchText.data(), searchText.size(), true, search);
    TPooledRecordsBitmap marks = NewPooledRecordsBitmap();
    marks->SetRecordCount(bitmap.GetRecordCount());
    const TIndexWordOrder order(Cursor.Fields.LanguageId, Cursor.Fields.SortId,
                                Cursor.KeyLayout.GetCharMap()[255]);
    std::array<uint8_t, MaxIndexKeySize> start{};
    std::array<uint8_t, MaxIndexKeySize> end{};
    auto mark = [&](uint8_t slot) {
        TDataCursor::TIndexSlotGuard guard(Cursor, slot);
        Cursor.UntilComplete([&] {
            bool restart = false;
            Cursor.MarkKeysInRange(start.data(), end.data(), restart, *marks);
            return !restart;
        });
    };
    bool any = false;
    for (int i = 0; i < search.Count(); ++i) {
        std::string word = search.Strings(i);
        const bool prefix = EndsWithStar(word);
        if (prefix) {
            word.pop_back();
        } else if (IsStopWord(word)) {
            continue;
        }
        const std::string key = order.Key(word);
        BuildWordKey(fieldNo, key, INT32_MIN, start.data());
        BuildWordKey(fieldNo, prefix ? order.PrefixEnd(key) : key, INT32_MAX, end.data());
        mark(FullTextIndexSlot);
        if (any) {
            bitmap.AndWith(*marks);
        } else {
            bitmap.Assign(*marks);
        }
        any = true;
    }
    if (any) return;
    // No word to look for: every record, as the scan path accepts every one; the live ones
    // are the identity keys with status active.
    start.fill(0);
    end.fill(0);
    start[0] = RecordActive;
    end[0] = RecordActive;
    std::memset(end.data() + 1, 0xFF, 4);
    mark(IdentityIndexSlot);
    bitmap.Assign(*marks);
}

// ---- Key upkeep ----

bool TTextIndexUpkeep::FieldText(uint16_t fieldNo, const uint8_t* image, bool loadedCopy,
                                 std::string& text) {
    text.clear();
    std::optional<TFieldDescriptor> scratch;
    const TFieldDescriptor& field = Cursor.EditingField(fieldNo, true, scratch);
    if (!field.IsBlob()) {
        std::vector<char> value(static_cast<size_t>(field.PhysicalSize) + 1, 0);
        bool isNull = true;
        Cursor.GetTableFieldData(fieldNo, image, isNull, value.data());
        if (isNull) return false;
        text.assign(value.data(), strnlen(value.data(), field.PhysicalSize));
        return true;
    }
    const int32_t reference = LoadI32LE(image + field.Offset + BlobReferenceOffset);
    if (reference == 0) return false;
    if (reference < 0) {
        const TBlobBuffer* blob = Cursor.OpenBlobs.Find(reference);
        if (blob == nullptr) Cursor.RaiseError(QUARNE_INVALIDBLOBHANDLE, field.Name.Str());
        const uint8_t* data = loadedCopy ? blob->GetOriginalData() : blob->GetData();
        const int32_t size = loadedCopy ? blob->GetOriginalSize() : blob->GetSize();
        if (size > 0) text.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        return true;
    }
    // A value as stored: loaded from its chain for its words.
    TBlobBuffer stored(Cursor);
    stored.FirstBlock = reference;
    stored.BlobId = LoadI32LE(image + field.Offset + BlobIdOffset);
    stored.Load();
    if (stored.GetSize() > 0)
        text.assign(reinterpret_cast<const char*>(stored.GetData()),
                    static_cast<size_t>(stored.GetSize()));
    return true;
}

void TTextIndexUpkeep::ChangeWordKeys(uint16_t fieldNo, const TLanguageStringList& words,
                                      int32_t id, int32_t recordNo, bool add) {
    for (int i = 0; i < words.Count(); ++i) {
        const std::string& word = words.Strings(i);
        if (IsStopWord(word)) continue;
        TTextKeyChange change{{}, recordNo, add};
        BuildWordKey(fieldNo,
                     LocaleUpperCaseStr(Cursor.Fields.LanguageId, Cursor.Fields.SortId, word), id,
                     change.Key.data());
        if (add) {
            Cursor.AddKey(change.Key.data(), recordNo);
        } else {
            Cursor.DeleteExistingKey(change.Key.data());
        }
        State.KeyUndo.push_back(change);
    }
}

template <class F>
void TTextIndexUpkeep::WithKeyUndo(F&& body) {
    const size_t mark = State.KeyUndo.size();
    try {
        body();
    } catch (...) {
        // This step's own changes; a post's earlier ones go with the post's undo.
        UndoKeysFrom(mark);
        throw;
    }
}

void TTextIndexUpkeep::UndoWords() noexcept {
    UndoKeysFrom(0);
}

void TTextIndexUpkeep::UndoKeysFrom(size_t mark) noexcept {
    if (State.KeyUndo.size() <= mark) return;
    try {
        if (Cursor.IndexSlot != FullTextIndexSlot) Cursor.SelectIndexSlot(FullTextIndexSlot);
        for (size_t i = State.KeyUndo.size(); i-- > mark;) {
            const TTextKeyChange& change = State.KeyUndo[i];
            try {
                if (change.Added) {
                    Cursor.DeleteExistingKey(change.Key.data());
                } else {
                    Cursor.AddKey(change.Key.data(), change.RecordNo);
                }
            } catch (...) {
                // The rest is undone regardless; the post reports its own error.
            }
        }
    } catch (...) {
    }
    State.KeyUndo.resize(mark);
}

void TTextIndexUpkeep::AddWords(const uint8_t* image) {
    ChangeRecordWords(image, false, true);
}

void TTextIndexUpkeep::AddStoredWords(const uint8_t* image) {
    // Stored memo values are read from their chains; nothing stays open.
    BeginWords();
    AddWords(image);
}

bool TTextIndexUpkeep::ReplaceWords(const uint8_t* buffer, const uint8_t* stored) {
    const std::vector<uint16_t> fields = TextIndexFields(*Cursor.Table);
    if (fields.empty()) return false;
    LoadParams();
    Cursor.SelectIndexSlot(FullTextIndexSlot);
    const int32_t oldId = Cursor.GetRecordAutoInc(stored);
    const int32_t newId = Cursor.GetRecordAutoInc(buffer);
    const int32_t recordNo = Cursor.GetRecordNumber(buffer);
    const size_t before = State.KeyUndo.size();
    WithKeyUndo([&] {
        TLanguageStringList oldWords;
        TLanguageStringList newWords;
        std::string oldText;
        std::string newText;
        for (uint16_t fieldNo : fields) {
            std::optional<TFieldDescriptor> scratch;
            const TFieldDescriptor& field = Cursor.EditingField(fieldNo, true, scratch);
            if (field.IsBlob() && oldId == newId) {
                // An unopened or unchanged memo keeps its words.
                const int32_t own = LoadI32LE(stored + field.Offset + BlobReferenceOffset);
                const int32_t now = LoadI32LE(buffer + field.Offset + BlobReferenceOffset);
                const TBlobBuffer* blob = Cursor.OpenBlobs.Find(now);
                if (now == own || (blob != nullptr && !blob->Modified && blob->FirstBlock == own))
                    continue;
            }
            const bool hadText = FieldText(fieldNo, stored, false, oldText);
            const bool hasText = FieldText(fieldNo, buffer, false, newText);
            if (!hadText && !hasText) continue;
            if (oldId == newId && hadText == hasText && oldText == newText) continue;
            SplitWords(oldText.data(), oldText.size(), false, oldWords);
            SplitWords(newText.data(), newText.size(), false, newWords);
            if (oldId == newId) DropCommonWords(oldWords, newWords);
            ChangeWordKeys(fieldNo, oldWords, oldId, recordNo, false);
            ChangeWordKeys(fieldNo, newWords, newId, recordNo, true);
        }
    });
    return State.KeyUndo.size() != before;
}

void TTextIndexUpkeep::DeleteWords(const uint8_t* image) {
    // A delete has emptied its BLOBs: their words are those of the copy as loaded.
    ChangeRecordWords(image, true, false);
}

void TTextIndexUpkeep::ChangeRecordWords(const uint8_t* image, bool loadedCopy, bool add) {
    const std::vector<uint16_t> fields = TextIndexFields(*Cursor.Table);
    if (fields.empty()) return;
    LoadParams();
    Cursor.SelectIndexSlot(FullTextIndexSlot);
    const int32_t id = Cursor.GetRecordAutoInc(image);
    const int32_t recordNo = Cursor.GetRecordNumber(image);
    WithKeyUndo([&] {
        TLanguageStringList words;
        std::string text;
        for (uint16_t fieldNo : fields) {
            if (!FieldText(fieldNo, image, loadedCopy, text)) continue;
            SplitWords(text.data(), text.size(), false, words);
            ChangeWordKeys(fieldNo, words, id, recordNo, add);
        }
    });
}

}  // namespace quarne
