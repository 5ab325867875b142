/*
 * Checks that field values turn into key bytes whose plain unsigned byte order is the order of the
 * values. Value builds the stored form of a field, Key passes it through FieldValueToKey and
 * returns the result as hex, and the first test compares that text with a table of expected bytes.
 * The later tests cover the overload that takes a raw field descriptor, texts without a
 * terminator, the order of neighbouring values in both directions, and the fixed-width encoders
 * called directly. Wherever FieldValueToKey is called, the not-null byte is set to 1 beforehand
 * and the value's key form follows it.
 */
#include "engine/storage/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"

namespace quarne {
namespace {

namespace FT = FieldType;

using TBuffer = std::array<uint8_t, FieldValueBufferSize>;

// The buffer starts as zeros, so a text gets its terminator from the bytes left untouched. Numbers
// arrive as double, which holds every whole number exactly only up to 2^53; a larger LargeInt
// could be rounded before it is stored.
TBuffer Value(uint8_t type, double number, const char* text = "") {
    TBuffer b{};
    switch (type) {
        case FT::String:
            std::memcpy(b.data(), text, std::strlen(text));
            break;
        case FT::Date:
        case FT::Integer:
        case FT::Time:
            StoreI32LE(b.data(), static_cast<int32_t>(number));
            break;
        case FT::SmallInt:
            StoreI16LE(b.data(), static_cast<int16_t>(number));
            break;
        case FT::Boolean:
        case FT::Word:
            StoreU16LE(b.data(), static_cast<uint16_t>(number));
            break;
        case FT::Float:
        case FT::TimeStamp:
            StoreDoubleLE(b.data(), number);
            break;
        case FT::LargeInt:
            StoreI64LE(b.data(), static_cast<int64_t>(number));
            break;
        case FT::Bcd:
            // The amount is counted in ten-thousandths: 1.5 becomes 15000, hex 3A98. Rounding
            // keeps a product that lands slightly low in binary from being cut to the count below.
            CurrencyToBcd(4, static_cast<TCurrency>(std::llround(number * 10000)), b.data());
            break;
        default:
            // strlen ends the copy at the first zero byte, so a raw value given as text cannot
            // carry one inside it.
            std::memcpy(b.data(), text, std::strlen(text));
            break;
    }
    return b;
}

// The key field (not-null byte and key form) as hex.
std::string Key(uint8_t type, int physicalSize, TBuffer value, bool caseInsensitive = false,
                bool descending = false, uint16_t language = 0) {
    uint8_t key[300];
    // The fill marks bytes not yet written, so the one just past the key field shows an overrun.
    std::memset(key, 0xEE, sizeof key);
    key[0] = 1;
    FieldValueToKey(type, physicalSize, value.data(), key, caseInsensitive, descending, language,
                    0);
    // The key form can be shorter than the stored field: the Bcd cases pass a physical size of 34
    // and get 8 key bytes, so count is 9 with the not-null byte.
    const int count = FieldKeySize(type, physicalSize) + 1;
    EXPECT_EQ(key[count], 0xEE) << "wrote past the key field";
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += digits[key[i] >> 4];
        out += digits[key[i] & 15];
    }
    return out;
}

TEST(KeyEncoding, BytesPerTypeAndFlag) {
    struct TCase {
        const char* Name;
        std::string Actual;
        const char* Expected;
    };
    // Signed integers become big-endian with the sign bit flipped: 258 is 00000102 and turns into
    // 80000102, while -1 turns into 7FFFFFFF and so sorts below 0. Word and Boolean have no sign
    // and only change byte order. A double of zero or more also gets its sign bit flipped, 1.0
    // going from 3FF0... to BFF0..., but a negative one has all its bits complemented, -1.0 going
    // from BFF0... to 400FFF.... Both zeros give the same key because they are equal values.
    const TCase cases[] = {
        {"int -1", Key(FT::Integer, 4, Value(FT::Integer, -1)), "01 7F FF FF FF"},
        {"int 0", Key(FT::Integer, 4, Value(FT::Integer, 0)), "01 80 00 00 00"},
        {"int min", Key(FT::Integer, 4, Value(FT::Integer, INT32_MIN)), "01 00 00 00 00"},
        {"int max", Key(FT::Integer, 4, Value(FT::Integer, INT32_MAX)), "01 FF FF FF FF"},
        {"int 258", Key(FT::Integer, 4, Value(FT::Integer, 258)), "01 80 00 01 02"},
        {"date 1", Key(FT::Date, 4, Value(FT::Date, 1)), "01 80 00 00 01"},
        {"time 1000", Key(FT::Time, 4, Value(FT::Time, 1000)), "01 80 00 03 E8"},
        {"small -2", Key(FT::SmallInt, 2, Value(FT::SmallInt, -2)), "01 7F FE"},
        {"large 1", Key(FT::LargeInt, 8, Value(FT::LargeInt, 1)), "01 80 00 00 00 00 00 00 01"},
        {"large -1", Key(FT::LargeInt, 8, Value(FT::LargeInt, -1)), "01 7F FF FF FF FF FF FF FF"},
        {"word", Key(FT::Word, 2, Value(FT::Word, 0x1234)), "01 12 34"},
        {"word max", Key(FT::Word, 2, Value(FT::Word, 65535)), "01 FF FF"},
        {"bool", Key(FT::Boolean, 2, Value(FT::Boolean, 1)), "01 00 01"},
        {"float 0", Key(FT::Float, 8, Value(FT::Float, 0.0)), "01 80 00 00 00 00 00 00 00"},
        {"float -0", Key(FT::Float, 8, Value(FT::Float, -0.0)), "01 80 00 00 00 00 00 00 00"},
        {"float 1", Key(FT::Float, 8, Value(FT::Float, 1.0)), "01 BF F0 00 00 00 00 00 00"},
        {"float -1", Key(FT::Float, 8, Value(FT::Float, -1.0)), "01 40 0F FF FF FF FF FF FF"},
        {"stamp", Key(FT::TimeStamp, 8, Value(FT::TimeStamp, 86400000.0)),
         "01 C1 94 99 70 00 00 00 00"},
        {"bcd 1.5", Key(FT::Bcd, 34, Value(FT::Bcd, 1.5)), "01 80 00 00 00 00 00 3A 98"},
        {"bcd -1.5", Key(FT::Bcd, 34, Value(FT::Bcd, -1.5)), "01 7F FF FF FF FF FF C5 68"},
        {"string", Key(FT::String, 6, Value(FT::String, 0, "abc")), "01 61 62 63 00 00 00"},
        {"string ci", Key(FT::String, 6, Value(FT::String, 0, "abc"), true),
         "01 41 42 43 00 00 00"},
        // One-byte map: e with an acute accent upper-cases to its capital.
        {"string ci 1252", Key(FT::String, 4, Value(FT::String, 0, "\xE9t"), true),
         "01 C9 54 00 00"},
        {"bytes", Key(FT::Bytes, 3, Value(FT::Bytes, 0, "\x01\x02\x03")), "01 01 02 03"},
        {"raw 13", Key(FT::Raw4, 4, Value(FT::Raw4, 0, "wxyz")), "01 77 78 79 7A"},
        {"blob", Key(FT::Blob, 8, Value(FT::Blob, 0, "\x05")), "01 05 00 00 00 00 00 00 00"},
        {"unknown type", Key(40, 2, Value(40, 0, "ab")), "01 61 62"},
        // Descending without a language: complemented, not-null byte included.
        {"int 0 desc", Key(FT::Integer, 4, Value(FT::Integer, 0), false, true), "FE 7F FF FF FF"},
        {"float -1 desc", Key(FT::Float, 8, Value(FT::Float, -1.0), false, true),
         "FE BF F0 00 00 00 00 00 00"},
        {"bcd desc", Key(FT::Bcd, 34, Value(FT::Bcd, 1.5), false, true),
         "FE 7F FF FF FF FF FF C5 67"},
        // ... for strings all but the terminating position.
        {"string desc", Key(FT::String, 4, Value(FT::String, 0, "ab"), false, true),
         "FE 9E 9D FF 00"},
        {"string ci desc", Key(FT::String, 4, Value(FT::String, 0, "ab"), true, true),
         "FE BE BD FF 00"},
        // With a language descending fields are stored as ascending.
        {"int 0 desc language", Key(FT::Integer, 4, Value(FT::Integer, 0), false, true, 1033),
         "01 80 00 00 00"},
        {"string desc language", Key(FT::String, 4, Value(FT::String, 0, "ab"), false, true, 1033),
         "01 61 62 00 00"},
    };
    // The keys were built while the table was initialised, so an overrun reported by Key comes
    // before this loop and without a case name.
    for (const auto& c : cases)
        EXPECT_EQ(c.Actual, c.Expected) << c.Name;
}

TEST(KeyEncoding, DescriptorFormAndDamagedStrings) {
    uint8_t descriptor[768] = {};
    descriptor[FieldDescTypeOffset] = FT::Bcd;
    // The call has only the descriptor to go by, so the type must be in place first.
    SetFieldPhysicalSize(descriptor);
    TBuffer value = Value(FT::Bcd, -1.5);
    uint8_t key[10] = {1};
    FieldValueToKey(descriptor, value.data(), key, false, false, 0, 0);
    // Offset 1 skips the not-null byte. The value is -15000 ten-thousandths, and 2^63 - 15000
    // gives this number.
    EXPECT_EQ(LoadU64BE(key + 1), 0x7FFFFFFFFFFFC568u);

    // A text without a terminator (a damaged record, a filter text longer than the field)
    // gives the field's bytes, upper-cased no further than the field.
    TBuffer full;
    full.fill('a');
    uint8_t stringKey[8];
    std::memset(stringKey, 0xEE, sizeof stringKey);
    stringKey[0] = 1;
    FieldValueToKey(FT::String, 4, full.data(), stringKey, true, false, 0, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stringKey + 1), 4), "AAAA");
    // The source byte just past the four-byte field must keep its case; the key alone would not
    // show a change made there.
    EXPECT_EQ(full[4], 'a');
    EXPECT_EQ(stringKey[5], 0xEE);
}

// Keys must sort as their values do, as plain unsigned bytes.
template <class T>
void ExpectOrderPreserved(uint8_t type, int size, const std::vector<T>& ascending) {
    // The language stays 0 in both directions. With one, descending fields are stored as ascending
    // and the reversed check would not hold.
    for (bool descending : {false, true}) {
        std::vector<std::string> keys;
        for (T v : ascending) {
            TBuffer value = Value(type, static_cast<double>(v));
            uint8_t key[16] = {1};
            FieldValueToKey(type, size, value.data(), key, false, descending, 0, 0);
            // The length is passed because keys contain zero bytes, which would end a C string.
            // Together with the not-null byte it must fit the 16-byte array.
            keys.emplace_back(reinterpret_cast<char*>(key), static_cast<size_t>(size) + 1);
        }
        for (size_t i = 1; i < keys.size(); ++i) {
            // Neighbours are enough, as byte order is transitive. Equal keys fail as well, so a
            // list may not hold two values that share a key, such as -0.0 and 0.0.
            const int order = std::memcmp(keys[i - 1].data(), keys[i].data(), keys[i].size());
            if (descending)
                EXPECT_GT(order, 0) << "descending key of " << ascending[i - 1];
            else
                EXPECT_LT(order, 0) << "key of " << ascending[i - 1];
        }
    }
}

TEST(KeyEncoding, OrderFollowsValues) {
    ExpectOrderPreserved<int64_t>(FT::Integer, 4,
                                  {INT32_MIN, -65536, -256, -1, 0, 1, 255, 256, 65536, INT32_MAX});
    ExpectOrderPreserved<int64_t>(FT::SmallInt, 2, {-32768, -257, -1, 0, 1, 256, 32767});
    ExpectOrderPreserved<int64_t>(FT::Word, 2, {0, 1, 255, 256, 65535});
    ExpectOrderPreserved<int64_t>(FT::LargeInt, 8,
                                  {-(1LL << 53), -(1LL << 32), -1, 0, 1, 1LL << 32, 1LL << 53});
    const double inf = std::numeric_limits<double>::infinity();
    ExpectOrderPreserved<double>(FT::Float, 8,
                                 {-inf, -1e300, -2.5, -1.0, -1e-300, -4.9e-324, 0.0, 4.9e-324,
                                  1e-300, 1.0, 2.5, 1e300, inf});
    // The size here is the key length, 8, not the stored 34, because the helper also uses it to
    // copy the key out of its 16-byte array.
    ExpectOrderPreserved<double>(FT::Bcd, 8, {-99999.9999, -1.5, -0.0001, 0, 0.0001, 1.5, 1e10});
}

TEST(KeyEncoding, FixedWidthEncoders) {
    uint8_t out[8];
    // These encoders write from out[0], with no not-null byte ahead. Flipping the sign bit turns
    // the lowest value, 0x8000, into 0x0000.
    EncodeSmallIntKey(INT16_MIN, out);
    EXPECT_EQ(LoadU16BE(out), 0x0000);
    EncodeWordKey(0xBEEF, out);
    EXPECT_EQ(LoadU16BE(out), 0xBEEF);
    EncodeCurrencyKey(0, out);
    EXPECT_EQ(LoadU64BE(out), 0x8000000000000000u);
    EncodeLargeIntKey(INT64_MAX, out);
    EXPECT_EQ(LoadU64BE(out), 0xFFFFFFFFFFFFFFFFu);
    // Negative infinity is FFF0000000000000; its complement has the sign and exponent bits clear,
    // which puts it below the other finite and infinite values.
    EncodeFloatKey(-std::numeric_limits<double>::infinity(), out);
    EXPECT_EQ(LoadU64BE(out), 0x000FFFFFFFFFFFFFu);
    uint8_t bytes[3] = {0x00, 0x0F, 0xFF};
    // The count is 2, so the third byte must stay as it was.
    InvertKeyBytes(bytes, 2);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xF0);
    EXPECT_EQ(bytes[2], 0xFF);
}

}  // namespace
}  // namespace quarne
