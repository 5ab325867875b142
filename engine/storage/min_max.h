// Minimum and maximum by type, with the engine's rule for ties.
#pragma once

#include <cstdint>

namespace quarne {

// Maxima: the first operand wins ties. Minima: the first operand wins unless it is strictly
// greater.
inline int32_t IntMax(int32_t a, int32_t b) {
    return a >= b ? a : b;
}
inline int32_t IntMin(int32_t a, int32_t b) {
    return a > b ? b : a;
}
inline int64_t Int64Max(int64_t a, int64_t b) {
    return a >= b ? a : b;
}
inline int64_t Int64Min(int64_t a, int64_t b) {
    return a > b ? b : a;
}
inline uint16_t WordMax(uint16_t a, uint16_t b) {
    return a >= b ? a : b;
}
inline uint16_t WordMin(uint16_t a, uint16_t b) {
    return a > b ? b : a;
}
inline int16_t SmallIntMax(int16_t a, int16_t b) {
    return a >= b ? a : b;
}
inline int16_t SmallIntMin(int16_t a, int16_t b) {
    return a > b ? b : a;
}
inline uint8_t ByteMax(uint8_t a, uint8_t b) {
    return a >= b ? a : b;
}
inline double FloatMax(double a, double b) {
    return a >= b ? a : b;
}
inline double FloatMin(double a, double b) {
    return a > b ? b : a;
}
// Currency values: 64-bit integers holding the amount times 10,000.
inline int64_t CurrencyMax(int64_t a, int64_t b) {
    return a >= b ? a : b;
}
inline int64_t CurrencyMin(int64_t a, int64_t b) {
    return a > b ? b : a;
}

}  // namespace quarne
