// TForm: a window of the program, shown on its own (Show) or as the application's modal
// window (ShowModal), with the modal result its buttons set, its border style and position
// on the screen, the control that has the focus when it shows, and its activation event.
//
// The widget is a QDialog so that Enter clicks the default button; Escape clicks the form's
// Cancel button (and does nothing on a form without one), and closing the window is Close.
// A modal form ends its showing once ModalResult is set to anything but mrNone and the
// handler that set it has returned, so a click handler may still clear it to stay open.
//
// Bounds: Left and Top are the window's outer position, Width and Height its outer size
// (frame included, once the window system has given it one); ClientWidth and ClientHeight are
// the inside, where the controls sit.
#pragma once

#include <cstdint>

#include <QDialog>

#include "platform/forms/control.h"

namespace platform {

class TFormWidget;

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;
inline constexpr TModalResult mrAll = 8;
inline constexpr TModalResult mrNoToAll = 9;
inline constexpr TModalResult mrYesToAll = 10;

// poDesigned keeps Left and Top; poDefault lets the window system place the window;
// poScreenCenter centres it on the screen each time it shows.
enum TPosition : uint8_t { poDesigned, poDefault, poScreenCenter };
// bsDialog and bsSingle cannot be resized; bsDialog has no minimise or maximise button.
enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog };

inline constexpr const char* SCannotShowModal = "Cannot make a visible window modal";

class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;
    std::string ClassName() const override { return "TForm"; }

    // Shows the form modally and returns its ModalResult once set. Raises EInvalidOperation
    // SCannotShowModal for a form already showing.
    TModalResult ShowModal();
    // A modal form ends with mrCancel; any other is hidden, and the application's main form
    // ends the application.
    void Close();
    bool Modal() const { return FModal; }
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult value);

    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int value);
    void SetClientHeight(int value);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition value) { FPosition = value; }
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle value);

    // The control that has the focus while the form is active, else the one that gets it
    // when the form shows.
    TWinControl* ActiveControl() const;
    void SetActiveControl(TWinControl* control);

    // Each time the form becomes the active window.
    TNotifyEvent OnActivate;

    bool Visible() const override;
    void SetVisible(bool value) override;
    void SetBounds(int left, int top, int width, int height) override;

    QDialog* FormWidget() const;

protected:
    virtual void Activate();
    QRect Bounds() const override;
    void CaptionChanged() override;
    void ApplyVisible() override {}
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TFormWidget;

    void PrepareShow();
    void ApplyBorderStyle();
    bool FixedSize() const { return FBorderStyle == bsSingle || FBorderStyle == bsDialog; }
    void ResizeClient(int width, int height);
    void CheckModalResult();
    void CancelKey();
    void Shown();

    TModalResult FModalResult = mrNone;
    bool FModal = false;
    TPosition FPosition = poDesigned;
    TFormBorderStyle FBorderStyle = bsSizeable;
    TWinControl* FActiveControl = nullptr;
};

// The form control sits on, or none.
TForm* GetParentForm(const TControl& control);

}  // namespace platform
