// Case mapping of the platform's single-byte text without a language: the Windows-1252 upper
// case, one byte to one byte, by which the platform's names and lists compare when they
// ignore case.
#pragma once

namespace platform {

// The upper-case byte of c: a-z, the accented lower-case letters from 0xE0 (but 0xF7, the
// division sign), s and z with caron and the oe ligature (0x9A, 0x9E, 0x9C), and y with
// diaeresis (0xFF).
inline unsigned char Upper1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c == 0x9A || c == 0x9C || c == 0x9E) return static_cast<unsigned char>(c - 16);
    if (c == 0xFF) return 0x9F;
    if (c >= 0xE0 && c != 0xF7) return static_cast<unsigned char>(c - 32);
    return c;
}

}  // namespace platform
