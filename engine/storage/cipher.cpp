/*
 * Scrambles byte buffers by XOR with a key stream made of two counters, one rising and one
 * falling, and holds the process-wide keys for it. The keys start at the built-in values and can
 * be replaced directly or from the environment, whose text is parsed in full before the setting
 * changes. The two keyed entry points each take a snapshot of the setting and pass one key pair to
 * the shared transform. The setting is one atomic word, so no lock is taken.
 */
#include "engine/storage/cipher.h"

#include <atomic>
#include <cstdlib>

namespace quarne {

namespace {

// The key stream repeats every 256 bytes, so long buffers are XOR-ed a block at a time
// against one precomputed period; short ones (single records) are not worth the set-up.
constexpr uint32_t PadLength = 256;

// The counters wrap modulo 256. With a = 1 and b = 5 the first three bytes are XOR-ed with 1^5 =
// 4, 2^4 = 6 and 3^3 = 0.
void ScrambleShort(uint8_t* p, uint32_t length, uint8_t a, uint8_t b) {
    for (uint32_t i = 0; i < length; ++i) {
        p[i] ^= static_cast<uint8_t>(a ^ b);
        ++a;
        --b;
    }
}

// Each byte is widened before its shift. Keys 01, 02, 03, 04 pack to 0x04030201; UnpackKeys must
// mirror this order.
constexpr uint32_t PackKeys(const TCipherKeys& keys) {
    return uint32_t{keys.DataKeyLow} | uint32_t{keys.DataKeyHigh} << 8 |
           uint32_t{keys.HeaderKeyLow} << 16 | uint32_t{keys.HeaderKeyHigh} << 24;
}

constexpr TCipherKeys UnpackKeys(uint32_t packed) {
    return TCipherKeys{static_cast<uint8_t>(packed), static_cast<uint8_t>(packed >> 8),
                       static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 24)};
}

// Packed into one word so that readers on other threads never see half a change.
std::atomic<uint32_t> currentKeys{PackKeys(BuiltInCipherKeys)};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The keys variable allows spaces and tabs around each byte, no other blank.
bool IsSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool ParseByte(std::string_view text, uint8_t& value) {
    while (!text.empty() && IsSpaceOrTab(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpaceOrTab(text.back()))
        text.remove_suffix(1);
    // Only a prefix with something after it is dropped, so a bare "0x" fails at the x below. "
    // 0x5A " becomes 5 * 16 + 10 = 90.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 2) return false;
    unsigned result = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        result = result * 16 + static_cast<unsigned>(digit);
    }
    value = static_cast<uint8_t>(result);
    return true;
}

}  // namespace

void ScrambleBuffer(void* buffer, uint32_t length, uint8_t keyLow, uint8_t keyHigh) {
    if ((length & 0xFFFFu) == 0) return;
    auto* p = static_cast<uint8_t*>(buffer);
    if (length < 2 * PadLength) {
        ScrambleShort(p, length, keyLow, keyHigh);
        return;
    }
    // Both counters return to their start after 256 steps, so this one period serves every block.
    uint8_t pad[PadLength];
    for (uint32_t i = 0; i < PadLength; ++i) {
        pad[i] = static_cast<uint8_t>(static_cast<uint8_t>(keyLow + i) ^
                                      static_cast<uint8_t>(keyHigh - i));
    }
    uint32_t done = 0;
    for (; length - done >= PadLength; done += PadLength) {
        uint8_t* block = p + done;
        for (uint32_t i = 0; i < PadLength; ++i)
            block[i] ^= pad[i];
    }
    // The tail starts at a multiple of 256, so the pad restarts at index 0: 600 bytes are two
    // blocks and 88 bytes more.
    for (uint32_t i = 0; done + i < length; ++i)
        p[done + i] ^= pad[i];
}

TCipherKeys GetCipherKeys() {
    return UnpackKeys(currentKeys.load(std::memory_order_acquire));
}

void SetCipherKeys(const TCipherKeys& keys) {
    currentKeys.store(PackKeys(keys), std::memory_order_release);
}

bool ParseCipherKeys(std::string_view text, TCipherKeys& keys) {
    uint8_t values[4];
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',');
        // A comma must follow each of the first three values and not the fourth: "1,2,3" fails at
        // the third, "1,2,3,4,5" at the fourth.
        if ((comma == std::string_view::npos) != (i == 3)) return false;
        if (!ParseByte(text.substr(0, comma), values[i])) return false;
        if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
    }
    // Assigned only once all four values are good, which keeps the caller's keys intact on
    // failure.
    keys = TCipherKeys{values[0], values[1], values[2], values[3]};
    return true;
}

bool LoadCipherKeysFromEnvironment() {
    const char* text = std::getenv(CipherKeysVariable);
    if (text == nullptr || *text == '\0') return true;
    TCipherKeys keys{};
    if (!ParseCipherKeys(text, keys)) return false;
    SetCipherKeys(keys);
    return true;
}

void ScrambleWithDataKey(void* buffer, uint32_t length) {
    const TCipherKeys keys = GetCipherKeys();
    ScrambleBuffer(buffer, length, keys.DataKeyLow, keys.DataKeyHigh);
}

void ScrambleWithHeaderKey(void* buffer, uint32_t length) {
    const TCipherKeys keys = GetCipherKeys();
    ScrambleBuffer(buffer, length, keys.HeaderKeyLow, keys.HeaderKeyHigh);
}

}  // namespace quarne
