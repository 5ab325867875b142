// TThread: a thread object in the manner of the original platform. A descendant overrides
// Execute and the thread runs it from Start (a C++ object is not whole while its base
// constructor runs, so a thread never starts itself). Terminate only sets a flag that Execute
// is expected to look at. When Execute returns (or raises: the exception is kept as
// FatalException), OnTerminate runs.
//
// A FreeOnTerminate thread hands OnTerminate and its own deletion to the queued-call hook,
// which the GUI layer points at its event loop, so the handler runs on the main thread (the
// launcher tells the menu that a game has ended); without a hook both run on the thread.
// Any other thread runs OnTerminate on itself before WaitFor returns, and is deleted by its
// maker. A descendant's destructor calls TerminateAndWait first: Execute may still be using
// the descendant's members, which are gone by the time the base destructor runs (that one only
// joins, as a last resort). A FreeOnTerminate thread must not be touched once it has started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class TThread;

using TThreadNotifyEvent = std::function<void(TThread& sender)>;
// Runs call later on the main thread (the GUI layer's queued call).
using TQueueCallHook = void (*)(std::function<void()> call);
TQueueCallHook SetQueueCallHook(TQueueCallHook hook);

class TThread {
public:
    TThread() = default;
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs Execute on a new thread, which waits until its handle is stored here (so a
    // FreeOnTerminate thread is whole before it can end); does nothing on one already started.
    void Start();
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    bool Finished() const { return FFinished; }
    // Waits until Execute has returned and OnTerminate has run; the ReturnValue.
    // REQUIRES: started, not FreeOnTerminate, and not called from the thread itself.
    int WaitFor();
    // Terminate, then join a started thread; for descendants' destructors. Idempotent.
    void TerminateAndWait();

    bool FreeOnTerminate = false;
    TThreadNotifyEvent OnTerminate;
    int ReturnValue = 0;
    std::exception_ptr FatalException;

protected:
    virtual void Execute() = 0;

private:
    void Run();
    void DoTerminate();
    void MarkDone();

    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FStarted = false;
    std::mutex FDoneLock;
    std::condition_variable FDoneSignal;
    bool FDone = false;
};

}  // namespace platform
