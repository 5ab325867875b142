// TApplication: the program's application object. It holds Qt's application (making one
// when the program has none yet), owns the forms made with CreateForm (the first of them is
// the main form), runs the message loop and shows the exceptions that handlers raise.
//
// One exists at a time; Application() finds it. Initialize installs it behind the platform's
// general classes: platform::ShowException then shows a message box (queued to the main
// thread when another thread asks), and a TThread's queued call (thread.h) runs on the main
// thread through a queued call on Qt's application object. The destructor takes both hooks
// back, frees the owned forms and then Qt's application if it made it.
//
// Thread safety: everything here belongs to the main thread but the two hooks.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/classes/component.h"
#include "platform/classes/show_exception.h"
#include "platform/classes/thread.h"

class QApplication;

namespace platform {

class TForm;

inline constexpr const char* SApplicationExists = "The application object exists already";
inline constexpr const char* SUnknownException = "An exception of an unknown kind was raised";

using TExceptionEvent = std::function<void(TComponent* sender, const std::exception& error)>;

class TApplication : public TComponent {
public:
    // argc and argv must outlive the application object, as Qt reads them later. Raises
    // EComponentError when an application object exists already.
    TApplication(int& argc, char** argv);
    ~TApplication() override;
    std::string ClassName() const override { return "TApplication"; }

    // Installs the exception display and the threads' queued call; idempotent.
    void Initialize();

    // Makes a form of class T owned by the application (T(this, args...)); the first becomes
    // the main form.
    template <class T, class... TArgs>
    T* CreateForm(TArgs&&... args) {
        T* form = new T(this, std::forward<TArgs>(args)...);
        if (FMainForm == nullptr) FMainForm = form;
        return form;
    }
    TForm* MainForm() const { return FMainForm; }

    // Shows the main form and handles messages until Terminate; returns at once without a
    // main form or once terminated.
    void Run();
    // Handles the messages waiting now.
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // Shows the exception being handled: OnException when assigned, else ShowException; the
    // silent EAbort shows nothing, and what is no std::exception shows as SUnknownException.
    // REQUIRES: called inside a catch block.
    void HandleException(TComponent* sender);
    // The message in a modal box captioned with Title; a "." is added to a message ending in
    // a character above it.
    void ShowException(const std::exception& error);
    TExceptionEvent OnException;

    // Minimises every window of the program / brings them back and activates the main form.
    void Minimize();
    void Restore();

    // The program's name by default.
    std::string Title() const;
    void SetTitle(const std::string& value) { FTitle = value; }

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    void Report(TComponent* sender, const std::exception& error);

    std::unique_ptr<QApplication> FOwnApplication;
    TShowExceptionHook FPreviousShowHook = nullptr;
    TQueueCallHook FPreviousQueueHook = nullptr;
    TForm* FMainForm = nullptr;
    std::string FTitle;
    bool FTerminated = false;
    bool FInitialized = false;
    bool FRunning = false;
};

// The application object, or none.
TApplication* Application();
// Whether the caller runs on the thread of Qt's application, where windows may be shown.
bool InMainThread();

// Runs handler for sender's event. An exception it raises goes to the application's
// HandleException (to platform::ShowException without one): Qt's event loop never sees it.
void CallHandled(TComponent* sender, const std::function<void()>& handler);

}  // namespace platform
