// TCursorCallbacks: what a server's callbacks reach while it works on a cursor's request:
// the cursor's password callback, its first callback filter and its event handlers
// (remote_callbacks.h has the sub-codes). A handler that is empty is not called; a
// password asked for without a callback is not supplied, and a callback filter asked for
// by a cursor without one lets nothing through.
//
// Made for one exchange by the cursor's remote side; used by its thread only.
#pragma once

#include "engine/session/remote_callbacks.h"

namespace quarne {

class TDataCursor;
class TFilter;

class TCursorCallbacks final : public TRemoteCallbackHandler {
public:
    explicit TCursorCallbacks(TDataCursor& cursor) : Cursor(cursor) {}

    bool AskPassword() override;
    uint32_t CallbackFilterRecordSize() override;
    bool FilterRecord(const uint8_t* record, uint32_t value) override;
    void StepProgress(uint16_t code, const std::string& step, uint16_t percent) override;
    void Log(uint16_t code, const std::string& text) override;
    void Progress(uint16_t code, uint16_t percent) override;
    void DataLost(uint8_t cause, const std::string& context, bool& goOn,
                  bool& stopAsking) override;

private:
    TFilter* FirstCallbackFilter() const;
    TDataCursor& Cursor;
};

}  // namespace quarne
