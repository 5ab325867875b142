// The key layout of an index: laying its fields out, building, comparing, padding and
// stepping its keys.
#include "engine/storage/key_layout.h"

#include <cstring>

#include "engine/storage/byte_runs.h"
#include "engine/storage/data_file.h"
#include "engine/storage/key_encoding.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

// The full-text key: 3 leading bytes, 61 bytes of word, 4 bytes of record id.
constexpr int TextWordOffset = 3;
constexpr int TextWordSize = 61;
// 3 + 61 puts the record id at byte 64, and with its 4 bytes a complete key takes 68.
constexpr int TextIdOffset = TextWordOffset + TextWordSize;

int Sign(int value) {
    // Reduces a byte difference to -1, 0 or 1.
    return (value > 0) - (value < 0);
}

int CompareCollated(uint16_t language, uint16_t sort, const uint8_t* a, const uint8_t* b,
                    int count) {
    if (count <= 0) return 0;  // a length of 0 would mean the whole terminated texts
    return LocaleCompareStr(language, sort, reinterpret_cast<const char*>(a), false, count,
                            reinterpret_cast<const char*>(b));
}

void SetIdentityMap(TCharMap& map) {
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<unsigned char>(i);
}

}  // namespace

// Setting up.

TKeyLayout::TKeyLayout() {
    // Without a language a character's place in the order is its own byte value, so the map is
    // usable before SetLanguage is called.
    SetIdentityMap(CharMap);
}

void TKeyLayout::SetLanguage(uint16_t language, uint16_t sort) {
    Language = language;
    Sort = sort;
    GetLanguageCharMap(language, sort, CharMap);
    // Field reversal and the comparison mode both depend on the language, so they are worked out
    // again whenever it changes.
    Settle();
}

void TKeyLayout::ClearIndex(uint8_t slot) {
    BeginIndex(slot, TIndexDescriptor{});
    Settle();
}

void TKeyLayout::Clear() {
    // The language is reset before ClearIndex, whose settling reads it.
    Language = 0;
    Sort = 0;
    SetIdentityMap(CharMap);
    ClearIndex(PrimaryIndexSlot);
}

void TKeyLayout::BeginIndex(uint8_t slot, const TIndexDescriptor& index) {
    Kind = slot == IdentityIndexSlot   ? TKind::Identity
           : slot == FullTextIndexSlot ? TKind::FullText
                                       : TKind::Ordinary;
    KeySize = index.KeySize;
    Unique = index.Unique != 0;
    IndexDescending = index.Descending != 0;
    CaseInsensitive = index.CaseInsensitive != 0;
    // The caller fills Fields between this call and LayOutFields. FieldCount must start from 0,
    // because LayOutFields counts up from the value it finds.
    Fields.clear();
    FieldCount = 0;
    FieldsEnd = 0;
}

void TKeyLayout::LayOutFields(const TIndexDescriptor& index) {
    if (Kind == TKind::Ordinary) {
        // Each field takes its key size plus one not-null byte. Sizes 4 and 20 give offsets 0 and
        // 5 and a FieldsEnd of 26. The sum runs in 32 bits so that large sizes cannot wrap a
        // 16-bit offset.
        uint32_t offset = 0;
        const size_t count = std::min<size_t>(Fields.size(), MaxIndexFields);
        for (size_t k = 0; k < count; ++k) {
            const TFieldDescriptor& field = Fields[k];
            TKeyField& key = KeyFields[k];
            key.Offset = static_cast<uint16_t>(std::min<uint32_t>(offset, MaxIndexKeySize));
            key.Size = static_cast<uint16_t>(FieldKeySize(field.FieldType, field.PhysicalSize));
            key.Type = field.FieldType;
            // In an index that is descending as a whole the single fields are not marked, as the
            // comparison already reverses the entire key.
            key.Descending = !IndexDescending && index.FieldDescending[k] != 0;
            offset += key.Size + 1u;
            ++FieldCount;
        }
        // Capped to fit 16 bits; a total above the key size is refused later by BuildKey.
        FieldsEnd = static_cast<uint16_t>(std::min<uint32_t>(offset, 0xFFFF));
    }
    Settle();
}

void TKeyLayout::Settle() {
    for (int k = 0; k < FieldCount; ++k) {
        TKeyField& field = KeyFields[static_cast<size_t>(k)];
        // Without a language a descending field is already stored complemented, and reversing it
        // again would restore ascending order.
        field.Reversed = field.Descending && Language != 0;
    }
    // The order of the tests matters: full-text and identity keys keep their own mode whatever the
    // language. BytesReversed serves only an index that is descending as a whole, since
    // complemented fields sort correctly by plain bytes.
    if (Kind == TKind::FullText)
        Mode = TCompareMode::FullText;
    else if (Kind == TKind::Identity)
        Mode = TCompareMode::Bytes;
    else if (Language != 0)
        Mode = TCompareMode::Language;
    else
        Mode = IndexDescending ? TCompareMode::BytesReversed : TCompareMode::Bytes;
}

// Building.

void TKeyLayout::BuildIdentityKey(const uint8_t* recordImage, uint8_t* key) {
    BuildRecordIdentityKey(recordImage[RecordImage::Status],
                           LoadI32LE(recordImage + RecordImage::Id), key);
}

void TKeyLayout::BuildRecordIdentityKey(uint8_t status, int32_t id, uint8_t* key) {
    // The status byte leads, so identity keys group by status first and order by id within it. Id
    // 1 gives the status byte followed by 80 00 00 01.
    key[0] = status;
    EncodeIntegerKey(id, key + 1);
}

bool TKeyLayout::BuildKey(const uint8_t* recordBuffer, uint8_t* key,
                          const uint8_t* recordImage) const {
    if (Kind == TKind::Identity) {
        BuildIdentityKey(recordImage, key);
        return true;
    }
    // A descriptor whose fields do not fit its key size would write past the key.
    if (KeySize > MaxIndexKeySize || FieldsEnd + (Unique ? 0 : 4) > KeySize) return false;
    // Bytes that no field covers stay zero, so equal field values always give equal key bytes.
    std::memset(key, 0, KeySize);
    uint8_t value[FieldValueBufferSize];
    for (int k = 0; k < FieldCount; ++k) {
        const TFieldDescriptor& field = Fields[static_cast<size_t>(k)];
        const TKeyField& layout = KeyFields[static_cast<size_t>(k)];
        // Cleared for each field, or a NULL or short value would pick up bytes of the field before
        // it.
        std::memset(value, 0, sizeof value);
        bool present;
        if (field.IsAutoInc()) {
            // The auto-increment field has no flag byte: it is the record's own id.
            present = true;
            // The id goes in as stored and is encoded below like other field values.
            std::memcpy(value, recordBuffer + RecordImage::Id, 4);
        } else {
            present = recordBuffer[field.Offset] != 0;
            // A NULL field keys as the zero value whatever its bytes hold.
            if (present) {
                // The stored value starts one byte after its not-null byte.
                std::memcpy(value, recordBuffer + field.Offset + 1,
                            std::min<size_t>(field.PhysicalSize, sizeof value));
            }
        }
        uint8_t* out = key + layout.Offset;
        // Must be set before FieldValueToKey, which complements it along with the value in some
        // descending fields. As 0 is below 1, NULL sorts before any value in an ascending field.
        out[0] = present ? 1 : 0;
        FieldValueToKey(field.FieldType, field.PhysicalSize, value, out, CaseInsensitive,
                        layout.Descending, Language, Sort);
    }
    // The record id in the last four bytes keeps the keys of equal field values apart and orders
    // them by id. It is never complemented for a descending field.
    if (!Unique) EncodeIntegerKey(LoadI32LE(recordImage + RecordImage::Id), key + KeySize - 4);
    return true;
}

// Comparison.

int TKeyLayout::CompareTextKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
    const int n = length;
    // The three parts are compared in turn, as far as length reaches. A length of 10 compares 3
    // leading bytes and then 7 characters of the word, and never gets to the id.
    int result = CompareBytes(a, b, std::min(n, TextWordOffset));
    if (result != 0 || n <= TextWordOffset) return result;
    result = CompareCollated(Language, Sort, a + TextWordOffset, b + TextWordOffset,
                             std::min(n - TextWordOffset, TextWordSize));
    if (result != 0 || n <= TextIdOffset) return result;
    return CompareBytes(a + TextIdOffset, b + TextIdOffset, n - TextIdOffset);
}

int TKeyLayout::CompareLanguageKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
    int position = 0;
    for (int k = 0; k < FieldCount && position < length; ++k) {
        const TKeyField& field = KeyFields[static_cast<size_t>(k)];
        position = field.Offset;
        if (position >= length) break;
        // A length that ends inside a field compares only the part of that field that is present,
        // which is what makes partial keys work.
        const int left = length - position;
        int result;
        if (field.Type == FieldType::String) {
            // The not-null byte is compared by itself, so that the collation sees only characters.
            // With other types it can go through the byte comparison together with the value.
            result = Sign(static_cast<int>(a[position]) - static_cast<int>(b[position]));
            if (result == 0 && left > 1) {
                result = CompareCollated(Language, Sort, a + position + 1, b + position + 1,
                                         std::min<int>(field.Size, left - 1));
            }
        } else {
            result = CompareBytes(a + position, b + position, std::min<int>(field.Size + 1, left));
        }
        // LayOutFields leaves field.Descending false in a descending index, so a result is turned
        // around at most once.
        if (result != 0) return IndexDescending || field.Descending ? -result : result;
        position += field.Size + 1;
    }
    // The record-id suffix of a non-unique index.
    if (position < length) {
        // The suffix follows the direction of the index only: a descending last field does not
        // reverse the record ids.
        const int result = CompareBytes(a + position, b + position, length - position);
        return IndexDescending ? -result : result;
    }
    return 0;
}

// Padding and stepping.

void TKeyLayout::FillKey(uint8_t* key, int position, bool high) const {
    const int keySize = KeySize;
    if (position < 0) position = 0;
    if (position >= keySize) return;
    // High means the higher key values, not the later place in the index, since IndexDescending is
    // not consulted anywhere in this method.
    const uint8_t plain = high ? 0xFF : 0x00;
    if (Language != 0 && Kind == TKind::Ordinary) {
        for (int k = 0; k < FieldCount; ++k) {
            const TKeyField& field = KeyFields[static_cast<size_t>(k)];
            const int begin = field.Offset;
            const int end = std::min(begin + field.Size + 1, keySize);
            // A field that lies wholly inside the prefix is kept.
            if (end <= position) continue;
            // A field that compares in reverse keeps the padded key inside its prefix's run
            // only with the opposite values.
            const bool up = high != field.Reversed;
            const uint8_t fill =
                field.Type == FieldType::String ? CharMap[up ? 255 : 0] : (up ? 0xFF : 0x00);
            // With two 4-byte fields, a key size of 14 and position 5, the first field stays,
            // bytes 5 to 9 are filled, and the id suffix takes bytes 10 to 13. For high and a
            // reversed second field that is five bytes 00, then four bytes FF.
            const int from = std::max(begin, position);
            std::memset(key + from, fill, static_cast<size_t>(end - from));
        }
        const int suffix = std::max<int>(FieldsEnd, position);
        if (suffix < keySize)
            std::memset(key + suffix, plain, static_cast<size_t>(keySize - suffix));
        return;
    }
    if (Kind == TKind::FullText) {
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
    // Keys compared as plain bytes need no regard for fields: the lowest and highest byte values
    // are the extremes everywhere.
    std::memset(key + position, plain, static_cast<size_t>(keySize - position));
}

void TKeyLayout::SetExtremeKey(uint8_t* key, bool high) const {
    const int keySize = KeySize;
    const uint8_t plain = high ? 0xFF : 0x00;
    // Every byte gets a value first, so the parts not rewritten below, such as the record id
    // suffix, already hold their extreme.
    std::memset(key, plain, static_cast<size_t>(keySize));
    if (Kind == TKind::Identity || Language == 0) return;
    if (Kind == TKind::FullText) {
        const int end = std::min(TextIdOffset, keySize);
        // Only the word takes collation characters; the leading bytes and the id compare as bytes
        // and keep the plain value.
        if (end > TextWordOffset) {
            std::memset(key + TextWordOffset, CharMap[high ? 255 : 0],
                        static_cast<size_t>(end - TextWordOffset));
        }
        return;
    }
    for (int k = 0; k < FieldCount; ++k) {
        const TKeyField& field = KeyFields[static_cast<size_t>(k)];
        const int begin = field.Offset;
        const int end = std::min(begin + field.Size + 1, keySize);
        // A field that starts at or beyond the key size has no bytes to set.
        if (begin >= end) continue;
        const bool up = high != field.Reversed;
        // Not-null bytes are only ever 0 or 1 before complementing, so 1 is the top value here. A
        // high 4-byte integer becomes 01 FF FF FF FF, or five bytes 00 when the field is reversed.
        key[begin] = up ? 1 : 0;
        const uint8_t fill =
            field.Type == FieldType::String ? CharMap[up ? 255 : 0] : (up ? 0xFF : 0x00);
        if (end > begin + 1)
            std::memset(key + begin + 1, fill, static_cast<size_t>(end - begin - 1));
    }
}

bool TKeyLayout::ByteStepsUp(int position, bool up, bool& isString) const {
    isString = GetKeyByteType(position) == FieldType::String;
    for (int k = 0; k < FieldCount; ++k) {
        const TKeyField& field = KeyFields[static_cast<size_t>(k)];
        // Both ends belong to the field, as it covers its size plus the not-null byte.
        if (position >= field.Offset && position <= field.Offset + field.Size)
            return up != field.Reversed;
    }
    // Bytes outside all fields, such as the record id, have no direction of their own and follow
    // the caller's.
    return up;
}

void TKeyLayout::StepKey(uint8_t* key, int length, bool up) const {
    // Only the first length bytes are stepped; what follows them is untouched except in the final
    // FillKey.
    length = std::min<int>(length, KeySize);
    if (length <= 0) return;
    if (Language == 0 || Kind == TKind::Identity) {
        // Byte arithmetic with carry; at the top (bottom) the prefix stays as it is.
        for (int i = length - 1; i >= 0; --i) {
            // Stepping 12 FF up skips the FF, raises 12 to 13 and resets the tail, giving 13 00.
            // Stepping 12 00 down gives 11 FF.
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
    for (int i = length - 1; i >= 0; --i) {
        bool isString;
        const bool raise = ByteStepsUp(i, up, isString);
        const unsigned char c = key[i];
        bool stepped;
        if (isString) {
            // Asked of the collation, not the byte value, because the highest character of a
            // language need not be 255.
            stepped = raise ? !IsHighestChar(c) : !IsLowestChar(c);
            if (stepped) key[i] = raise ? NextCollationChar(c) : PriorCollationChar(c);
            // A character with no different neighbour comes back unchanged. That counts as not
            // stepped, so the carry goes on to the byte on its left.
            stepped = stepped && key[i] != c;
        } else {
            stepped = c != (raise ? 0xFF : 0x00);
            if (stepped) key[i] = static_cast<uint8_t>(raise ? c + 1 : c - 1);
        }
        if (!stepped) continue;
        // The bytes after the one stepped start again from their lowest (highest) values.
        for (int j = i + 1; j < length; ++j) {
            bool jString;
            const bool jRaise = ByteStepsUp(j, up, jString);
            // The direction is asked again for each byte, since the tail may run into fields that
            // compare the other way.
            key[j] = jString ? CharMap[jRaise ? 0 : 255] : (jRaise ? 0x00 : 0xFF);
        }
        return;
    }
    // Every byte is at its extreme already: the prefix stays, and the rest of the key goes
    // to the same end.
    FillKey(key, length, up);
}

int TKeyLayout::KeyPrefixLength(int fieldCount, int partialLength) const {
    int length = 0;
    // A request for more fields than the index has is cut to those it has.
    const int fields = std::min<int>(fieldCount, FieldCount);
    for (int k = 0; k < fields; ++k)
        length += KeyFields[static_cast<size_t>(k)].Size + 1;
    // For field sizes 4 and 20, one whole field and a partial length of 3 give 5 + 4 = 9, the
    // partial field's not-null byte included. When no field follows the whole ones, the partial
    // length is ignored.
    if (partialLength > 0 && fields < FieldCount) {
        length += std::min<int>(partialLength, KeyFields[static_cast<size_t>(fields)].Size) + 1;
    }
    return std::min<int>(length, KeySize);
}

uint8_t TKeyLayout::GetKeyByteType(int position) const {
    if (Kind == TKind::FullText) {
        // Full-text keys have fixed parts and no entries in KeyFields, so their types follow from
        // the position alone.
        if (position < TextWordOffset) return FieldType::Word;
        return position < TextIdOffset ? FieldType::String : FieldType::Integer;
    }
    if (Kind != TKind::Identity) {
        for (int k = 0; k < FieldCount; ++k) {
            const TKeyField& field = KeyFields[static_cast<size_t>(k)];
            if (position < field.Offset || position > field.Offset + field.Size) continue;
            // The not-null byte compares as a plain byte, whatever the field's type.
            return position == field.Offset ? 0 : field.Type;
        }
    }
    // Reached by identity keys and by the record id after the last field; both step as plain
    // bytes.
    return FieldType::Integer;
}

// Collation characters.

int TKeyLayout::CollationCharIndex(unsigned char c) const {
    // Finds the place of a character in the collation order by searching the map backwards from
    // value to index. A character missing from the map is given place 0.
    for (int i = 0; i < 256; ++i)
        if (CharMap[static_cast<size_t>(i)] == c) return i;
    return 0;
}

bool TKeyLayout::IsLowestChar(unsigned char c) const {
    // Compared through the collation, as several characters can rank equal to the first one in the
    // map.
    return LikeCompareChar(Language, Sort, c, CharMap[0]) == 0;
}

bool TKeyLayout::IsHighestChar(unsigned char c) const {
    return LikeCompareChar(Language, Sort, c, CharMap[255]) == 0;
}

unsigned char TKeyLayout::NextCollationChar(unsigned char c) const {
    // Characters that compare equal to c are passed over, since a key stepped to one of them would
    // still compare equal. Where a and A are equal, stepping from either goes on to the next
    // different character.
    for (int i = CollationCharIndex(c) + 1; i < 256; ++i) {
        const unsigned char next = CharMap[static_cast<size_t>(i)];
        if (LikeCompareChar(Language, Sort, next, c) != 0) return next;
    }
    return c;
}

unsigned char TKeyLayout::PriorCollationChar(unsigned char c) const {
    // The same search downwards; when no lower character differs, c itself is returned, which
    // StepKey reads as no step.
    for (int i = CollationCharIndex(c) - 1; i >= 0; --i) {
        const unsigned char prior = CharMap[static_cast<size_t>(i)];
        if (LikeCompareChar(Language, Sort, prior, c) != 0) return prior;
    }
    return c;
}

}  // namespace quarne
