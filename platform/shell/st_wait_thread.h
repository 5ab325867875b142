// TStWaitThread: the thread that waits for one launched process on behalf of the launcher
// (st_spawn_application.h), and TStWaitLink, what the two of them share.
//
// The thread polls two descriptors: a pidfd of the process, which becomes readable when the
// process ends, and the link's eventfd, which the launcher signals to stop the wait (its
// destruction does). When the process has ended the thread reaps it; after a time-out or a
// stop the process runs on and stays the caller's child. The thread frees itself once it is
// done (FreeOnTerminate): its end is handed, through the queued-call hook of thread.h, to the
// main thread, where the link passes it to its receiver unless the launcher has detached
// from it in the meantime. So the thread never touches the launcher, and the launcher may go
// away at any moment.
//
// Ownership: the thread owns the pidfd; the link owns the eventfd, and the link lives as long
// as either side holds it, so the thread never polls a closed descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/classes/thread.h"

namespace platform {

class TStWaitThread;

// Wait results, as the launcher's events read them.
inline constexpr int32_t StWaitFailed = -1;       // see WaitError
inline constexpr int32_t StWaitProcessEnded = 0;  // also: a process that was gone already
inline constexpr int32_t StWaitSignalled = 1;     // the link's event stopped the wait
inline constexpr int32_t StWaitTimedOut = 258;

inline constexpr int64_t StWaitInfinite = -1;

// The time-out in milliseconds for a TimeOut in seconds: StWaitInfinite for 0 or less. In 64
// bits, as the largest TimeOut is far more milliseconds than 32 bits hold.
int64_t StWaitTimeOutMs(int32_t timeOutSeconds);
// The part of a remaining wait that one poll can take (poll's time-out is an int).
int StWaitPollSlice(int64_t remainingMs);

class TStWaitLink {
public:
    using TReceiver = std::function<void(TStWaitThread& thread)>;

    // Makes the eventfd; when that fails EventFd is -1 and EventError its errno.
    explicit TStWaitLink(TReceiver receiver);
    ~TStWaitLink();
    TStWaitLink(const TStWaitLink&) = delete;
    TStWaitLink& operator=(const TStWaitLink&) = delete;

    int EventFd() const { return FEventFd; }
    int EventError() const { return FEventError; }

    // Gives the thread's end to the receiver, unless detached.
    void Deliver(TStWaitThread& thread);
    // Stops the wait; the receiver is never called after this returns. Called on another
    // thread than a running Deliver, it waits for that to finish; called from inside the
    // receiver, it returns at once.
    void Detach();

private:
    std::recursive_mutex FLock;
    TReceiver FReceiver;
    int FEventFd = -1;
    int FEventError = 0;
};

class TStWaitThread : public TThread {
public:
    // Opens the pidfd of processId at once (the caller has just started it) and sets the
    // thread up to free itself; Start runs the wait.
    TStWaitThread(pid_t processId, int32_t timeOutSeconds, std::shared_ptr<TStWaitLink> link);
    ~TStWaitThread() override;

    // Valid once Execute has returned, that is in OnTerminate.
    int32_t WaitResult() const { return FWaitResult; }
    // The errno of the failing call when WaitResult is StWaitFailed.
    int WaitError() const { return FWaitError; }
    const std::shared_ptr<TStWaitLink>& Link() const { return FLink; }

protected:
    void Execute() override;

private:
    int32_t Wait();
    void Reap();

    pid_t FProcessId;
    int FProcessFd = -1;
    int FProcessError = 0;
    int64_t FTimeOutMs;
    std::shared_ptr<TStWaitLink> FLink;
    int32_t FWaitResult = StWaitFailed;
    int FWaitError = 0;
};

}  // namespace platform
