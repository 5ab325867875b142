// Sorting an index build's keys: a radix sort on the keys' first eight bytes, the rest
// compared only where those are equal.
#include "engine/storage/key_order.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/byte_runs.h"

namespace quarne {

namespace {

struct TPrefixed {
    uint64_t Prefix;
    uint32_t Ordinal;
};

// The first eight bytes (fewer, zero-padded) as a big-endian number: unsigned byte order of
// the keys is the numbers' order where the keys differ in them.
uint64_t KeyPrefix(const uint8_t* key, size_t keySize) {
    if (keySize >= 8) return LoadU64BE(key);
    uint8_t bytes[8] = {};
    std::memcpy(bytes, key, keySize);
    return LoadU64BE(bytes);
}

// Least significant byte first, eight bits a pass; a pass whose byte is the same in every
// entry moves nothing and is skipped. Each pass keeps the order of equal bytes, so equal
// prefixes stay in ordinal order.
void RadixSort(std::vector<TPrefixed>& entries) {
    std::array<std::array<size_t, 256>, 8> counts{};
    for (const TPrefixed& e : entries)
        for (size_t b = 0; b < 8; ++b)
            ++counts[b][(e.Prefix >> (8 * b)) & 0xFF];
    std::vector<TPrefixed> other(entries.size());
    for (size_t b = 0; b < 8; ++b) {
        std::array<size_t, 256>& count = counts[b];
        if (std::any_of(count.begin(), count.end(), [&](size_t c) { return c == entries.size(); }))
            continue;
        size_t at = 0;
        for (size_t& c : count) {
            const size_t n = c;
            c = at;
            at += n;
        }
        for (const TPrefixed& e : entries)
            other[count[(e.Prefix >> (8 * b)) & 0xFF]++] = e;
        entries.swap(other);
    }
}

}  // namespace

std::vector<uint32_t> SortKeyOrdinals(const TKeyLayout& layout, const uint8_t* keys,
                                      size_t keySize, size_t count) {
    const auto at = [&](uint32_t i) { return keys + static_cast<size_t>(i) * keySize; };
    std::vector<uint32_t> order(count);
    bool reversed = false;
    if (!layout.ComparesAsBytes(reversed)) {
        for (size_t i = 0; i < count; ++i)
            order[i] = static_cast<uint32_t>(i);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return layout.CompareKeys(at(a), at(b), static_cast<uint16_t>(keySize)) < 0;
        });
        return order;
    }
    std::vector<TPrefixed> entries(count);
    for (size_t i = 0; i < count; ++i) {
        const uint64_t prefix = KeyPrefix(at(static_cast<uint32_t>(i)), keySize);
        entries[i] = {reversed ? ~prefix : prefix, static_cast<uint32_t>(i)};
    }
    RadixSort(entries);
    if (keySize > 8) {
        // Runs of one prefix: the rest of the key decides, ordinals still among equal keys.
        const size_t rest = keySize - 8;
        const auto less = [&](const TPrefixed& a, const TPrefixed& b) {
            const int c = std::memcmp(at(a.Ordinal) + 8, at(b.Ordinal) + 8, rest);
            return reversed ? c > 0 : c < 0;
        };
        for (size_t first = 0; first < count;) {
            size_t last = first + 1;
            while (last < count && entries[last].Prefix == entries[first].Prefix)
                ++last;
            if (last - first > 1)
                std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                 entries.begin() + static_cast<std::ptrdiff_t>(last), less);
            first = last;
        }
    }
    for (size_t i = 0; i < count; ++i)
        order[i] = entries[i].Ordinal;
    return order;
}

void SortKeysWithReferences(const TKeyLayout& layout, std::vector<uint8_t>& keys, size_t keySize,
                            std::vector<int32_t>& references) {
    const size_t count = references.size();
    const std::vector<uint32_t> order = SortKeyOrdinals(layout, keys.data(), keySize, count);
    std::vector<uint8_t> sortedKeys(count * keySize);
    std::vector<int32_t> sortedReferences(count);
    for (size_t i = 0; i < count; ++i) {
        CopyShortRun(sortedKeys.data() + i * keySize, keys.data() + size_t{order[i]} * keySize,
                     keySize);
        sortedReferences[i] = references[order[i]];
    }
    keys.swap(sortedKeys);
    references.swap(sortedReferences);
}

}  // namespace quarne
