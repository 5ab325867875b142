// TButton and TBitBtn: push buttons. A click runs OnClick after setting the modal result of
// the button's form to the button's ModalResult, so a modal form ends with that result once
// the handler is done. The Default button takes Enter on its form (as does whichever button
// has the focus); the Cancel button takes Escape. TBitBtn adds a glyph beside the caption.
#pragma once

#include <QPushButton>

#include "platform/forms/form.h"
#include "platform/forms/graphics.h"

namespace platform {

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
    std::string ClassName() const override { return "TButton"; }

    bool Default() const { return FDefault; }
    void SetDefault(bool value);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool value) { FCancel = value; }
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult value) { FModalResult = value; }

    void Click() override;

    QPushButton* ButtonWidget() const { return static_cast<QPushButton*>(Widget()); }

protected:
    void CaptionChanged() override;
    void ParentChanged() override;

private:
    bool FDefault = false;
    bool FCancel = false;
    TModalResult FModalResult = mrNone;
};

class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* owner) : TButton(owner) {}
    std::string ClassName() const override { return "TBitBtn"; }

    const TBitmap& Glyph() const { return FGlyph; }
    void SetGlyph(const TBitmap& value);

private:
    TBitmap FGlyph;
};

}  // namespace platform
