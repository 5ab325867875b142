#include "platform/shell/st_wait_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

namespace platform {

namespace {

int OpenProcessFd(pid_t pid) {
    // A pidfd is close-on-exec from the start.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

int64_t StWaitTimeOutMs(int32_t timeOutSeconds) {
    if (timeOutSeconds <= 0) return StWaitInfinite;
    return static_cast<int64_t>(timeOutSeconds) * 1000;
}

int StWaitPollSlice(int64_t remainingMs) {
    if (remainingMs <= 0) return 0;
    return remainingMs > INT_MAX ? INT_MAX : static_cast<int>(remainingMs);
}

// ---- TStWaitLink ----

TStWaitLink::TStWaitLink(TReceiver receiver) : FReceiver(std::move(receiver)) {
    FEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0) FEventError = errno;
}

TStWaitLink::~TStWaitLink() {
    if (FEventFd >= 0) close(FEventFd);
}

void TStWaitLink::Deliver(TStWaitThread& thread) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FReceiver) return;
    // A copy: the receiver may detach, which clears FReceiver while it runs.
    const TReceiver receiver = FReceiver;
    receiver(thread);
}

void TStWaitLink::Detach() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FReceiver = nullptr;
    if (FEventFd < 0) return;
    const uint64_t one = 1;
    // Can fail only with the counter full, which still wakes the wait.
    [[maybe_unused]] const ssize_t written = write(FEventFd, &one, sizeof one);
}

// ---- TStWaitThread ----

TStWaitThread::TStWaitThread(pid_t processId, int32_t timeOutSeconds,
                             std::shared_ptr<TStWaitLink> link)
    : FProcessId(processId), FTimeOutMs(StWaitTimeOutMs(timeOutSeconds)), FLink(std::move(link)) {
    FProcessFd = OpenProcessFd(processId);
    if (FProcessFd < 0) FProcessError = errno;
    FreeOnTerminate = true;
    OnTerminate = [](TThread& thread) {
        auto& self = static_cast<TStWaitThread&>(thread);
        self.FLink->Deliver(self);
    };
}

TStWaitThread::~TStWaitThread() {
    TerminateAndWait();
    if (FProcessFd >= 0) close(FProcessFd);
}

void TStWaitThread::Execute() {
    FWaitResult = Wait();
}

int32_t TStWaitThread::Wait() {
    if (FProcessFd < 0) {
        // ESRCH: the process is gone and reaped already (SIGCHLD ignored), so it has ended.
        if (FProcessError == ESRCH) return StWaitProcessEnded;
        FWaitError = FProcessError;
        return StWaitFailed;
    }
    if (FLink->EventFd() < 0) {
        FWaitError = FLink->EventError();
        return StWaitFailed;
    }
    pollfd fds[2] = {{FProcessFd, POLLIN, 0}, {FLink->EventFd(), POLLIN, 0}};
    using Clock = std::chrono::steady_clock;
    const bool limited = FTimeOutMs != StWaitInfinite;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(limited ? FTimeOutMs : 0);
    for (;;) {
        int slice = -1;
        if (limited) {
            const int64_t remaining =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (remaining <= 0) return StWaitTimedOut;
            slice = StWaitPollSlice(remaining);
        }
        if (poll(fds, 2, slice) < 0) {
            if (errno == EINTR) continue;
            FWaitError = errno;
            return StWaitFailed;
        }
        // The process first: when it has ended, that is the news, whatever else happened.
        if (fds[0].revents != 0) {
            Reap();
            return StWaitProcessEnded;
        }
        if (fds[1].revents != 0) return StWaitSignalled;
    }
}

void TStWaitThread::Reap() {
    int status = 0;
    // ECHILD: someone else reaped it; it has ended all the same.
    while (waitpid(FProcessId, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace platform
