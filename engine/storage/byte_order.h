// Byte-order helpers for the engine's stored and wire layouts. Every on-disk and on-wire
// field is read and written through these, at an explicit offset, never by copying a struct:
// little-endian for stored values and headers, big-endian for the order-preserving key forms.
// The pointers need no alignment.
#pragma once

#include <bit>
#include <cstdint>

namespace quarne {

// Little-endian.

inline uint16_t LoadU16LE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // Both bytes are promoted to int before the shift, so the high byte is not lost: 34 12 gives
    // 0x1234.
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t LoadU32LE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t LoadU64LE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // The half at the lower address is the low one. The upper half must be 64 bits wide before the
    // shift, since shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(LoadU32LE(b)) | (static_cast<uint64_t>(LoadU32LE(b + 4)) << 32);
}

inline int16_t LoadI16LE(const void* p) {
    // The cast keeps the bit pattern, so FF FF gives -1.
    return static_cast<int16_t>(LoadU16LE(p));
}
inline int32_t LoadI32LE(const void* p) {
    return static_cast<int32_t>(LoadU32LE(p));
}
inline int64_t LoadI64LE(const void* p) {
    return static_cast<int64_t>(LoadU64LE(p));
}
inline double LoadDoubleLE(const void* p) {
    // Takes the 64 bits as the double's representation, not as a number to convert, so negative
    // zero and NaN bits come through as stored.
    return std::bit_cast<double>(LoadU64LE(p));
}

inline void StoreU16LE(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    // The cast keeps only the low 8 bits: 0x1234 is stored as 34 12.
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreU32LE(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreU64LE(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    StoreU32LE(b, static_cast<uint32_t>(v));
    StoreU32LE(b + 4, static_cast<uint32_t>(v >> 32));
}

inline void StoreI16LE(void* p, int16_t v) {
    // Conversion to unsigned is modulo 65536, so -2 becomes 0xFFFE and LoadI16LE gets -2 back.
    StoreU16LE(p, static_cast<uint16_t>(v));
}
inline void StoreI32LE(void* p, int32_t v) {
    StoreU32LE(p, static_cast<uint32_t>(v));
}
inline void StoreI64LE(void* p, int64_t v) {
    StoreU64LE(p, static_cast<uint64_t>(v));
}
inline void StoreDoubleLE(void* p, double v) {
    StoreU64LE(p, std::bit_cast<uint64_t>(v));
}

// Big-endian.

inline uint16_t LoadU16BE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t LoadU32BE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

inline uint64_t LoadU64BE(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // The mirror of LoadU64LE: here the first four bytes are the high half.
    return (static_cast<uint64_t>(LoadU32BE(b)) << 32) | static_cast<uint64_t>(LoadU32BE(b + 4));
}

inline int16_t LoadI16BE(const void* p) {
    return static_cast<int16_t>(LoadU16BE(p));
}
inline int32_t LoadI32BE(const void* p) {
    return static_cast<int32_t>(LoadU32BE(p));
}
inline int64_t LoadI64BE(const void* p) {
    return static_cast<int64_t>(LoadU64BE(p));
}
inline double LoadDoubleBE(const void* p) {
    return std::bit_cast<double>(LoadU64BE(p));
}

inline void StoreU16BE(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    // The most significant byte goes first, so comparing stored unsigned values byte by byte gives
    // their numeric order: 0x00FF (00 FF) sorts before 0x0100 (01 00), which little-endian would
    // reverse.
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

inline void StoreU32BE(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

inline void StoreU64BE(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    StoreU32BE(b, static_cast<uint32_t>(v >> 32));
    StoreU32BE(b + 4, static_cast<uint32_t>(v));
}

inline void StoreI16BE(void* p, int16_t v) {
    // The sign bit is stored unchanged: -1 becomes FF FF and compares above 1 (00 01) as bytes.
    // Byte order matches numeric order only between values of the same sign.
    StoreU16BE(p, static_cast<uint16_t>(v));
}
inline void StoreI32BE(void* p, int32_t v) {
    StoreU32BE(p, static_cast<uint32_t>(v));
}
inline void StoreI64BE(void* p, int64_t v) {
    StoreU64BE(p, static_cast<uint64_t>(v));
}
inline void StoreDoubleBE(void* p, double v) {
    // Raw bits again, sign bit included, so as bytes negative doubles compare above positive ones.
    StoreU64BE(p, std::bit_cast<uint64_t>(v));
}

}  // namespace quarne
