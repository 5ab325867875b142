#include "platform/classes/thread.h"

namespace platform {

namespace {

std::atomic<TQueueCallHook> queueCall{nullptr};

}  // namespace

TQueueCallHook SetQueueCallHook(TQueueCallHook hook) {
    return queueCall.exchange(hook);
}

TThread::~TThread() {
    TerminateAndWait();
}

void TThread::TerminateAndWait() {
    if (!FStarted || !FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id()) {
        // A FreeOnTerminate thread deleting itself: nothing left to wait for.
        FThread.detach();
        return;
    }
    Terminate();
    FThread.join();
}

void TThread::Start() {
    if (FStarted) return;
    FStarted = true;
    FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        FatalException = std::current_exception();
    }
    FFinished = true;
    TQueueCallHook hook = queueCall.load();
    if (hook != nullptr && FreeOnTerminate)
        hook([this] { DoTerminate(); });
    else
        DoTerminate();
}

void TThread::DoTerminate() {
    if (OnTerminate) {
        try {
            OnTerminate(*this);
        } catch (...) {
            if (!FatalException) FatalException = std::current_exception();
        }
    }
    const bool freeSelf = FreeOnTerminate;
    MarkDone();
    if (freeSelf) delete this;
}

void TThread::MarkDone() {
    std::lock_guard<std::mutex> guard(FDoneLock);
    FDone = true;
    FDoneSignal.notify_all();
}

int TThread::WaitFor() {
    std::unique_lock<std::mutex> guard(FDoneLock);
    FDoneSignal.wait(guard, [this] { return FDone; });
    return ReturnValue;
}

}  // namespace platform
