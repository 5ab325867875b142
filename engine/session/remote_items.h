// TRemoteItems: the items of one server reply, read in order, wherever the reply is kept:
// TReplyItems reads the channel's current reply, TRemoteReadAhead (remote_read_ahead.h) the
// copy of one a cursor keeps for later reads. Both are also the TReplyItemReader through
// which a remote table takes its information and counters.
//
// Contract: every item is checked before it is used. An item that is missing, longer than
// the bytes left, longer than the place it is copied to or, where an exact width is
// wanted, of another length raises 15002 after closing the connection (Broken): the reply
// is out of step with what the client expects, and so is the connection.
//
// Used by the thread of the cursor or directory that sent the request.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/wire_channel.h"

namespace quarne {

class TRemoteItems : public TReplyItemReader {
public:
    explicit TRemoteItems(TWireChannel& channel) : Channel(channel) {}

    // Closes the connection and raises 15002.
    [[noreturn]] void Broken() { Channel.OutOfStep(QUARNE_UNCOMPRESS); }

    // The next item, which must be there.
    void Next(const uint8_t*& data, uint32_t& length) {
        if (!NextItem(data, length)) Broken();
    }
    // The next item copied into to, which has room for capacity bytes; its length.
    uint32_t Read(void* to, uint32_t capacity) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        Next(data, length);
        if (length > capacity) Broken();
        if (length > 0) std::memcpy(to, data, length);
        return length;
    }
    // The next item, exactly length bytes.
    void ReadExact(void* to, uint32_t length) {
        if (Read(to, length) != length) Broken();
    }
    template <class T>
    T Value() {
        T value{};
        ReadExact(&value, sizeof value);
        return value;
    }
    std::string Text() {
        char text[MaxTextItem];
        return std::string(text, Read(text, MaxTextItem));
    }
    void Skip() {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        Next(data, length);
    }
    // Runs read, a reading of items by another layer (the table's information and
    // counters): an item that layer refuses as damaged is out of step here.
    template <class F>
    void Guarded(F&& read) {
        try {
            read();
        } catch (const EEngineError& error) {
            if (error.ErrorCode == QUARNE_HEADERCORRUPT) Broken();
            throw;
        }
    }

protected:
    TWireChannel& Channel;
};

// The channel's current reply.
class TReplyItems final : public TRemoteItems {
public:
    using TRemoteItems::TRemoteItems;
    bool NextItem(const uint8_t*& data, uint32_t& length) override {
        return Channel.NextReplyItem(data, length);
    }
};

}  // namespace quarne
