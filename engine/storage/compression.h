// Whole-buffer compression: one zlib stream at level 9 per block. The file copy compresses
// each 64 KB chunk this way (docs/formats.md), and the remote client its message bodies.
// Results are std::vector buffers, so nothing needs freeing by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarne {

// Compresses length bytes as one zlib stream; raises 15001 on failure.
std::vector<uint8_t> CompressBlock(const void* source, size_t length);

// Decompresses one whole zlib stream; raises 15002 when the data is not one complete,
// intact stream. Without consumed the stream must fill the whole source; with it, bytes
// after the stream are allowed and consumed receives the length of the stream, so
// streams written one after another can be taken apart.
std::vector<uint8_t> DecompressBlock(const void* source, size_t length, size_t* consumed = nullptr);

}  // namespace quarne
