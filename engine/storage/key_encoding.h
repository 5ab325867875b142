// Index keys of field values. A key field is one not-null byte (1 a value, 0 NULL) followed
// by the key form of the value, built so that keys of one index order correctly when their
// bytes are compared as unsigned values from the first:
// - small integer, integer, large integer (and dates and times, stored as integers): the
//   value big-endian with the sign bit flipped;
// - word and boolean: the value big-endian;
// - float and timestamp: a value of at least 0 big-endian with the sign bit set (0.0 and
//   -0.0 give one key), a negative value big-endian with every bit complemented;
// - BCD: its currency amount, encoded like a large integer (8 bytes);
// - strings: the characters as stored, upper-cased for case-insensitive indexes;
// - everything else: the stored bytes.
// In a table without a language a descending field is stored complemented, not-null byte
// included; with a language it is stored as ascending and the comparison reverses it.
#pragma once

#include <cstdint>

#include "engine/storage/field_types.h"

namespace quarne {

// The key forms, written at destination.
void EncodeIntegerKey(int32_t value, uint8_t* destination);     // 4 bytes
void EncodeSmallIntKey(int16_t value, uint8_t* destination);    // 2 bytes
void EncodeLargeIntKey(int64_t value, uint8_t* destination);    // 8 bytes
void EncodeCurrencyKey(TCurrency value, uint8_t* destination);  // 8 bytes
void EncodeWordKey(uint16_t value, uint8_t* destination);       // 2 bytes
void EncodeFloatKey(double value, uint8_t* destination);        // 8 bytes

// Complements count bytes from the start of key.
void InvertKeyBytes(uint8_t* key, int count);

// Writes the key form of a stored value from key[1] on (key[0] is the caller's not-null
// byte). physicalSize is the field's physical size; the key form takes
// FieldKeySize(type, physicalSize) bytes. With caseInsensitive a string is upper-cased with
// the one-byte map of the language in value itself, up to its terminator or the physical
// size (callers pass a copy). With descending, and only without a language, the field's key
// bytes are complemented with the not-null byte: for a string the not-null byte and the
// characters (not the last, terminating position), else all of them.
void FieldValueToKey(uint8_t type, int physicalSize, uint8_t* value, uint8_t* key,
                     bool caseInsensitive, bool descending, uint16_t language, uint16_t sort);
// The same for the field of a 768-byte field descriptor.
void FieldValueToKey(const uint8_t* descriptor, uint8_t* value, uint8_t* key, bool caseInsensitive,
                     bool descending, uint16_t language, uint16_t sort);

}  // namespace quarne
