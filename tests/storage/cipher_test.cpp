/*
 * Checks the XOR scrambling of buffers against hand-worked bytes and against a plain byte-by-byte
 * model, then the key setting that the keyed helpers read. That setting is shared by the whole
 * process, so the tests that change it put the built-in keys back at their end. Keys reach it
 * directly, or as text that is parsed from an environment variable.
 */
#include "engine/storage/cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace quarne {
namespace {

// The transform one byte at a time, as stored files know it.
std::vector<uint8_t> Reference(std::vector<uint8_t> data, uint8_t a, uint8_t b) {
    // Lengths 0, 65536 and 131072 have zero low 16 bits and come back unchanged, while 65537 is
    // transformed from its first byte to its last.
    if ((data.size() & 0xFFFF) == 0) return data;
    for (auto& byte : data) {
        // XOR with the same mask undoes itself, so one model serves both directions as long as a
        // and b start from the same values.
        byte = static_cast<uint8_t>(byte ^ a ^ b);
        ++a;
        --b;
    }
    return data;
}

// A fixed seed gives the same bytes on every run, so a failing length can be repeated.
std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> data(length);
    for (auto& byte : data)
        byte = static_cast<uint8_t>(random());
    return data;
}

TEST(Cipher, KnownBytes) {
    struct TCase {
        uint8_t Low, High;
        std::vector<uint8_t> Plain, Scrambled;
    };
    const TCase cases[] = {
        // (10^01)=11, (11^00)=11, (12^FF)=ED, (13^FE)=ED
        {0x10, 0x01, {0x00, 0xFF, 0x41, 0x80}, {0x11, 0xEE, 0xAC, 0x6D}},
        // Both key bytes wrap: FE^03, FF^02, 00^01, 01^00, 02^FF
        {0xFE, 0x03, {0, 0, 0, 0, 0}, {0xFD, 0xFD, 0x01, 0x01, 0xFD}},
        {0x00, 0x00, {0x61}, {0x61}},
    };
    for (const auto& c : cases) {
        auto data = c.Plain;
        ScrambleBuffer(data.data(), static_cast<uint32_t>(data.size()), c.Low, c.High);
        EXPECT_EQ(data, c.Scrambled);
        UnscrambleBuffer(data.data(), static_cast<uint32_t>(data.size()), c.Low, c.High);
        EXPECT_EQ(data, c.Plain);
    }
}

TEST(Cipher, LongBuffersMatchTheByteWiseTransformAndRoundTrip) {
    // Around the block size of the fast path and across the 64 KB rule.
    const uint32_t lengths[] = {1, 255, 256, 511, 512, 513, 767, 4096, 65535, 65537, 70001};
    uint32_t seed = 1;
    for (uint32_t length : lengths) {
        const auto plain = RandomBytes(length, seed++);
        // The seed has already moved on here: length 1 takes its data from seed 1 but its keys
        // from 2, giving a = 74 and b = 182.
        const auto a = static_cast<uint8_t>(seed * 37);
        const auto b = static_cast<uint8_t>(seed * 91);
        auto data = plain;
        ScrambleBuffer(data.data(), length, a, b);
        EXPECT_EQ(data, Reference(plain, a, b)) << "length " << length;
        // A single byte changes only if its mask is not zero; for length 1 that mask is 74 ^ 182 =
        // 252.
        EXPECT_NE(data, plain) << "length " << length;
        UnscrambleBuffer(data.data(), length, a, b);
        EXPECT_EQ(data, plain) << "length " << length;
    }
}

TEST(Cipher, LengthsWithZeroLow16BitsStayPlain) {
    for (uint32_t length : {65536u, 131072u}) {
        const auto plain = RandomBytes(length, length);
        auto data = plain;
        ScrambleBuffer(data.data(), length, 0x5A, 0xC3);
        EXPECT_EQ(data, plain) << "length " << length;
    }
    ScrambleBuffer(nullptr, 0, 0x5A, 0xC3);  // nothing to touch

    // One byte more and every byte changes, the last one included.
    std::vector<uint8_t> data(65537, 0);
    // One key byte rises as the other falls, so their sum stays 0x11 modulo 256. An odd sum means
    // the two are never equal, hence no mask is zero and no byte keeps its value.
    ScrambleBuffer(data.data(), 65537, 0x10, 0x01);
    EXPECT_EQ(data, Reference(std::vector<uint8_t>(65537, 0), 0x10, 0x01));
    // Byte 65536: a = 0x10, b = 0x01 again (the stream repeats every 256 bytes).
    EXPECT_EQ(data[65536], 0x11);
}

TEST(Cipher, SettingDrivesTheKeyedHelpers) {
    EXPECT_EQ(GetCipherKeys(), BuiltInCipherKeys);
    // Compares the masks of the first byte, so that data and headers do not start with the same
    // one.
    EXPECT_NE(BuiltInCipherKeys.DataKeyLow ^ BuiltInCipherKeys.DataKeyHigh,
              BuiltInCipherKeys.HeaderKeyLow ^ BuiltInCipherKeys.HeaderKeyHigh);

    const TCipherKeys site{0x5A, 0xC3, 0x96, 0x3C};
    SetCipherKeys(site);
    EXPECT_EQ(GetCipherKeys(), site);
    const auto plain = RandomBytes(100, 7);
    auto data = plain;
    ScrambleWithDataKey(data.data(), 100);
    EXPECT_EQ(data, Reference(plain, 0x5A, 0xC3));
    UnscrambleWithDataKey(data.data(), 100);
    EXPECT_EQ(data, plain);
    ScrambleWithHeaderKey(data.data(), 100);
    // The header helpers must take the second pair of the setting; using the data pair would fail
    // here.
    EXPECT_EQ(data, Reference(plain, 0x96, 0x3C));
    UnscrambleWithHeaderKey(data.data(), 100);
    EXPECT_EQ(data, plain);
    // A failed EXPECT does not end the test, so the keys are still restored for the tests that
    // follow.
    SetCipherKeys(BuiltInCipherKeys);
}

TEST(Cipher, ParsesTheKeyText) {
    struct TCase {
        const char* Text;
        bool Valid;
        TCipherKeys Keys;
    };
    const TCase cases[] = {
        {"5A,C3,96,3C", true, {0x5A, 0xC3, 0x96, 0x3C}},
        {" 5a , c3,\t0x96,0X3C ", true, {0x5A, 0xC3, 0x96, 0x3C}},
        {"0,1,f,FF", true, {0x00, 0x01, 0x0F, 0xFF}},
        {"", false, {}},
        {"5A,C3,96", false, {}},
        {"5A,C3,96,3C,00", false, {}},
        {"5A,C3,96,3C,", false, {}},
        {"5A,,96,3C", false, {}},
        {"5A,C3,96, ", false, {}},
        {"15A,C3,96,3C", false, {}},
        {"5A,G3,96,3C", false, {}},
        {"5A;C3;96;3C", false, {}},
        {"0x,1,2,3", false, {}},
        {"-1,2,3,4", false, {}},
        {"5 A,C3,96,3C", false, {}},
    };
    for (const auto& c : cases) {
        // Starts from recognisable values, so refused text that had overwritten some of the keys
        // would show in the comparison below.
        TCipherKeys keys{1, 2, 3, 4};
        EXPECT_EQ(ParseCipherKeys(c.Text, keys), c.Valid) << c.Text;
        const TCipherKeys expected = c.Valid ? c.Keys : TCipherKeys{1, 2, 3, 4};
        EXPECT_EQ(keys, expected) << c.Text;
    }
}

TEST(Cipher, LoadsTheKeysFromTheEnvironment) {
    const TCipherKeys site{0x01, 0x02, 0x03, 0x04};
    // The surrounding environment may already define the variable, which would replace the
    // built-in keys expected here.
    unsetenv(CipherKeysVariable);
    EXPECT_TRUE(LoadCipherKeysFromEnvironment());
    EXPECT_EQ(GetCipherKeys(), BuiltInCipherKeys);

    setenv(CipherKeysVariable, "1,2,3,4", 1);
    EXPECT_TRUE(LoadCipherKeysFromEnvironment());
    EXPECT_EQ(GetCipherKeys(), site);

    // Malformed text is refused and the setting stays as it was.
    setenv(CipherKeysVariable, "1,2,3", 1);
    EXPECT_FALSE(LoadCipherKeysFromEnvironment());
    EXPECT_EQ(GetCipherKeys(), site);

    setenv(CipherKeysVariable, "", 1);
    EXPECT_TRUE(LoadCipherKeysFromEnvironment());
    EXPECT_EQ(GetCipherKeys(), site);

    // Both the variable and the setting outlive this test, so both are put back.
    unsetenv(CipherKeysVariable);
    SetCipherKeys(BuiltInCipherKeys);
}

}  // namespace
}  // namespace quarne
