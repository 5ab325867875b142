// What the server's callbacks reach while it works on a request: the handlers of the cursor
// the request serves (a password, a callback filter, progress, log and data-lost events).
// A session-level request has none; its callbacks get the answers of a cursor without
// handlers (no password, no filter, data lost answered with the flags as they came).
//
// A handler that raises ends the exchange: the client closes the connection (the server is
// still at work on the request and out of step with it) and the exception propagates; the
// request is not sent again.
#pragma once

#include <cstdint>
#include <string>

namespace quarne {

// What the callbacks of a statement request reach (sub-codes 11 to 14). The client answers
// 11 and 12 with one byte each; 13 and 14 get no answer.
class TStatementCallbackHandler {
public:
    virtual ~TStatementCallbackHandler() = default;
    // True when a password was supplied.
    virtual bool AskStatementPassword() = 0;
    // abort comes as the server sent it and goes back as the handler leaves it.
    virtual void StatementProgress(uint16_t percent, uint8_t& abort) = 0;
    // Reads the statement information items of the callback frame being handled.
    virtual void StatementInfo() = 0;
    virtual void StatementNotify(uint16_t value) = 0;
};

// The sub-codes of a callback frame's first item.
enum TRemoteCallbackCode : uint16_t {
    rcPassword = 0,
    rcCallbackFilter = 1,
    rcStepProgressA = 2,
    rcLogA = 3,
    rcIndexProgress = 4,
    rcProgressC = 5,
    rcProgressD = 6,
    rcRestructureProgress = 7,
    rcDataLost = 8,
    rcStepProgressB = 9,
    rcLogB = 10,
    // The statement requests' own (remote_statement.h); a cursor's request passes them over.
    rcStatementPassword = 11,
    rcStatementProgress = 12,
    rcStatementInfo = 13,
    rcStatementNotify = 14,
    rcProgressE = 15,
    rcProgressF = 16,
};

class TRemoteCallbackHandler {
public:
    virtual ~TRemoteCallbackHandler() = default;
    // True when a password was supplied.
    virtual bool AskPassword() = 0;
    // The record size of the cursor's first callback filter; 0 without one.
    virtual uint32_t CallbackFilterRecordSize() = 0;
    virtual bool FilterRecord(const uint8_t* record, uint32_t value) = 0;
    // Sub-codes 2 and 9.
    virtual void StepProgress(uint16_t code, const std::string& step, uint16_t percent) = 0;
    // Sub-codes 3 and 10.
    virtual void Log(uint16_t code, const std::string& text) = 0;
    // Sub-codes 4 to 7, 15 and 16.
    virtual void Progress(uint16_t code, uint16_t percent) = 0;
    virtual void DataLost(uint8_t cause, const std::string& context, bool& goOn,
                          bool& stopAsking) = 0;
    // The statement callbacks' handler of a statement request; nullptr for every other.
    virtual TStatementCallbackHandler* StatementCallbacks() { return nullptr; }
};

}  // namespace quarne
