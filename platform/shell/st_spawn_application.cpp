/*
 * Starts a file through LaunchFile and, when asked to, follows the new process with a wait thread
 * and reports the outcome as an event. Execute launches; StartWait then joins a thread to a shared
 * link whose callback leads to WaitEnded. FWaits lists the links of pending waits under
 * FWaitsLock, so repeated Execute calls can have several at once. The destructor detaches the
 * links that remain.
 */
#include "platform/shell/st_spawn_application.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/classes/property_filer.h"
#include "platform/classes/show_exception.h"
#include "platform/shell/launch.h"
#include "platform/shell/st_wait_thread.h"

namespace platform {

namespace {

// Calls a copy of the handler: one that frees the launcher frees the original with it.
template <class TEvent, class... TArgs>
void Call(const TEvent& handler, TArgs&&... args) {
    const TEvent copy = handler;
    copy(std::forward<TArgs>(args)...);
}

}  // namespace

TStSpawnApplication::TStSpawnApplication(TComponent* owner) : TStComponent(owner) {}

TStSpawnApplication::~TStSpawnApplication() {
    std::vector<std::shared_ptr<TStWaitLink>> waits;
    {
        std::lock_guard<std::mutex> guard(FWaitsLock);
        waits.swap(FWaits);
    }
    // Done after the lock is released, since ForgetWait takes the same non-recursive mutex.
    for (const auto& wait : waits) wait->Detach();
}

void TStSpawnApplication::SetTimeOut(int32_t value) {
    // A negative value is dropped silently and the earlier time-out stays.
    if (value >= 0) FTimeOut = value;
}

int TStSpawnApplication::PendingWaits() const {
    std::lock_guard<std::mutex> guard(FWaitsLock);
    return static_cast<int>(FWaits.size());
}

pid_t TStSpawnApplication::Execute() {
    if (FFileName.empty() && !FRunParameters.empty()) throw EStSpawnError(StscFileNameRequired);
    // Cleared before the launch, so an OnSpawnError handler sees 0 and not the process of an
    // earlier call.
    FProcessId = 0;
    const TLaunchVerb verb = FSpawnCommand == scPrint ? TLaunchVerb::Print : TLaunchVerb::Open;
    const TLaunchResult launch = LaunchFile(verb, FFileName, FRunParameters, FDefaultDir);
    if (launch.Error != 0) {
        DoSpawnError(launch.Error);
        return 0;
    }
    FProcessId = launch.Pid;
    if (FNotifyWhenDone) StartWait(launch.Pid);
    // Taken from the local result, not from FProcessId: a failed StartWait raises OnSpawnError,
    // and that handler may have freed the launcher.
    return launch.Pid;
}

void TStSpawnApplication::StartWait(pid_t processId) {
    auto link = std::make_shared<TStWaitLink>([this](TStWaitThread& thread) { WaitEnded(thread); });
    auto thread = std::make_unique<TStWaitThread>(processId, FTimeOut, link);
    {
        std::lock_guard<std::mutex> guard(FWaitsLock);
        // Listed before the thread starts, so that even an immediate end finds its link to remove.
        FWaits.push_back(link);
    }
    try {
        thread->Start();
        thread.release();  // it frees itself from here on
    } catch (const std::system_error& error) {
        // The process runs on and Execute still returns its id; only its end goes unreported. The
        // event comes last, as its handler may free the launcher.
        ForgetWait(link.get());
        thread.reset();
        DoSpawnError(error.code().value());
    }
}

void TStSpawnApplication::ForgetWait(const TStWaitLink* link) {
    std::lock_guard<std::mutex> guard(FWaitsLock);
    std::erase_if(FWaits, [link](const auto& wait) { return wait.get() == link; });
}

// Bookkeeping first, then at most one event: a handler may free the launcher.
void TStSpawnApplication::WaitEnded(TStWaitThread& thread) {
    ForgetWait(thread.Link().get());
    FWaitResult = thread.WaitResult();
    // The end arrives from the event loop's queued call, where TThread would keep an
    // exception to itself; the person at the screen should see it, as from any other handler.
    try {
        switch (FWaitResult) {
        case StWaitFailed:
            DoSpawnError(thread.WaitError());
            break;
        case StWaitProcessEnded:
        case StWaitSignalled:
            // NotifyWhenDone is asked again here: switching it off during the wait silences
            // OnCompleted, but not the time-out or error events.
            if (FNotifyWhenDone && OnCompleted) Call(OnCompleted, *this);
            break;
        case StWaitTimedOut:
            if (OnTimeOut) Call(OnTimeOut, *this);
            break;
        default:
            break;
        }
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

void TStSpawnApplication::DoSpawnError(int error) {
    // Without a handler the error is dropped, and a failed launch shows only as Execute's 0.
    if (OnSpawnError) Call(OnSpawnError, *this, static_cast<uint16_t>(error));
}

void TStSpawnApplication::DefineProperties(TPropertyFiler& filer) {
    TStComponent::DefineProperties(filer);
    filer.DefineString("DefaultDir", [this] { return FDefaultDir; },
                       [this](const std::string& v) { SetDefaultDir(v); }, true);
    filer.DefineString("FileName", [this] { return FFileName; },
                       [this](const std::string& v) { SetFileName(v); }, true);
    filer.DefineBoolean("NotifyWhenDone", [this] { return FNotifyWhenDone; },
                        [this](bool v) { SetNotifyWhenDone(v); }, true);
    filer.DefineString("RunParameters", [this] { return FRunParameters; },
                       [this](const std::string& v) { SetRunParameters(v); }, true);
    // A name's position is the number cast to the enum, so both must keep the same order.
    filer.DefineEnum("ShowState", {"ssMinimized", "ssMaximized", "ssNormal", "ssMinNotActive"},
                     [this] { return static_cast<int>(FShowState); },
                     [this](int v) { SetShowState(static_cast<TStShowState>(v)); }, true);
    filer.DefineEnum("SpawnCommand", {"scOpen", "scPrint"},
                     [this] { return static_cast<int>(FSpawnCommand); },
                     [this](int v) { SetSpawnCommand(static_cast<TStSpawnCommand>(v)); }, true);
    // The limits are those of int32_t, which the setter casts to; SetTimeOut then ignores negative
    // values.
    filer.DefineInteger("TimeOut", [this] { return FTimeOut; },
                        [this](int64_t v) { SetTimeOut(static_cast<int32_t>(v)); }, true,
                        INT32_MIN, INT32_MAX);
}

}  // namespace platform
