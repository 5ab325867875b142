/*
 * Keeps one application object registered in an atomic pointer and routes exceptions and
 * cross-thread calls to it. An exception caught by CallHandled goes to HandleException and then
 * Report, which picks OnException or ShowException with its message box. The hooks set by
 * Initialize bring other threads in: their calls and messages are posted to Qt's event loop and
 * run there under CallHandled. Run drives that loop until Terminate sets FTerminated, and the
 * destructor undoes the setup before Qt's application goes.
 */
#include "platform/forms/application.h"

#include <atomic>
#include <cstdio>

#include <QApplication>
#include <QThread>
#include <QWidget>

#include "platform/classes/exception.h"
#include "platform/data/dataset.h"
#include "platform/forms/ansi_text.h"
#include "platform/forms/form.h"
#include "platform/forms/message_dialog.h"

namespace platform {

namespace {

std::atomic<TApplication*> currentApplication{nullptr};

// The queued-call hook of thread.h: the call runs on the main thread's event loop.
void QueueOnMainThread(std::function<void()> call) {
    QCoreApplication* qt = QCoreApplication::instance();
    // Without Qt's application there is no loop to queue on, so the call runs at once on the
    // caller's thread, and its exceptions reach the caller.
    if (qt == nullptr) {
        call();
        return;
    }
    QMetaObject::invokeMethod(
        qt, [call = std::move(call)] { CallHandled(nullptr, call); }, Qt::QueuedConnection);
}

// The show-exception hook of show_exception.h. A message box belongs to the main thread;
// another thread's exception is shown there by its message.
void ShowInMessageBox(const std::exception& error) {
    TApplication* application = currentApplication.load();
    if (application == nullptr || QCoreApplication::instance() == nullptr) {
        std::fprintf(stderr, "%s\n", error.what());
        return;
    }
    if (InMainThread()) {
        application->ShowException(error);
        return;
    }
    // The text is copied because error may be gone when the call runs; the pointer is loaded again
    // because the application object may be gone too.
    QueueOnMainThread([message = std::string(error.what())] {
        if (TApplication* shown = currentApplication.load()) shown->ShowException(Exception(message));
    });
}

}  // namespace

TApplication* Application() {
    return currentApplication.load();
}

bool InMainThread() {
    const QCoreApplication* qt = QCoreApplication::instance();
    return qt != nullptr && QThread::currentThread() == qt->thread();
}

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr) {
    TApplication* none = nullptr;
    // The exchange registers this object only if none is registered. On failure the constructor
    // throws, so this destructor never runs and the registered object stays in place.
    if (!currentApplication.compare_exchange_strong(none, this))
        throw EComponentError(SApplicationExists);
    if (QCoreApplication::instance() == nullptr) FOwnApplication = std::make_unique<QApplication>(argc, argv);
    // The program ends by Terminate (its main form's Close), not when some window closes.
    QApplication::setQuitOnLastWindowClosed(false);
}

TApplication::~TApplication() {
    if (FInitialized) {
        SetShowExceptionHook(FPreviousShowHook);
        SetQueueCallHook(FPreviousQueueHook);
    }
    // Calls queued by threads that have ended still run, while the forms they may touch live.
    QCoreApplication::sendPostedEvents();
    // The forms go while Qt's application still exists, as widgets need it, and while this object
    // is still registered, so CallHandled can still find it.
    DestroyComponents();
    currentApplication = nullptr;
    FOwnApplication.reset();
}

void TApplication::Initialize() {
    // A second pass would store this object's own hooks as the previous ones, and the destructor
    // would then put those back.
    if (FInitialized) return;
    FInitialized = true;
    FPreviousShowHook = SetShowExceptionHook(ShowInMessageBox);
    FPreviousQueueHook = SetQueueCallHook(QueueOnMainThread);
}

// ---- the message loop ----

void TApplication::Run() {
    if (FMainForm == nullptr || FTerminated) return;
    FMainForm->Show();
    FRunning = true;
    // exec can also return because something else called quit; the loop is then entered again, as
    // only FTerminated ends Run.
    while (!FTerminated)
        QCoreApplication::exec();
    FRunning = false;
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TApplication::Terminate() {
    // Set before quit, so that Run sees it once exec returns; set before Run, it makes Run return
    // at once.
    FTerminated = true;
    // Only a running loop is told: a quit left waiting would end the next modal loop instead.
    if (FRunning) QCoreApplication::quit();
}

void TApplication::Notification(TComponent* component, TOperation operation) {
    // A main form freed early is forgotten here, so Run and Restore meet null and not a dangling
    // pointer.
    if (operation == opRemove && component == FMainForm) FMainForm = nullptr;
    TComponent::Notification(component, operation);
}

// ---- exceptions ----

void TApplication::HandleException(TComponent* sender) {
    // Throwing again recovers the type of the exception the caller is handling; with none in
    // flight, this would end the program.
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const std::exception& error) {
        Report(sender, error);
    } catch (...) {
        Report(sender, Exception(SUnknownException));
    }
}

void TApplication::Report(TComponent* sender, const std::exception& error) {
    if (!OnException) {
        ShowException(error);
        return;
    }
    try {
        OnException(sender, error);
    } catch (const std::exception& again) {
        ShowException(again);
    } catch (...) {
        ShowException(Exception(SUnknownException));
    }
}

void TApplication::ShowException(const std::exception& error) {
    std::string message = error.what();
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    MessageBoxWithCaption(Title(), message, mtError, {mbOK});
}

void CallHandled(TComponent* sender, const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        if (TApplication* application = Application()) {
            application->HandleException(sender);
            return;
        }
        try {
            throw;
        } catch (const std::exception& error) {
            platform::ShowException(error);
        } catch (...) {
            platform::ShowException(Exception(SUnknownException));
        }
    }
}

// ---- windows ----

void TApplication::Minimize() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && !window->isMinimized()) window->showMinimized();
}

void TApplication::Restore() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isMinimized()) window->showNormal();
    // Done after the other windows are back, so that the main form ends up in front.
    if (FMainForm != nullptr && FMainForm->Visible()) {
        FMainForm->FormWidget()->raise();
        FMainForm->FormWidget()->activateWindow();
    }
}

std::string TApplication::Title() const {
    return FTitle.empty() ? QStringToAnsi(QCoreApplication::applicationName()) : FTitle;
}

}  // namespace platform
