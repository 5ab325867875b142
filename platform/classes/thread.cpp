#include "platform/classes/thread.h"

#include <future>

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
    // The new thread waits until its std::thread is stored: a FreeOnTerminate thread may end
    // and delete itself at once, and its destructor reads FThread. The gate's state lives on
    // the heap, shared by both sides, and this object is not touched after it opens.
    std::promise<void> stored;
    std::future<void> gate = stored.get_future();
    try {
        FThread = std::thread([this, gate = std::move(gate)] {
            gate.wait();
            Run();
        });
    } catch (...) {
        FStarted = false;
        throw;
    }
    stored.set_value();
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
