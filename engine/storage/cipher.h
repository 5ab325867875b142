// The table cipher: the byte-wise transform that scrambles the files of an encrypted table,
// and the two keys it is used with.
//
// The data key scrambles descriptors, record images, index headers and pages, BLOB headers
// and blocks; the header key scrambles the password and description texts of the data file
// header. Both keys are one process-wide setting, read once at engine start-up
// (LoadCipherKeysFromEnvironment) and defaulting to the built-in values below. A table
// written under one setting reads back only under the same setting, so every program that
// shares tables must be configured alike.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarne {

// Transforms length bytes of buffer in place: byte i is XOR-ed with (low + i) XOR (high - i),
// both modulo 256. The transform is its own inverse. A length whose low 16 bits are 0
// (0, 65,536, 131,072, ...) leaves the buffer unchanged: stored files depend on this, so it
// must never be "fixed".
void ScrambleBuffer(void* buffer, uint32_t length, uint8_t keyLow, uint8_t keyHigh);

// The reading side's name for the same transform.
inline void UnscrambleBuffer(void* buffer, uint32_t length, uint8_t keyLow, uint8_t keyHigh) {
    ScrambleBuffer(buffer, length, keyLow, keyHigh);
}

struct TCipherKeys {
    uint8_t DataKeyLow;
    uint8_t DataKeyHigh;
    uint8_t HeaderKeyLow;
    uint8_t HeaderKeyHigh;

    bool operator==(const TCipherKeys&) const = default;
};

// The only place the built-in key values are written.
inline constexpr TCipherKeys BuiltInCipherKeys{0x3D, 0xA7, 0x6B, 0xE2};

// The environment variable a site sets to choose its own keys: four byte values in
// hexadecimal, separated by commas, in the order data low, data high, header low, header
// high (for example "5A,C3,96,3C").
inline constexpr const char* CipherKeysVariable = "QUARNE_CIPHER_KEYS";

// The current setting. Safe to read from any thread; set it before tables are opened.
TCipherKeys GetCipherKeys();
void SetCipherKeys(const TCipherKeys& keys);

// Parses the variable's text form. Blanks around each value and a "0x" prefix are allowed;
// anything else malformed answers false and leaves keys untouched.
bool ParseCipherKeys(std::string_view text, TCipherKeys& keys);

// Reads CipherKeysVariable into the setting. Unset or empty: nothing changes, true.
// Malformed: nothing changes, false (the caller reports it).
bool LoadCipherKeysFromEnvironment();

// The transform under the current setting's keys.
void ScrambleWithDataKey(void* buffer, uint32_t length);
void ScrambleWithHeaderKey(void* buffer, uint32_t length);
inline void UnscrambleWithDataKey(void* buffer, uint32_t length) {
    ScrambleWithDataKey(buffer, length);
}
inline void UnscrambleWithHeaderKey(void* buffer, uint32_t length) {
    ScrambleWithHeaderKey(buffer, length);
}

}  // namespace quarne
