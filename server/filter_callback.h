// The server's side of a client's callback filter: the filter lives on the server's cursor
// like any other, and each record it tests is asked of the client, whose own record
// callback decides (callback sub-code 1). A record is tested whenever the filter is
// evaluated: on its activation, when an earlier filter changes, when another program's
// change rebuilds the view, when the cursor posts a record; so during any request of the
// cursor's session.
//
// Contract:
// - TServing makes a channel, the one the request being served came in on, the one the
//   callbacks of this thread go to while it lives (the session's Serve holds one for each
//   request).
// - AskClient is the filter's record callback: it sets the request and the reply in progress
//   aside, sends a callback frame (sub-code 1, the record image of the cursor's record size,
//   the record number as a 4-byte value) and waits at most
//   TProgressCallback::CallbackAnswerTimeMs for the REQUEST_CALLBACKRESPONSE (one 1-byte
//   item: the record passes), then puts the request and the reply back. Any other frame,
//   none in time, or a record tested with no request being served raises 11285
//   (QUARNE_REMOTECALLBACKERR): the request ends with that error, the client is asked
//   nothing more in it, and the server reads the next request as usual.
// - Runs on the connection's thread, inside the engine gate.
#pragma once

#include <cstdint>

#include "engine/expr/filter_record_source.h"
#include "engine/wire/server_channel.h"

namespace quarne::server {

class TFilterCallback {
public:
    static constexpr uint16_t CallbackFilterCode = 1;

    class TServing {
    public:
        explicit TServing(TServerChannel& channel);
        ~TServing();
        TServing(const TServing&) = delete;
        TServing& operator=(const TServing&) = delete;

    private:
        friend class TFilterCallback;
        TServerChannel& Channel;
        TServing* Outer;
        // A callback of this request went unanswered.
        bool Broken = false;
    };

    static bool AskClient(void* dataset, TFilterRecordSource& cursor, const uint8_t* record,
                          int32_t recordNo);
};

}  // namespace quarne::server
