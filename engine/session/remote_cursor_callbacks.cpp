/*
 * Carries what the server asks or reports during a request to the handlers of one cursor. Filter
 * questions go to the first callback filter in the cursor's list, while progress, log and data
 * loss reports are matched by code to an event. The handler receives the cursor and the event's
 * own data, and runs inside the exchange that is waiting for it.
 */
#include "engine/session/remote_cursor_callbacks.h"

#include "engine/expr/filter.h"
#include "engine/session/data_cursor.h"

namespace quarne {

bool TCursorCallbacks::AskPassword() { return Cursor.RequestPassword(); }

TFilter* TCursorCallbacks::FirstCallbackFilter() const {
    for (const auto& filter : Cursor.Filters)
        if (filter->IsCallback()) return filter.get();
    return nullptr;
}

// 0 tells the caller that the cursor has no callback filter.
uint32_t TCursorCallbacks::CallbackFilterRecordSize() {
    return FirstCallbackFilter() != nullptr ? Cursor.GetCursorRecordSize() : 0;
}

bool TCursorCallbacks::FilterRecord(const uint8_t* record, uint32_t value) {
    TFilter* filter = FirstCallbackFilter();
    if (filter == nullptr || filter->GetCallback() == nullptr) return false;
    return filter->GetCallback()(filter->GetDataSet(), Cursor, record,
                                 static_cast<int32_t>(value));
}

void TCursorCallbacks::StepProgress(uint16_t code, const std::string& step, uint16_t percent) {
    // Only rcStepProgressA selects the first event; any other code falls to the second. Log
    // chooses in the same way.
    const auto& event = code == rcStepProgressA ? Cursor.OnSteppedProgress : Cursor.OnSteppedProgress2;
    if (event) event.Code(Cursor, event.Data, step, percent);
}

void TCursorCallbacks::Log(uint16_t code, const std::string& text) {
    const auto& event = code == rcLogA ? Cursor.OnLogMessage : Cursor.OnLogMessage2;
    if (event) event.Code(Cursor, event.Data, text);
}

void TCursorCallbacks::Progress(uint16_t code, uint16_t percent) {
    const TCursorEvent<TCursorProgressEvent>* event = nullptr;
    switch (code) {
    case rcIndexProgress: event = &Cursor.OnIndexProgress; break;
    case rcProgressC: event = &Cursor.OnProgress5; break;
    case rcProgressD: event = &Cursor.OnProgress6; break;
    case rcRestructureProgress: event = &Cursor.OnRestructureProgress; break;
    case rcProgressE: event = &Cursor.OnProgress15; break;
    case rcProgressF: event = &Cursor.OnProgress16; break;
    // An unknown code is dropped without an error.
    default: return;
    }
    if (*event) event->Code(Cursor, event->Data, percent);
}

void TCursorCallbacks::DataLost(uint8_t cause, const std::string& context, bool& goOn,
                                bool& stopAsking) {
    const auto& event = Cursor.OnDataLost;
    if (!event) return;
    // The handler changes the answers through bytes, and any nonzero byte counts as true on the
    // way back. Without a handler, both keep the values the caller passed in.
    uint8_t go = goOn ? 1 : 0;
    uint8_t stop = stopAsking ? 1 : 0;
    event.Code(Cursor, event.Data, cause, context, go, stop);
    goOn = go != 0;
    stopAsking = stop != 0;
}

}  // namespace quarne
