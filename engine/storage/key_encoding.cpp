/*
 * Turns stored field values into key bytes whose order under an unsigned byte comparison is the
 * order of the values. FieldValueToKey picks the encoder by field type, writes behind the not-null
 * byte and complements the result where a descending field needs it. The caller must set the
 * not-null byte before the call, since that byte may be complemented too.
 */
#include "engine/storage/key_encoding.h"

#include <bit>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/os_locale.h"

namespace quarne {

void EncodeIntegerKey(int32_t value, uint8_t* destination) {
    // Flipping the sign bit moves negative values below the others: -1 becomes 7FFFFFFF, 0 becomes
    // 80000000 and 1 becomes 80000001.
    StoreU32BE(destination, static_cast<uint32_t>(value) ^ 0x80000000u);
}

void EncodeSmallIntKey(int16_t value, uint8_t* destination) {
    // The exclusive-or promotes its operands to int, hence the second cast back to 16 bits.
    StoreU16BE(destination, static_cast<uint16_t>(static_cast<uint16_t>(value) ^ 0x8000u));
}

void EncodeLargeIntKey(int64_t value, uint8_t* destination) {
    StoreU64BE(destination, static_cast<uint64_t>(value) ^ 0x8000000000000000ull);
}

void EncodeCurrencyKey(TCurrency value, uint8_t* destination) {
    EncodeLargeIntKey(value, destination);
}

void EncodeWordKey(uint16_t value, uint8_t* destination) {
    StoreU16BE(destination, value);
}

void EncodeFloatKey(double value, uint8_t* destination) {
    // 1.0 (3FF0...) becomes BFF0..., -1.0 (BFF0...) becomes 400F... and -2.0 (C000...) becomes
    // 3FFF..., so the keys ascend from -2.0 to 1.0. A NaN fails the comparison with 0 and takes
    // the complement.
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    // -0.0 counts as at least 0; its bits already carry the sign, so it meets 0.0's key.
    StoreU64BE(destination, value >= 0 ? bits | 0x8000000000000000ull : ~bits);
}

void InvertKeyBytes(uint8_t* key, int count) {
    for (int i = 0; i < count; ++i)
        key[i] = static_cast<uint8_t>(~key[i]);
}

void FieldValueToKey(uint8_t type, int physicalSize, uint8_t* value, uint8_t* key,
                     bool caseInsensitive, bool descending, uint16_t language, uint16_t /*sort*/) {
    const int keySize = FieldKeySize(type, physicalSize);
    uint8_t* out = key + 1;
    switch (type) {
        case FieldType::String:
            if (caseInsensitive) {
                // The one-byte map of the language, as LocaleUpperCase applies it, but bounded
                // by the field: a value without a terminator (a damaged record, a longer
                // filter text) is mapped only as far as it becomes key bytes.
                const unsigned char* upper = UpperCaseMap(language);
                for (int i = 0; i < physicalSize && value[i] != 0; ++i)
                    value[i] = upper[value[i]];
            }
            // The full key size is copied, including what follows a terminator, so value must hold
            // that many bytes.
            std::memcpy(out, value, static_cast<size_t>(keySize));
            break;
        case FieldType::Date:
        case FieldType::Integer:
        case FieldType::Time:
            EncodeIntegerKey(LoadI32LE(value), out);
            break;
        case FieldType::Boolean:
        case FieldType::Word:
            // A boolean is read as two bytes, like a word.
            EncodeWordKey(LoadU16LE(value), out);
            break;
        case FieldType::SmallInt:
            EncodeSmallIntKey(LoadI16LE(value), out);
            break;
        case FieldType::Float:
        case FieldType::TimeStamp:
            EncodeFloatKey(LoadDoubleLE(value), out);
            break;
        case FieldType::Bcd:
            EncodeCurrencyKey(BcdToCurrency(value), out);
            break;
        case FieldType::LargeInt:
            EncodeLargeIntKey(LoadI64LE(value), out);
            break;
        default:
            std::memcpy(out, value, static_cast<size_t>(keySize));
            break;
    }
    // For a string with a key size of 21, bytes 0 to 20 are complemented and byte 21 is left; for
    // a 4-byte integer all 5 bytes are.
    if (descending && language == 0)
        InvertKeyBytes(key, type == FieldType::String ? keySize : keySize + 1);
}

void FieldValueToKey(const uint8_t* descriptor, uint8_t* value, uint8_t* key, bool caseInsensitive,
                     bool descending, uint16_t language, uint16_t sort) {
    // The physical size comes from one descriptor byte, so it is at most 255 here.
    FieldValueToKey(descriptor[FieldDescTypeOffset], descriptor[FieldDescPhysicalSizeOffset], value,
                    key, caseInsensitive, descending, language, sort);
}

}  // namespace quarne
