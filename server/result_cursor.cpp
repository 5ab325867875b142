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

void EndOfRequest(TServerChannel& channel) {
    if (!channel.AtEnd()) throw EMalformedRequest("items after the request's last");
}

std::vector<uint8_t> ReadRecordItem(TServerChannel& channel, uint32_t recordSize) {
    if (channel.NextItemLength() != recordSize)
        throw EMalformedRequest("a record of another size than the cursor's");
    std::vector<uint8_t> record(recordSize);
    channel.ReadExact(record.data(), recordSize);
    return record;
}

}  // namespace

bool TResultCursor::Serves(uint16_t code) {
    switch (code) {
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
    case REQUEST_READRECORDBLOCK:
    case REQUEST_GETCURRECORD:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_REFRESH:
    case REQUEST_FLUSHBUFFERS:
        return true;
    default:
        return false;
    }
}

int32_t TResultCursor::MaxReadAhead(uint32_t recordSize) {
    const uint64_t entry = (ItemOverhead + 2) + StateBytes + ItemOverhead + uint64_t{recordSize};
    return static_cast<int32_t>((MaxFrameSize - FrameReserve) / entry);
}

void TResultCursor::WriteParams(TServerChannel& channel, uint32_t handle, const TDataCursor& cursor) {
    channel.WriteValue<uint32_t>(handle);
    channel.WriteText(cursor.GetTableName());
    channel.WriteValue<uint8_t>(cursor.IsExclusive() ? 1 : 0);
    channel.WriteValue<uint8_t>(cursor.IsInMemory() ? 1 : 0);
    const TDataTable* table = cursor.GetTable();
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
    const uint16_t size = std::min<uint16_t>(cursor.GetBookmarkSize(), MaxIndexKeySize);
    cursor.GetBookmark(key.data());
    channel.WriteItem(key.data(), size);
    channel.WriteValue<uint8_t>(cursor.IsBof() ? 1 : 0);
    channel.WriteValue<uint8_t>(cursor.IsEof() ? 1 : 0);
}

void TResultCursor::WriteOpen(TServerChannel& channel, TDataCursor& cursor) {
    TChannelItems items(channel);
    cursor.GetTable()->WriteRemoteOpenState(items);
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

void TResultCursor::TakePosition(TServerChannel& channel, TDataCursor& cursor) {
    const uint16_t size = cursor.GetBookmarkSize();
    if (channel.NextItemLength() != size)
        throw EMalformedRequest("a position key of another size than the cursor's");
    std::array<uint8_t, MaxIndexKeySize> key{};
    channel.ReadExact(key.data(), size);
    const bool bof = channel.ReadValue<uint8_t>() != 0;
    const bool eof = channel.ReadValue<uint8_t>() != 0;
    // The server's cursor may stand elsewhere: it read ahead of the client, or the client
    // moved through what it had read ahead.
    std::array<uint8_t, MaxIndexKeySize> own{};
    cursor.GetBookmark(own.data());
    if (bof == cursor.IsBof() && eof == cursor.IsEof() && std::memcmp(own.data(), key.data(), size) == 0)
        return;
    if (bof)
        cursor.SetToBegin();
    else if (eof)
        cursor.SetToEnd();
    else
        cursor.SetToBookmark(key.data(), true, false);
}

void TResultCursor::ReadAhead(uint16_t code, TServerChannel& channel, TDataCursor& cursor) {
    const auto wanted = channel.ReadValue<int32_t>();
    EndOfRequest(channel);
    if (wanted < 0) throw EMalformedRequest("a negative read-ahead count");
    const uint32_t recordSize = cursor.GetCursorRecordSize();
    const int32_t count = std::min(std::max(wanted, 1), MaxReadAhead(recordSize));
    std::vector<uint8_t> record(recordSize);
    for (int32_t i = 0; i < count; ++i) {
        const int16_t result = code == REQUEST_GETNEXTRECORD ? cursor.GetNextRecord(record.data())
                                                             : cursor.GetPriorRecord(record.data());
        channel.WriteValue<uint16_t>(static_cast<uint16_t>(result));
        WriteState(channel, cursor);
        channel.WriteItem(record.data(), result == 0 ? recordSize : 0);
        if (result != 0) break;
    }
}

void TResultCursor::ReadBlock(TServerChannel& channel, TDataCursor& cursor) {
    int32_t count = channel.ReadValue<int32_t>();
    EndOfRequest(channel);
    const uint32_t recordSize = cursor.GetCursorRecordSize();
    if (count < 0 || uint64_t(static_cast<uint32_t>(count)) * recordSize > MaxFrameSize - FrameReserve - StateBytes)
        throw EMalformedRequest("a block count beyond what a frame holds");
    std::vector<uint8_t> records(size_t(static_cast<uint32_t>(count)) * recordSize);
    const int16_t result = cursor.ReadRecordBlock(count, records.data());
    channel.WriteValue<int16_t>(result);
    WriteState(channel, cursor);
    channel.WriteValue<int32_t>(count);
    channel.WriteItem(records.data(), static_cast<uint32_t>(count) * recordSize);
}

void TResultCursor::CurrentRecord(TServerChannel& channel, TDataCursor& cursor) {
    const uint32_t recordSize = cursor.GetCursorRecordSize();
    std::vector<uint8_t> record = ReadRecordItem(channel, recordSize);
    const bool lock = channel.ReadValue<uint8_t>() != 0;
    EndOfRequest(channel);
    const int16_t result = cursor.GetCurrentRecord(record.data(), lock);
    channel.WriteValue<int16_t>(result);
    WriteState(channel, cursor);
    channel.WriteItem(record.data(), result == 0 ? recordSize : 0);
}

void TResultCursor::Serve(uint16_t code, TServerChannel& channel, TDataCursor& cursor) {
    if (code == REQUEST_FLUSHBUFFERS) {
        bool flags[5];
        for (bool& flag : flags) flag = channel.ReadValue<uint8_t>() != 0;
        EndOfRequest(channel);
        cursor.FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
        return;
    }
    if (code == REQUEST_SETTOBOOKMARK) {
        const uint16_t size = cursor.GetBookmarkSize();
        if (channel.NextItemLength() != size)
            throw EMalformedRequest("a bookmark of another size than the cursor's");
        std::array<uint8_t, MaxIndexKeySize> bookmark{};
        channel.ReadExact(bookmark.data(), size);
        const bool nearest = channel.ReadValue<uint8_t>() != 0;
        channel.ReadValue<uint8_t>();  // the client's change check is its own
        EndOfRequest(channel);
        const bool found = cursor.SetToBookmark(bookmark.data(), nearest, false);
        channel.WriteValue<uint8_t>(found ? 1 : 0);
        WriteState(channel, cursor);
        return;
    }
    TakePosition(channel, cursor);
    switch (code) {
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
        return ReadAhead(code, channel, cursor);
    case REQUEST_READRECORDBLOCK:
        return ReadBlock(channel, cursor);
    case REQUEST_GETCURRECORD:
        return CurrentRecord(channel, cursor);
    case REQUEST_SETTORECNO: {
        const auto number = channel.ReadValue<int32_t>();
        EndOfRequest(channel);
        cursor.SetToRecNo(number);
        break;
    }
    case REQUEST_SETTOBEGIN:
        EndOfRequest(channel);
        cursor.SetToBegin();
        break;
    case REQUEST_SETTOEND:
        EndOfRequest(channel);
        cursor.SetToEnd();
        break;
    case REQUEST_REFRESH:
        EndOfRequest(channel);
        cursor.Refresh();
        break;
    default:
        throw EMalformedRequest("a request that is not served");
    }
    WriteState(channel, cursor);
}

}  // namespace quarne::server
