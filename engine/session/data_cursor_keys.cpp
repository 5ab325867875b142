// The cursor's index keys: building a key from a record, comparing two keys under the
// current index (the order every page search runs on), padding and stepping partial keys,
// the search that positions the cursor, ranges and their bounds, and the descents that
// insert and delete keys (the page splits, merges and parent updates are the pages' own).
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/key_encoding.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

// The full-text key: 3 leading bytes, 61 bytes of word, 4 bytes of record id.
constexpr int TextWordOffset = 3;
constexpr int TextWordSize = 61;
constexpr int TextIdOffset = TextWordOffset + TextWordSize;

int Sign(int value) {
    return (value > 0) - (value < 0);
}

// Byte order, as memcmp, but a key is a few bytes to a few dozen and every step of a search
// compares one: whole words in byte order cost less than the call.
int CompareByteRun(const uint8_t* a, const uint8_t* b, int count) {
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t x = LoadU64BE(a + i);
        const uint64_t y = LoadU64BE(b + i);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i + 4 <= count) {
        const uint32_t x = LoadU32BE(a + i);
        const uint32_t y = LoadU32BE(b + i);
        if (x != y) return x < y ? -1 : 1;
        i += 4;
    }
    for (; i < count; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

int CompareCollated(uint16_t language, uint16_t sort, const uint8_t* a, const uint8_t* b,
                    int count) {
    if (count <= 0) return 0;  // a length of 0 would mean the whole terminated texts
    return LocaleCompareStr(language, sort, reinterpret_cast<const char*>(a), false, count,
                            reinterpret_cast<const char*>(b));
}

}  // namespace

// Layout and building.

void TDataCursor::BuildKeyLayout() {
    KeyFieldCount = 0;
    KeyFieldsEnd = 0;
    if (IndexSlot == IdentityIndexSlot || IndexSlot == FullTextIndexSlot) return;
    const bool indexDescending = IndexDescriptor.Descending != 0;
    uint32_t offset = 0;
    const size_t count = std::min<size_t>(IndexFields.size(), MaxIndexFields);
    for (size_t k = 0; k < count; ++k) {
        const TFieldDescriptor& field = IndexFields[k];
        TKeyField& key = KeyFields[k];
        key.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, MaxIndexKeySize));
        key.Size = static_cast<uint16_t>(FieldKeySize(field.FieldType, field.PhysicalSize));
        key.Type = field.FieldType;
        key.Descending = !indexDescending && IndexDescriptor.FieldDescending[k] != 0;
        key.Reversed = key.Descending && LanguageId != 0;
        offset += key.Size + 1u;
        ++KeyFieldCount;
    }
    KeyFieldsEnd = static_cast<uint16_t>(std::min<uint32_t>(offset, 0xFFFF));
}

void TDataCursor::BuildIdentityKey(const uint8_t* recordImage, uint8_t* key) const {
    key[0] = recordImage[RecordImage::Status];
    EncodeIntegerKey(LoadI32LE(recordImage + RecordImage::Id), key + 1);
}

void TDataCursor::BuildKey(const uint8_t* recordBuffer, uint8_t* key, const uint8_t* recordImage) {
    if (IndexSlot == IdentityIndexSlot) {
        BuildIdentityKey(recordImage, key);
        return;
    }
    const int keySize = IndexDescriptor.KeySize;
    const bool unique = IndexDescriptor.Unique != 0;
    // A descriptor whose fields do not fit its key size would write past the key.
    if (keySize > MaxIndexKeySize || KeyFieldsEnd + (unique ? 0 : 4) > keySize) RaiseIndexCorrupt();
    std::memset(key, 0, static_cast<size_t>(keySize));
    uint8_t value[FieldValueBufferSize];
    for (int k = 0; k < KeyFieldCount; ++k) {
        const TFieldDescriptor& field = IndexFields[static_cast<size_t>(k)];
        const TKeyField& layout = KeyFields[static_cast<size_t>(k)];
        std::memset(value, 0, sizeof value);
        bool present;
        if (field.IsAutoInc()) {
            // The auto-increment field has no flag byte: it is the record's own id.
            present = true;
            std::memcpy(value, recordBuffer + RecordImage::Id, 4);
        } else {
            present = recordBuffer[field.Offset] != 0;
            // A NULL field keys as the zero value whatever its bytes hold.
            if (present) {
                std::memcpy(value, recordBuffer + field.Offset + 1,
                            std::min<size_t>(field.PhysicalSize, sizeof value));
            }
        }
        uint8_t* out = key + layout.Offset;
        out[0] = present ? 1 : 0;
        FieldValueToKey(field.FieldType, field.PhysicalSize, value, out,
                        IndexDescriptor.CaseInsensitive != 0, layout.Descending, LanguageId,
                        SortId);
    }
    if (!unique) EncodeIntegerKey(LoadI32LE(recordImage + RecordImage::Id), key + keySize - 4);
}

// Comparison.

int TDataCursor::CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) {
    if (IndexSlot == FullTextIndexSlot) return CompareTextKeys(a, b, length);
    if (IndexSlot == IdentityIndexSlot) return CompareByteRun(a, b, length);
    if (LanguageId == 0) {
        const int result = CompareByteRun(a, b, length);
        return IndexDescriptor.Descending != 0 ? -result : result;
    }
    return CompareLanguageKeys(a, b, length);
}

int TDataCursor::CompareTextKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
    const int n = length;
    int result = CompareByteRun(a, b, std::min(n, TextWordOffset));
    if (result != 0 || n <= TextWordOffset) return result;
    result = CompareCollated(LanguageId, SortId, a + TextWordOffset, b + TextWordOffset,
                             std::min(n - TextWordOffset, TextWordSize));
    if (result != 0 || n <= TextIdOffset) return result;
    return CompareByteRun(a + TextIdOffset, b + TextIdOffset, n - TextIdOffset);
}

int TDataCursor::CompareLanguageKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
    const bool indexDescending = IndexDescriptor.Descending != 0;
    int position = 0;
    for (int k = 0; k < KeyFieldCount && position < length; ++k) {
        const TKeyField& field = KeyFields[static_cast<size_t>(k)];
        position = field.Offset;
        if (position >= length) break;
        const int left = length - position;
        int result;
        if (field.Type == FieldType::String) {
            result = Sign(static_cast<int>(a[position]) - static_cast<int>(b[position]));
            if (result == 0 && left > 1) {
                result = CompareCollated(LanguageId, SortId, a + position + 1, b + position + 1,
                                         std::min<int>(field.Size, left - 1));
            }
        } else {
            result =
                CompareByteRun(a + position, b + position, std::min<int>(field.Size + 1, left));
        }
        if (result != 0) return indexDescending || field.Descending ? -result : result;
        position += field.Size + 1;
    }
    // The record-id suffix of a non-unique index.
    if (position < length) {
        const int result = CompareByteRun(a + position, b + position, length - position);
        return indexDescending ? -result : result;
    }
    return 0;
}

// Padding and stepping.

void TDataCursor::FillKey(uint8_t* key, int position, bool high) {
    const int keySize = IndexDescriptor.KeySize;
    if (position < 0) position = 0;
    if (position >= keySize) return;
    const uint8_t plain = high ? 0xFF : 0x00;
    if (LanguageId != 0 && IndexSlot != IdentityIndexSlot && IndexSlot != FullTextIndexSlot) {
        for (int k = 0; k < KeyFieldCount; ++k) {
            const TKeyField& field = KeyFields[static_cast<size_t>(k)];
            const int begin = field.Offset;
            const int end = std::min(begin + field.Size + 1, keySize);
            if (end <= position) continue;
            // A field that compares in reverse keeps the padded key inside its prefix's run
            // only with the opposite values.
            const bool up = high != field.Reversed;
            const uint8_t fill =
                field.Type == FieldType::String ? CharMap[up ? 255 : 0] : (up ? 0xFF : 0x00);
            const int from = std::max(begin, position);
            std::memset(key + from, fill, static_cast<size_t>(end - from));
        }
        const int suffix = std::max<int>(KeyFieldsEnd, position);
        if (suffix < keySize)
            std::memset(key + suffix, plain, static_cast<size_t>(keySize - suffix));
        return;
    }
    if (IndexSlot == FullTextIndexSlot) {
        if (position + 2 <= TextIdOffset) {
            const int from = position == 0 ? TextWordOffset : position + 2;
            const int end = std::min(TextIdOffset, keySize);
            if (from < end) {
                std::memset(key + from, CharMap[high ? 255 : 0], static_cast<size_t>(end - from));
            }
        }
        const int from = std::max(TextIdOffset, position);
        if (from < keySize) std::memset(key + from, plain, static_cast<size_t>(keySize - from));
        return;
    }
    std::memset(key + position, plain, static_cast<size_t>(keySize - position));
}

void TDataCursor::FillKeyLow(uint8_t* key, int position) {
    FillKey(key, position, false);
}

void TDataCursor::FillKeyHigh(uint8_t* key, int position) {
    FillKey(key, position, true);
}

void TDataCursor::SetExtremeKey(uint8_t* key, bool high) {
    const int keySize = IndexDescriptor.KeySize;
    const uint8_t plain = high ? 0xFF : 0x00;
    std::memset(key, plain, static_cast<size_t>(keySize));
    if (IndexSlot == IdentityIndexSlot || LanguageId == 0) return;
    if (IndexSlot == FullTextIndexSlot) {
        const int end = std::min(TextIdOffset, keySize);
        if (end > TextWordOffset) {
            std::memset(key + TextWordOffset, CharMap[high ? 255 : 0],
                        static_cast<size_t>(end - TextWordOffset));
        }
        return;
    }
    for (int k = 0; k < KeyFieldCount; ++k) {
        const TKeyField& field = KeyFields[static_cast<size_t>(k)];
        const int begin = field.Offset;
        const int end = std::min(begin + field.Size + 1, keySize);
        if (begin >= end) continue;
        const bool up = high != field.Reversed;
        key[begin] = up ? 1 : 0;
        const uint8_t fill =
            field.Type == FieldType::String ? CharMap[up ? 255 : 0] : (up ? 0xFF : 0x00);
        if (end > begin + 1)
            std::memset(key + begin + 1, fill, static_cast<size_t>(end - begin - 1));
    }
}

void TDataCursor::SetLowestKey(uint8_t* key) {
    SetExtremeKey(key, false);
}

void TDataCursor::SetHighestKey(uint8_t* key) {
    SetExtremeKey(key, true);
}

uint8_t TDataCursor::GetKeyByteType(int position) const {
    if (IndexSlot == FullTextIndexSlot) {
        if (position < TextWordOffset) return FieldType::Word;
        return position < TextIdOffset ? FieldType::String : FieldType::Integer;
    }
    if (IndexSlot != IdentityIndexSlot) {
        for (int k = 0; k < KeyFieldCount; ++k) {
            const TKeyField& field = KeyFields[static_cast<size_t>(k)];
            if (position < field.Offset || position > field.Offset + field.Size) continue;
            // The not-null byte compares as a plain byte, whatever the field's type.
            return position == field.Offset ? 0 : field.Type;
        }
    }
    return FieldType::Integer;
}

void TDataCursor::StepKey(uint8_t* key, int length, bool up) {
    length = std::min<int>(length, IndexDescriptor.KeySize);
    if (length <= 0) return;
    if (LanguageId == 0 || IndexSlot == IdentityIndexSlot) {
        // Byte arithmetic with carry; at the top (bottom) the prefix stays as it is.
        for (int i = length - 1; i >= 0; --i) {
            if (key[i] != (up ? 0xFF : 0x00)) {
                key[i] = static_cast<uint8_t>(up ? key[i] + 1 : key[i] - 1);
                std::memset(key + i + 1, up ? 0x00 : 0xFF, static_cast<size_t>(length - i - 1));
                return;
            }
        }
        return;
    }
    // By the type of the byte: characters walk the collation map, other bytes count. A field
    // that compares in reverse steps the other way.
    auto byteDirection = [&](int i, bool& isString) {
        isString = GetKeyByteType(i) == FieldType::String;
        for (int k = 0; k < KeyFieldCount; ++k) {
            const TKeyField& field = KeyFields[static_cast<size_t>(k)];
            if (i >= field.Offset && i <= field.Offset + field.Size) return up != field.Reversed;
        }
        return up;
    };
    for (int i = length - 1; i >= 0; --i) {
        bool isString;
        const bool raise = byteDirection(i, isString);
        const unsigned char c = key[i];
        bool stepped;
        if (isString) {
            stepped = raise ? !IsHighestChar(c) : !IsLowestChar(c);
            if (stepped) key[i] = raise ? NextCollationChar(c) : PriorCollationChar(c);
            stepped = stepped && key[i] != c;
        } else {
            stepped = c != (raise ? 0xFF : 0x00);
            if (stepped) key[i] = static_cast<uint8_t>(raise ? c + 1 : c - 1);
        }
        if (!stepped) continue;
        // The bytes after the one stepped start again from their lowest (highest) values.
        for (int j = i + 1; j < length; ++j) {
            bool jString;
            const bool jRaise = byteDirection(j, jString);
            key[j] = jString ? CharMap[jRaise ? 0 : 255] : (jRaise ? 0x00 : 0xFF);
        }
        return;
    }
    // Every byte is at its extreme already: the prefix stays, and the rest of the key goes
    // to the same end.
    FillKey(key, length, up);
}

void TDataCursor::IncrementKey(uint8_t* key, int length) {
    StepKey(key, length, true);
}

void TDataCursor::DecrementKey(uint8_t* key, int length) {
    StepKey(key, length, false);
}

int TDataCursor::CollationCharIndex(unsigned char c) const {
    for (int i = 0; i < 256; ++i)
        if (CharMap[static_cast<size_t>(i)] == c) return i;
    return 0;
}

bool TDataCursor::IsLowestChar(unsigned char c) const {
    return LikeCompareChar(LanguageId, SortId, c, CharMap[0]) == 0;
}

bool TDataCursor::IsHighestChar(unsigned char c) const {
    return LikeCompareChar(LanguageId, SortId, c, CharMap[255]) == 0;
}

unsigned char TDataCursor::NextCollationChar(unsigned char c) const {
    for (int i = CollationCharIndex(c) + 1; i < 256; ++i) {
        const unsigned char next = CharMap[static_cast<size_t>(i)];
        if (LikeCompareChar(LanguageId, SortId, next, c) != 0) return next;
    }
    return c;
}

unsigned char TDataCursor::PriorCollationChar(unsigned char c) const {
    for (int i = CollationCharIndex(c) - 1; i >= 0; --i) {
        const unsigned char prior = CharMap[static_cast<size_t>(i)];
        if (LikeCompareChar(LanguageId, SortId, prior, c) != 0) return prior;
    }
    return c;
}

int TDataCursor::KeyPrefixLength(int fieldCount, int partialLength) const {
    int length = 0;
    const int fields = std::min<int>(fieldCount, KeyFieldCount);
    for (int k = 0; k < fields; ++k)
        length += KeyFields[static_cast<size_t>(k)].Size + 1;
    if (partialLength > 0 && fields < KeyFieldCount) {
        length += std::min<int>(partialLength, KeyFields[static_cast<size_t>(fields)].Size) + 1;
    }
    return std::min<int>(length, IndexDescriptor.KeySize);
}

// Search.

bool TDataCursor::Find(bool keyGiven, const uint8_t* recordOrKey, int fieldCount, bool nearest,
                       uint8_t partialLength, uint8_t* outRecord) {
    CheckOpen();
    if (IsRemote()) RemoteRequestUnavailable();
    if (IsNaturalOrder() || recordOrKey == nullptr) return false;
    return WithChangeCheck([&] {
        const int keySize = IndexDescriptor.KeySize;
        std::array<uint8_t, MaxIndexKeySize> key{};
        if (keyGiven)
            std::memcpy(key.data(), recordOrKey, static_cast<size_t>(keySize));
        else
            BuildKey(recordOrKey, key.data(), recordOrKey);
        const int fields = KeyFieldCount;
        const bool unique = IndexDescriptor.Unique != 0;
        int f = fieldCount;
        const int p = partialLength;
        bool found;
        if ((f >= 1 && f <= fields - 1) || !unique || (f == 0 && p > 0)) {
            if (f <= 0 && p == 0) f = fields;
            f = std::clamp(f, 0, fields);
            const int compared = KeyPrefixLength(f, p);
            FillKey(key.data(), compared, IndexDescriptor.Descending != 0);
            SearchKey(key.data(), true, false);
            const uint8_t* current = CurrentLeafKey();
            found = !ViewIsEmpty() && !Bof && !Eof && current != nullptr &&
                    CompareKeys(current, key.data(), static_cast<uint16_t>(compared)) == 0;
        } else {
            found = SearchKey(key.data(), nearest, false);
        }
        if (Eof) MoveToLast();
        LoadCurrentRecord(1, false);
        if (outRecord != nullptr) CopyCurrentRecord(outRecord);
        return found;
    });
}

bool TDataCursor::SearchKey(const uint8_t* key, bool nearest, bool keepEdges) {
    if (IsNaturalOrder()) return false;
    const bool wasBof = Bof;
    const bool wasEof = Eof;
    if (ViewIsEmpty()) {
        ClearPosition();
        return false;
    }
    const uint16_t keySize = IndexDescriptor.KeySize;
    bool exactVisible = false;
    if (RangeActive && CompareKeys(key, RangeStartKey.data(), keySize) < 0) {
        MoveToFirst();
    } else if (RangeActive && CompareKeys(key, RangeEndKey.data(), keySize) > 0) {
        MoveToLast();
    } else {
        UntilComplete([&] {
            exactVisible = false;
            TWalk walk(Table);
            bool empty = false;
            bool exact = false;
            if (!Descend(walk, TDescent::Search, key, 0, empty, exact)) return false;
            if (empty) {
                ClearPosition();
                return true;
            }
            bool eof = false;
            if (exact && (!ViewOnBitmaps || WalkVisible(walk))) {
                exactVisible = true;
            } else {
                if (!nearest) return true;  // no exact match: the cursor stays
                // Every key of the leaf sorts before the key: the search stopped on its last
                // entry, and the position is the next leaf's first.
                if (CompareKeys(WalkKey(walk), key, keySize) < 0) {
                    const TStep step = StepForward(walk);
                    if (step == TStep::Restart) return false;
                    if (step == TStep::End) eof = true;
                }
                if (!eof && ViewOnBitmaps) {
                    TStep step = SkipToVisibleForward(walk);
                    if (step == TStep::Restart) return false;
                    if (step == TStep::End) {
                        step = SkipToVisibleBackward(walk);
                        if (step == TStep::Restart) return false;
                        if (step == TStep::End) {
                            ClearPosition();
                            return true;
                        }
                        eof = true;
                    }
                } else if (eof && ViewOnBitmaps) {
                    const TStep step = SkipToVisibleBackward(walk);
                    if (step == TStep::Restart) return false;
                    if (step == TStep::End) {
                        ClearPosition();
                        return true;
                    }
                } else if (!eof && WalkAboveRangeEnd(walk)) {
                    eof = true;  // no key of the range at or after the key
                }
            }
            CommitWalk(walk);
            Bof = false;
            Eof = eof;
            return true;
        });
    }
    if (keepEdges) {
        if (wasBof) {
            Skip(-1);
            if (!Bof) Skip(1);
        } else if (wasEof) {
            Skip(1);
            if (!Eof) Skip(-1);
        }
    }
    return exactVisible;
}

// Ranges.

void TDataCursor::BuildRangeBound(bool keyGiven, const uint8_t* source, int fieldCount, bool high,
                                  uint8_t* key) {
    // The start pads low and the end high, the other way round in a descending index.
    const bool fillHigh = high != (IndexDescriptor.Descending != 0);
    std::memset(key, 0, MaxIndexKeySize);
    if (source == nullptr) {
        if (fillHigh)
            SetHighestKey(key);
        else
            SetLowestKey(key);
        return;
    }
    if (keyGiven)
        std::memcpy(key, source, IndexDescriptor.KeySize);
    else
        BuildKey(source, key, source);
    const int fields = KeyFieldCount;
    if ((fieldCount >= 1 && fieldCount <= fields - 1) || IndexDescriptor.Unique == 0) {
        const int f = fieldCount <= 0 || fieldCount > fields ? fields : fieldCount;
        FillKey(key, KeyPrefixLength(f, 0), fillHigh);
    }
}

void TDataCursor::SetRange(bool keyGiven, const uint8_t* start, int startFieldCount,
                           const uint8_t* end, int endFieldCount) {
    CheckOpen();
    if (IsRemote()) RemoteRequestUnavailable();
    if (IsNaturalOrder()) return;
    WithChangeCheck([&] {
        std::array<uint8_t, MaxIndexKeySize> startKey{};
        std::array<uint8_t, MaxIndexKeySize> endKey{};
        BuildRangeBound(keyGiven, start, startFieldCount, false, startKey.data());
        BuildRangeBound(keyGiven, end, endFieldCount, true, endKey.data());
        SetRangeStartKey(startKey.data());
        SetRangeEndKey(endKey.data());
        ActivateRange();
        RefreshView();
        ResyncCurrentRecord();
    });
}

void TDataCursor::ResetRange() {
    if (!Opened) return;
    if (IsRemote()) RemoteRequestUnavailable();
    WithChangeCheck([&] {
        ClearRange();
        RefreshView();
        ResyncCurrentRecord();
    });
}

void TDataCursor::SetRangeStartKey(const uint8_t* key) {
    RangeStartKey.assign(MaxIndexKeySize, 0);
    std::memcpy(RangeStartKey.data(), key,
                std::min<size_t>(IndexDescriptor.KeySize, MaxIndexKeySize));
}

void TDataCursor::SetRangeEndKey(const uint8_t* key) {
    RangeEndKey.assign(MaxIndexKeySize, 0);
    std::memcpy(RangeEndKey.data(), key,
                std::min<size_t>(IndexDescriptor.KeySize, MaxIndexKeySize));
}

void TDataCursor::ClearRange() {
    RangeStartKey.assign(MaxIndexKeySize, 0x00);
    RangeEndKey.assign(MaxIndexKeySize, 0xFF);
    RangeFirstOrdinal = 1;
    RangeLastOrdinal = GetTableRecordCount();
    RangeActive = false;
}

bool TDataCursor::LocateBounds(const uint8_t* startKey, const uint8_t* endKey, int32_t& first,
                               int32_t& last) {
    const uint16_t keySize = IndexDescriptor.KeySize;
    first = 0;
    last = 0;
    bool empty = false;
    bool exact = false;
    {
        TWalk walk(Table);
        if (!Descend(walk, TDescent::NextKey, startKey, 0, empty, exact)) return false;
        if (empty) return true;
        if (CompareKeys(WalkKey(walk), startKey, keySize) < 0) {
            // Every key of the leaf lies before the start: the first one at or after it
            // begins the next leaf, if there is one.
            const TStep step = StepForward(walk);
            if (step == TStep::Restart) return false;
            if (step == TStep::Moved) first = walk.Ordinal;
        } else {
            first = walk.Ordinal;
        }
    }
    TWalk walk(Table);
    if (!Descend(walk, TDescent::PriorKey, endKey, 0, empty, exact)) return false;
    if (empty) {
        first = 0;
        return true;
    }
    if (CompareKeys(WalkKey(walk), endKey, keySize) > 0) {
        const TStep step = StepBackward(walk);
        if (step == TStep::Restart) return false;
        if (step == TStep::Moved) last = walk.Ordinal;
    } else {
        last = walk.Ordinal;
    }
    return true;
}

void TDataCursor::ComputeRangeBounds() {
    if (ComputingBounds || RebuildingView || Table == nullptr) return;
    if (IsNaturalOrder() || !RangeActive) {
        RangeFirstOrdinal = 1;
        RangeLastOrdinal = GetTableRecordCount();
        return;
    }
    ComputingBounds = true;
    try {
        int32_t first = 0;
        int32_t last = 0;
        if (CompareKeys(RangeStartKey.data(), RangeEndKey.data(), IndexDescriptor.KeySize) <= 0)
            UntilComplete([&] {
                return LocateBounds(RangeStartKey.data(), RangeEndKey.data(), first, last);
            });
        RangeFirstOrdinal = first;
        RangeLastOrdinal = first == 0 ? 0 : last;
    } catch (...) {
        ComputingBounds = false;
        throw;
    }
    ComputingBounds = false;
}

// Key upkeep.

bool TDataCursor::KeyExists(const uint8_t* key) {
    const bool unique = IndexDescriptor.Unique != 0 || IndexSlot == IdentityIndexSlot ||
                        IndexSlot == FullTextIndexSlot;
    return unique && KeyInTree(key);
}

bool TDataCursor::KeyInTree(const uint8_t* key) {
    bool found = false;
    UntilComplete([&] {
        found = false;
        bool restart = false;
        TPage* root = GetRootPage(restart);
        if (restart) return false;
        if (root == nullptr) return true;
        TPageHold page(Table);
        page.Take(root);
        for (int level = 1;; ++level) {
            if (level > MaxPathLevels || page->GetCount() == 0) RaiseIndexCorrupt();
            int32_t position = 1;
            const bool hit = page->KeyExists(*this, key, position);
            if (page->IsLeaf()) {
                found = hit;
                return true;
            }
            const int32_t child = page->GetEntryRef(position);
            page.Release();
            TPage* next = nullptr;
            if (!GetPage(child, next)) return false;
            page.Take(next);
        }
    });
    return found;
}

void TDataCursor::RaiseKeyViolation() const {
    RaiseError(QUARNE_KEYVIOL, {}, IndexDescriptor.Name);
}

void TDataCursor::DescendForChange(const uint8_t* key, int32_t delta, TPageHold& leaf,
                                   bool forDelete) {
    PathLevel = 1;
    ClearPathSlots();
    ClearPathPages();
    for (;;) {
        TPage& page = *leaf;
        const uint8_t type = page.GetPageType();
        const bool typeFits = PathLevel == 1
                                  ? (type == PageType::Root || type == PageType::RootLeaf)
                                  : (type == PageType::Interior || type == PageType::Leaf);
        if (!typeFits || page.GetCount() == 0) RaiseIndexCorrupt();
        int32_t position = 0;
        if (forDelete)
            page.LocateDeletePos(*this, key, position);
        else
            page.LocateInsertPos(*this, key, position);
        SetPathSlot(position);
        if (page.IsLeaf()) return;
        const int32_t entry = position == 0 ? 1 : position;
        const int32_t child = page.GetEntryRef(entry);
        if (page.HasSubtreeCounts()) {
            page.SetSubtreeCount(
                entry, static_cast<int32_t>(static_cast<uint32_t>(page.GetSubtreeCount(entry)) +
                                            static_cast<uint32_t>(delta)));
            CountChanges[static_cast<size_t>(CountChangeCount++)] = {page.GetPageNumber(), entry,
                                                                     child};
        }
        if (PathLevel >= MaxPathLevels) RaiseIndexCorrupt();
        const int32_t parent = page.GetPageNumber();
        leaf.Release();
        TPage* next = nullptr;
        // Changes run under the write lock: a change found now means the protocol broke.
        if (!GetPage(child, next) || next == nullptr) RaiseIndexCorrupt();
        leaf.Take(next);
        PushPathLevel();
        SetPathPage(parent);
    }
}

void TDataCursor::RestorePathCounts(int32_t delta) {
    // Deepest first, so that every parent is set from a child already put right.
    for (int i = CountChangeCount - 1; i >= 0; --i) {
        const TCountChange& change = CountChanges[static_cast<size_t>(i)];
        try {
            TPage* page = nullptr;
            if (!GetPage(change.Page, page) || page == nullptr) continue;
            TPageHold hold(Table);
            hold.Take(page);
            int32_t entry = 0;
            if (page->GetEntryRef(change.Entry) == change.Child) {
                entry = change.Entry;
            } else {
                for (int32_t e = 1; e <= page->GetCount(); ++e) {
                    if (page->GetEntryRef(e) == change.Child) {
                        entry = e;
                        break;
                    }
                }
            }
            if (entry == 0 || page->IsLeaf()) continue;
            int32_t keys = 0;
            bool counted = false;
            try {
                TPage* child = nullptr;
                if (GetPage(change.Child, child) && child != nullptr) {
                    TPageHold childHold(Table);
                    childHold.Take(child);
                    keys = child->GetKeyCount();
                    counted = true;
                }
            } catch (...) {
                // A child that cannot be read: undo the descent's own step instead.
            }
            if (!counted) {
                keys = static_cast<int32_t>(static_cast<uint32_t>(page->GetSubtreeCount(entry)) -
                                            static_cast<uint32_t>(delta));
            }
            page->SetSubtreeCount(entry, keys);
        } catch (...) {
            // The first error is the one that leaves; the rest of the path is still put back.
        }
    }
    CountChangeCount = 0;
}

void TDataCursor::InsertKey(const uint8_t* key, int32_t recordNo) {
    CountChangeCount = 0;
    TPage* root = nullptr;
    bool restart = false;
    do {
        root = GetRootPage(restart);
    } while (restart);
    TPageHold leaf(Table);
    if (root == nullptr) {
        // The first key makes a root that is also a leaf.
        leaf.Take(NewPage());
        leaf->SetPageType(PageType::RootLeaf);
        int32_t position = 0;
        leaf->InsertEntryAt(key, position);
        leaf->SetEntryRef(position, recordNo);
        leaf->ComputePackedSize();
        SetRootPage(leaf->GetPageNumber());
        return;
    }
    leaf.Take(root);
    try {
        DescendForChange(key, 1, leaf, false);
        leaf->InsertKey(*this, key, 0, recordNo);
    } catch (...) {
        leaf.Release();
        RestorePathCounts(1);
        throw;
    }
    CountChangeCount = 0;
}

void TDataCursor::DeleteKey(const uint8_t* key) {
    CountChangeCount = 0;
    TPage* root = nullptr;
    bool restart = false;
    do {
        root = GetRootPage(restart);
    } while (restart);
    if (root == nullptr) RaiseError(QUARNE_INDEXCORRUPT, {}, IndexDescriptor.Name);
    TPageHold leaf(Table);
    leaf.Take(root);
    try {
        DescendForChange(key, -1, leaf, true);
        // The entry found must be the key itself: removing its neighbour would lose a
        // record from the index.
        if (CompareKeys(leaf->GetEntryKey(GetPathSlot()), key, IndexDescriptor.KeySize) != 0)
            RaiseError(QUARNE_INDEXCORRUPT, {}, IndexDescriptor.Name);
        leaf->DeleteKey(*this);
    } catch (...) {
        leaf.Release();
        RestorePathCounts(-1);
        throw;
    }
    CountChangeCount = 0;
}

// DeleteKey's descent takes the path KeyInTree would and refuses a key its leaf does not
// hold (8965, with the subtree counts put back), so the key needs no separate search first.
void TDataCursor::DeleteExistingKey(const uint8_t* key) {
    DeleteKey(key);
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo) {
    DeleteKey(oldKey);
    InsertKey(newKey, recordNo);
}

}  // namespace quarne
