// TStSpawnApplication: the launcher component. Execute opens FileName (a program is run, a
// document goes to the desktop's opener: launch.h) and, with NotifyWhenDone, waits for the
// new process in a TStWaitThread (st_wait_thread.h). How the wait ended comes back as one of
// the events OnCompleted, OnTimeOut or OnSpawnError, run on the main thread through the
// queued-call hook of thread.h (without a hook, on the wait thread).
//
// Several launches may wait at a time; each reports its own end. Destroying the launcher
// stops its waits and no event reaches it afterwards; the started processes run on, as they
// do after a time-out, and remain the program's children (Execute's process id is the
// caller's to wait for then).
//
// ShowState is kept and written to form descriptions for the programs that read it, but
// this system has no way to tell a new program how to show its window, so it has no effect.
// Thread safety: the launcher belongs to the main thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/st_component.h"

namespace platform {

class TStWaitLink;
class TStWaitThread;

enum TStShowState { ssMinimized, ssMaximized, ssNormal, ssMinNotActive };
enum TStSpawnCommand { scOpen, scPrint };

using TStSpawnCompletedEvent = std::function<void(TComponent& sender)>;
using TStSpawnErrorEvent = std::function<void(TComponent& sender, uint16_t error)>;
using TStSpawnTimeOutEvent = std::function<void(TComponent& sender)>;

// Built from a message number of StString; ErrorCode is the number.
class EStSpawnError : public EStException {
public:
    explicit EStSpawnError(int32_t number) : EStException(StString(number), number) {}
};

class TStSpawnApplication : public TStComponent {
public:
    explicit TStSpawnApplication(TComponent* owner);
    // Stops every pending wait; see above.
    ~TStSpawnApplication() override;
    std::string ClassName() const override { return "TStSpawnApplication"; }

    // Launches FileName: scOpen runs a program with RunParameters in DefaultDir or hands any
    // other file to xdg-open; scPrint hands the file to lp. Returns the new process's id, 0
    // when the launch failed, in which case OnSpawnError has been called with the errno of
    // the failing call and no wait started. Raises EStSpawnError (StscFileNameRequired) for
    // an empty FileName with RunParameters, launching nothing. Without NotifyWhenDone, and
    // after a time-out, the process is the caller's to reap.
    pid_t Execute();

    // The waits started by Execute whose end has not been delivered yet.
    int PendingWaits() const;
    // The process of the last launch, 0 after a failed one.
    pid_t ProcessId() const { return FProcessId; }
    // How the last wait to end ended: one of the StWait... results of st_wait_thread.h.
    int32_t WaitResult() const { return FWaitResult; }

    const std::string& DefaultDir() const { return FDefaultDir; }
    void SetDefaultDir(const std::string& value) { FDefaultDir = value; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    // Read again when the wait ends: cleared by then, a process end raises no OnCompleted.
    bool NotifyWhenDone() const { return FNotifyWhenDone; }
    void SetNotifyWhenDone(bool value) { FNotifyWhenDone = value; }
    const std::string& RunParameters() const { return FRunParameters; }
    void SetRunParameters(const std::string& value) { FRunParameters = value; }
    TStShowState ShowState() const { return FShowState; }
    void SetShowState(TStShowState value) { FShowState = value; }
    TStSpawnCommand SpawnCommand() const { return FSpawnCommand; }
    void SetSpawnCommand(TStSpawnCommand value) { FSpawnCommand = value; }
    // Seconds; 0 waits without limit. A negative value leaves the time-out as it is.
    int32_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(int32_t value);

    // The process ended (or was gone before it could be waited for).
    TStSpawnCompletedEvent OnCompleted;
    // The launch or the wait failed; error is the errno of the failing call.
    TStSpawnErrorEvent OnSpawnError;
    TStSpawnTimeOutEvent OnTimeOut;

    // Every property, each one written.
    void DefineProperties(TPropertyFiler& filer) override;

private:
    void StartWait(pid_t processId);
    void WaitEnded(TStWaitThread& thread);
    void ForgetWait(const TStWaitLink* link);
    void DoSpawnError(int error);

    std::string FDefaultDir;
    std::string FFileName;
    bool FNotifyWhenDone = true;
    std::string FRunParameters;
    TStShowState FShowState = ssNormal;
    TStSpawnCommand FSpawnCommand = scOpen;
    int32_t FTimeOut = 0;

    pid_t FProcessId = 0;
    int32_t FWaitResult = 0;
    // Guarded: without a queued-call hook, waits end on their own threads.
    mutable std::mutex FWaitsLock;
    std::vector<std::shared_ptr<TStWaitLink>> FWaits;
};

}  // namespace platform
