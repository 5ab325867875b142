// The engine's thin operating-system layer, general part: critical sections, the last
// operating-system and socket error numbers, their mapping onto engine error codes, locale
// identifiers, the byte comparison that every key comparison ends in, and block-granular
// buffer growth. The file calls live in os_files.h, string comparison and case mapping
// under a language in os_locale.h.
#pragma once

#include <cstdint>
#include <mutex>

namespace quarne {

// A re-entrant lock; every lock of the engine is one of these.
class TCriticalSection {
public:
    void Enter() { Mutex.lock(); }
    void Leave() { Mutex.unlock(); }
    // For std::lock_guard and friends.
    void lock() { Mutex.lock(); }
    void unlock() { Mutex.unlock(); }
    bool try_lock() { return Mutex.try_lock(); }

private:
    std::recursive_mutex Mutex;
};

using TCriticalSectionGuard = std::lock_guard<TCriticalSection>;

// The operating system's last error number (an errno value) as captured by the engine's
// wrappers at the failing call, per thread. Wrappers call SetLastOSError(errno) right after
// the call that failed, before anything else can overwrite errno. The central raise takes
// the number into the error it reports and resets it to 0 (engine_errors.h).
int32_t LastOSError();
void SetLastOSError(int32_t error);
// Captures the current errno; returns it for convenience.
int32_t CaptureOSError();

// The socket layer's last error number, captured the same way by the client socket.
int32_t LastSocketError();
void SetLastSocketError(int32_t error);

// Maps an operating-system error number onto the engine codes 11010-11047.
uint16_t MapOSErrorCode(int32_t error);
// Maps LastOSError().
uint16_t MapOSError();

// Windows language identifier: primary language in the low bits, sub-language from bit 10.
uint16_t MakeLanguageId(uint16_t primary, uint16_t sub);
// Locale identifier: the sort identifier shifted left by 16 or-ed with the language.
uint32_t MakeLocaleId(uint16_t language, uint16_t sort);

// Compares count bytes as unsigned values: -1, 0 or 1, negated when descending.
// A null first operand gives 1.
int CompareBytes(const void* a, const void* b, uint16_t count, bool descending);

// Grows buffer to newSize rounded up to whole blocks, zero-filling the new bytes; never
// shrinks. A newSize below 1 frees the buffer and sets capacity to 0.
// Buffers are plain malloc blocks, freed with std::free (or ResizeBlockBuffer(0, ...)).
void ResizeBlockBuffer(int64_t newSize, int64_t blockSize, uint8_t*& buffer, int64_t& capacity);

}  // namespace quarne
