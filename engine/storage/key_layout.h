// TKeyLayout: the keys of one index. It lays the index's key fields out one after another,
// builds a record's key from them, compares two keys (the order every page search of the
// B-tree runs on), pads a partial key to either end of its prefix's run and steps a key
// prefix to the next or prior one. key_encoding.h gives the bytes of one field's value; the
// layout adds where each field sits, its direction, the table's collation and the slots
// whose keys are not made of fields.
//
// An ordinary key holds per key field a not-null byte and the field's key bytes, and for a
// non-unique index the record id as a 4-byte integer key at its end; the identity key (slot
// 31) is the status byte and the record id; a full-text key (slot 32) 3 leading bytes, 61
// bytes of word and 4 bytes of record id. Without a language keys compare as unsigned bytes
// (a descending field is stored complemented, a descending index compares in reverse); with
// one, strings compare by the collation and descending fields compare in reverse, field by
// field.
//
// A layout is a value: it owns copies of its key fields' descriptors and of the collation
// map and refers to nothing else, so a copy is independent (a cursor keeps one while it works
// in another index for a moment). Not thread-safe: a layout belongs to one cursor, used by
// one thread at a time. REQUIRES of every key buffer handed in: at least GetKeySize() bytes
// (a cursor's are MaxIndexKeySize).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/byte_runs.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/language_char_maps.h"

namespace quarne {

class TKeyLayout {
public:
    // One key field, as laid out for building, comparing and padding.
    struct TKeyField {
        uint16_t Offset = 0;  // of its not-null byte in the key
        uint16_t Size = 0;    // its key bytes after the not-null byte
        uint8_t Type = 0;
        // Its own descending flag, which counts only while the index as a whole ascends.
        bool Descending = false;
        // With a language it then compares in reverse (without one its bytes are complemented).
        bool Reversed = false;
    };

    // No index (key size 0, no key fields) and no language (the identity collation map).
    TKeyLayout();

    // The table's language and sort, with their collation map; the key fields' directions
    // follow. The map comes from the engine's cache when it runs.
    void SetLanguage(uint16_t language, uint16_t sort);
    // The index of slot from its descriptor. fieldByNumber(number, field) fills in the
    // descriptor of each key field by the table's field number and answers false for a
    // number the table lacks: the layout then has no key fields and gives false, and the
    // caller raises. Keeps the field list's storage, so loading an index again allocates
    // nothing.
    template <class F>
    bool SetIndex(uint8_t slot, const TIndexDescriptor& index, F&& fieldByNumber);
    // A slot without key fields or key size (natural order, or no table).
    void ClearIndex(uint8_t slot);
    // Back to no index and no language.
    void Clear();

    uint16_t GetLanguage() const { return Language; }
    uint16_t GetSort() const { return Sort; }
    const TCharMap& GetCharMap() const { return CharMap; }
    uint16_t GetKeySize() const { return KeySize; }
    // The key fields laid out (none for slots 31 and 32).
    int GetFieldCount() const { return FieldCount; }
    const TKeyField& GetKeyField(int k) const { return KeyFields[static_cast<size_t>(k)]; }
    // Where the record-id suffix of a non-unique index starts.
    uint16_t GetFieldsEnd() const { return FieldsEnd; }

    // The key of a record: field values from recordBuffer, the record id of a non-unique
    // index from recordImage (usually the same buffer). False, with nothing written, when
    // the descriptor's fields do not fit its key size (a damaged descriptor).
    [[nodiscard]] bool BuildKey(const uint8_t* recordBuffer, uint8_t* key,
                                const uint8_t* recordImage) const;
    // Whether two record images give the same key in the ordinary index (slots 0-30) that
    // descriptor defines, told without building either key: true when every byte BuildKey
    // reads is equal in both, per key field its not-null byte and its physical-size bytes
    // (the auto-increment field's: the record id), and the record id of a non-unique index.
    // False when a byte differs or fieldByNumber(number) gives nullptr for a key field (the
    // layout would not load): the keys may still be equal (a NULL field keys as zero
    // whatever its bytes, a collation may take other bytes as equal), which only building
    // and comparing them tells. A post that changes a record asks it first, so that the
    // indexes whose fields it left alone cost no key building.
    template <class F>
    static bool SameKeySources(const TIndexDescriptor& index, F&& fieldByNumber,
                               const uint8_t* a, const uint8_t* b);
    // The identity key (slot 31): the record's status byte and its record id.
    static void BuildIdentityKey(const uint8_t* recordImage, uint8_t* key);
    static void BuildRecordIdentityKey(uint8_t status, int32_t id, uint8_t* key);

    // -1, 0 or 1 over the first length bytes. Inline: the pages compare one key per step of
    // every search.
    int CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
        switch (Mode) {
            case TCompareMode::Bytes:
                return CompareBytes(a, b, length);
            case TCompareMode::BytesReversed:
                return -CompareBytes(a, b, length);
            case TCompareMode::Language:
                return CompareLanguageKeys(a, b, length);
            case TCompareMode::FullText:
                break;
        }
        return CompareTextKeys(a, b, length);
    }

    // Whether CompareKeys is unsigned byte order (reversed: its reverse), as for every
    // ordinary or identity index of a table without a language; false with a language and for
    // full-text keys.
    bool ComparesAsBytes(bool& reversed) const {
        reversed = Mode == TCompareMode::BytesReversed;
        return Mode == TCompareMode::Bytes || reversed;
    }

    // Pads the key from byte position to the key size so that it sorts before (low) or after
    // (high) every key that shares its first position bytes, in ascending key order: a
    // descending index's callers ask for the other end themselves. A field that is
    // descending on its own, in a table with a language, takes the opposite fill: the padded
    // key stays inside the run of its prefix either way.
    void FillKey(uint8_t* key, int position, bool high) const;
    void FillKeyLow(uint8_t* key, int position) const { FillKey(key, position, false); }
    void FillKeyHigh(uint8_t* key, int position) const { FillKey(key, position, true); }
    // The key before (after) every key of the index in ascending key order (as above, a
    // descending index's callers swap them).
    void SetLowestKey(uint8_t* key) const { SetExtremeKey(key, false); }
    void SetHighestKey(uint8_t* key) const { SetExtremeKey(key, true); }
    // The next higher (lower) key prefix of the first length bytes; at the top (bottom) the
    // prefix stays at its highest (lowest) value and the rest of the key goes to that end.
    void IncrementKey(uint8_t* key, int length) const { StepKey(key, length, true); }
    void DecrementKey(uint8_t* key, int length) const { StepKey(key, length, false); }
    // Bytes of the first fieldCount key fields, plus a partial string's not-null byte and
    // first partialLength characters; at most the key size.
    int KeyPrefixLength(int fieldCount, int partialLength) const;
    // The field type of the key byte at position (0-based); the not-null byte of a field
    // counts as a plain byte (type 0), the record-id suffix as an integer.
    uint8_t GetKeyByteType(int position) const;

    // Character steps in the collation map of the table's language.
    int CollationCharIndex(unsigned char c) const;
    bool IsLowestChar(unsigned char c) const;
    bool IsHighestChar(unsigned char c) const;
    unsigned char PriorCollationChar(unsigned char c) const;
    unsigned char NextCollationChar(unsigned char c) const;

private:
    enum class TKind : uint8_t { Ordinary, Identity, FullText };
    // The comparison the index and language call for, settled when either changes so that
    // the per-key path takes one branch.
    enum class TCompareMode : uint8_t { Bytes, BytesReversed, Language, FullText };

    static int CompareBytes(const uint8_t* a, const uint8_t* b, int count) {
        return CompareShortRun(a, b, count);
    }
    int CompareLanguageKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const;
    int CompareTextKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const;
    void SetExtremeKey(uint8_t* key, bool high) const;
    void StepKey(uint8_t* key, int length, bool up) const;
    // The direction a byte of a field that compares in reverse steps in, and its type.
    bool ByteStepsUp(int position, bool up, bool& isString) const;

    // The descriptor's part of SetIndex: slot kind, key size and flags; no key fields yet.
    void BeginIndex(uint8_t slot, const TIndexDescriptor& index);
    // Offsets, sizes and directions of the fields in Fields.
    void LayOutFields(const TIndexDescriptor& index);
    // The comparison mode and the fields' reversal, from the index and the language.
    void Settle();

    uint16_t Language = 0;
    uint16_t Sort = 0;
    TCharMap CharMap{};  // the language's bytes in collation order
    TKind Kind = TKind::Ordinary;
    TCompareMode Mode = TCompareMode::Bytes;
    uint16_t KeySize = 0;
    bool Unique = false;
    bool IndexDescending = false;
    bool CaseInsensitive = false;
    // Copies of the key fields' descriptors, in key order.
    std::vector<TFieldDescriptor> Fields;
    std::array<TKeyField, MaxIndexFields> KeyFields{};
    uint8_t FieldCount = 0;
    uint16_t FieldsEnd = 0;
};

template <class F>
bool TKeyLayout::SetIndex(uint8_t slot, const TIndexDescriptor& index, F&& fieldByNumber) {
    BeginIndex(slot, index);
    const int count = std::min<int>(index.FieldCount, MaxIndexFields);
    Fields.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        TFieldDescriptor& field = Fields.emplace_back();
        if (!fieldByNumber(index.FieldNumbers[static_cast<size_t>(k)], field)) {
            Fields.pop_back();
            return false;
        }
    }
    LayOutFields(index);
    return true;
}

template <class F>
bool TKeyLayout::SameKeySources(const TIndexDescriptor& index, F&& fieldByNumber,
                                const uint8_t* a, const uint8_t* b) {
    const auto sameId = [&] {
        return std::memcmp(a + RecordImage::Id, b + RecordImage::Id, 4) == 0;
    };
    if (index.Unique == 0 && !sameId()) return false;
    const int count = std::min<int>(index.FieldCount, MaxIndexFields);
    for (int k = 0; k < count; ++k) {
        const TFieldDescriptor* field = fieldByNumber(index.FieldNumbers[static_cast<size_t>(k)]);
        if (field == nullptr) return false;
        if (field->IsAutoInc()) {
            if (!sameId()) return false;
            continue;
        }
        const size_t n = 1 + std::min<size_t>(field->PhysicalSize, FieldValueBufferSize);
        if (std::memcmp(a + field->Offset, b + field->Offset, n) != 0) return false;
    }
    return true;
}

}  // namespace quarne
