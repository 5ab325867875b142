/*
 * Turns one evaluation of a filter into a question to the client and a wait for its answer, in the
 * middle of the request being served. A TServing names the channel through the thread's Current
 * pointer, and AskClient finds it there, because its own parameters carry no channel. Once one
 * question fails, Broken makes each later one under the same TServing raise at once.
 */
#include "server/filter_callback.h"

#include "engine/session/data_cursor.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "server/server_session.h"

namespace quarne::server {

namespace {

thread_local TFilterCallback::TServing* Current = nullptr;

// The client's answer: false when it did not come as it should.
bool ReadAnswer(TServerChannel& channel, bool& passes) {
    if (channel.ReadRequest(CallbackFrameMaxBytes, TProgressCallback::CallbackAnswerTimeMs) !=
            TServerChannel::TRead::Frame ||
        channel.RequestCode() != REQUEST_CALLBACKRESPONSE)
        return false;
    try {
        passes = channel.ReadValue<uint8_t>() != 0;
        // Items left over after the byte make the answer count as none.
        return channel.AtEnd();
    } catch (const EMalformedRequest&) {
        return false;
    }
}

[[noreturn]] void RaiseUnanswered(const TDataCursor& cursor) {
    RaiseErrorWithContext(QUARNE_REMOTECALLBACKERR, {}, {}, cursor.GetDatabaseName(),
                          cursor.GetTableName(), {}, {}, "the callback filter was not answered");
}

}  // namespace

// Outer takes the old Current before the body replaces it, so nested servings restore one another;
// they must end in the reverse order of their start.
TFilterCallback::TServing::TServing(TServerChannel& channel) : Channel(channel), Outer(Current) {
    Current = this;
}

TFilterCallback::TServing::~TServing() { Current = Outer; }

bool TFilterCallback::AskClient(void*, TFilterRecordSource& source, const uint8_t* record,
                                int32_t recordNo) {
    // The record source of a filter is its cursor.
    auto& cursor = static_cast<TDataCursor&>(source);
    TServing* serving = Current;
    if (serving == nullptr || serving->Broken) RaiseUnanswered(cursor);
    TServerChannel& channel = serving->Channel;
    TServerChannel::TExchange request = channel.SetExchangeAside();
    channel.BeginReply(QUARNE_REMOTECALLBACK);
    channel.WriteValue<uint16_t>(CallbackFilterCode);
    channel.WriteItem(record, cursor.GetCursorRecordSize());
    channel.WriteValue<uint32_t>(static_cast<uint32_t>(recordNo));
    bool passes = false;
    const bool answered = channel.SendReply() && ReadAnswer(channel, passes);
    // The request goes back before either outcome, so the error raised below does not leave it set
    // aside.
    channel.PutExchangeBack(std::move(request));
    if (!answered) {
        serving->Broken = true;
        RaiseUnanswered(cursor);
    }
    return passes;
}

}  // namespace quarne::server
