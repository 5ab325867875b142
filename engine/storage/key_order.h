// The order of a list of keys of one index, as an index build inserts them: the ordinals
// 0 .. count-1 of keys stored one after another, sorted by the layout's key comparison, equal
// keys in ordinal order (a stable sort).
//
// Keys that compare as bytes (no language) are sorted on their first eight bytes as a
// number, by a radix sort that keeps ordinal order, and the runs that share those eight bytes
// are then sorted on the rest of the key; keys that compare through a collation go through
// the layout's comparison. Either way the order is the comparison's, so the result does not
// depend on the path taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/key_layout.h"

namespace quarne {

// REQUIRES: keys holds count keys of keySize bytes each (keySize at most the layout's key
// size, the bytes CompareKeys looks at); count below 2^32.
std::vector<uint32_t> SortKeyOrdinals(const TKeyLayout& layout, const uint8_t* keys,
                                      size_t keySize, size_t count);

// The keys (references.size() keys of keySize bytes) and the reference of each put in that
// order, gathered in one pass: the caller then reads both in sequence, where reading them
// through the ordinals would wait on a cache miss per key.
void SortKeysWithReferences(const TKeyLayout& layout, std::vector<uint8_t>& keys, size_t keySize,
                            std::vector<int32_t>& references);

}  // namespace quarne
