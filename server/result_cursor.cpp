/*
 * Writes a cursor's description and position into the reply under construction, and computes how
 * many records fit in one frame beside them. The items go out without names, so the order of the
 * writes is part of the format the client reads. WriteOpen builds on WriteState, and both size
 * limits rest on StateBytes, which has to cover whatever WriteState writes. Beginning and sending
 * the reply is left to the caller.
 */
#include "server/result_cursor.h"

#include <array>
#include <cstring>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/session/data_cursor.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_descriptor.h"
#include "engine/wire/request_codes.h"

namespace quarne::server {

namespace {

// The reply being built, as the table's writers fill it.
class TChannelItems final : public TReplyItemWriter {
public:
    explicit TChannelItems(TServerChannel& channel) : Channel(channel) {}
    void WriteItem(const void* data, uint32_t length) override { Channel.WriteItem(data, length); }

private:
    TServerChannel& Channel;
};

// An item's length prefix.
constexpr uint32_t ItemOverhead = 4;
// One state's bytes at most: three numbers, the four counters, the key, BOF and EOF.
constexpr uint32_t StateBytes =
    3 * (ItemOverhead + 4) + 3 * (ItemOverhead + 4) + (ItemOverhead + 8) + ItemOverhead +
    MaxIndexKeySize + 2 * (ItemOverhead + 1);
// Room left in a frame for its header and the items around the records.
constexpr uint32_t FrameReserve = 4096;

}  // namespace

// Each entry is counted as a 2-byte item, a full state and the record: 6 + (74 + MaxIndexKeySize)
// + 4 + recordSize bytes. The 64-bit sum cannot wrap for a huge recordSize, and the division
// rounds down, so a record too large for the frame gives 0.
int32_t TResultCursor::MaxReadAhead(uint32_t recordSize) {
    const uint64_t entry = (ItemOverhead + 2) + StateBytes + ItemOverhead + uint64_t{recordSize};
    return static_cast<int32_t>((MaxFrameSize - FrameReserve) / entry);
}

// StateBytes comes off once for the whole block, not once per record as in MaxReadAhead.
uint32_t TResultCursor::MaxBlockBytes() { return MaxFrameSize - FrameReserve - StateBytes; }

void TResultCursor::WriteParams(TServerChannel& channel, uint32_t handle, const TDataCursor& cursor) {
    channel.WriteValue<uint32_t>(handle);
    channel.WriteText(cursor.GetTableName());
    channel.WriteValue<uint8_t>(cursor.IsExclusive() ? 1 : 0);
    channel.WriteValue<uint8_t>(cursor.IsInMemory() ? 1 : 0);
    const TDataTable* table = cursor.GetTable();
    // A cursor without a table is written as not temporary; WriteState has no such test and needs
    // a table.
    channel.WriteValue<uint8_t>(table != nullptr && table->IsTemporary() ? 1 : 0);
    channel.WriteValue<uint8_t>(cursor.IsResultCursor() ? 1 : 0);
    channel.WriteValue<uint8_t>(cursor.IsSqlSource() ? 1 : 0);
}

void TResultCursor::WriteState(TServerChannel& channel, TDataCursor& cursor) {
    channel.WriteValue<int32_t>(cursor.GetRecNo());
    channel.WriteValue<int32_t>(cursor.GetPhysicalRecNo());
    channel.WriteValue<int32_t>(cursor.GetRecordCount());
    TChannelItems items(channel);
    cursor.GetTable()->WriteRemoteCounters(items);
    std::array<uint8_t, MaxIndexKeySize> key{};
    // Capping the size keeps the key item within the room StateBytes allows for it.
    const uint16_t size = std::min<uint16_t>(cursor.GetBookmarkSize(), MaxIndexKeySize);
    cursor.GetBookmark(key.data());
    channel.WriteItem(key.data(), size);
    channel.WriteValue<uint8_t>(cursor.IsBof() ? 1 : 0);
    channel.WriteValue<uint8_t>(cursor.IsEof() ? 1 : 0);
}

void TResultCursor::WriteOpen(TServerChannel& channel, TDataCursor& cursor, bool withInformation) {
    TChannelItems items(channel);
    if (withInformation) cursor.GetTable()->WriteRemoteOpenState(items);
    WriteState(channel, cursor);
    channel.WriteValue<uint8_t>(cursor.GetIndexSlotNumber());
}

void TResultCursor::WriteDescriptors(TServerChannel& channel, const TDataCursor& cursor) {
    const uint16_t count = cursor.GetCursorFieldCount();
    channel.WriteValue<uint16_t>(count);
    std::array<uint8_t, FieldDescriptorSize> bytes{};
    std::vector<uint8_t> expression;
    for (int position = 1; position <= count; ++position) {
        const TFieldDescriptor* field = cursor.FieldDescriptorAt(position);
        // The buffer is reused, so it is cleared for each field; a missing descriptor goes out as
        // zeros and keeps the later ones at their positions.
        bytes.fill(0);
        if (field != nullptr) field->Store(bytes.data());
        channel.WriteItem(bytes.data(), FieldDescriptorSize);
        if (field == nullptr || field->Computed == 0) continue;
        expression.clear();
        WriteTokenTreeWithLists(cursor.ComputedExpression(position), expression);
        channel.WriteValue<uint32_t>(static_cast<uint32_t>(expression.size()));
        channel.WriteItem(expression.data(), static_cast<uint32_t>(expression.size()));
    }
}

}  // namespace quarne::server
