// Mouse events and fonts of the controls: only the topmost enabled control hears the
// pointer (a form over its bare surface), a release reaches OnMouseUp for every mouse
// button and after the control's own click, and a font reaches the widget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMouseEvent>

#include "platform/forms/form.h"
#include "platform/forms/label.h"
#include "platform/forms/speed_button.h"

namespace platform {
namespace {

void Send(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

class Mouse : public ::testing::Test {
protected:
    Mouse() {
        Form.SetBounds(0, 0, 300, 200);
        Button->SetBounds(10, 10, 80, 40);
        Button->SetGroupIndex(1);
        Button->SetParent(&Form);
        Label->SetBounds(10, 100, 80, 20);
        Label->SetCaption("label");
        Label->SetParent(&Form);
        Form.OnMouseMove = [this](TComponent&, TShiftState, int x, int y) {
            Heard.push_back("form move " + std::to_string(x) + "," + std::to_string(y));
        };
        Button->OnMouseMove = [this](TComponent&, TShiftState, int, int) { Heard.push_back("button move"); };
        Label->OnMouseMove = [this](TComponent&, TShiftState, int, int) { Heard.push_back("label move"); };
        Button->OnClick = [this](TComponent&) { Heard.push_back("click"); };
        Button->OnMouseUp = [this](TComponent&, TMouseButton button, TShiftState, int, int) {
            Heard.push_back(std::string("up ") + (button == mbRight ? "right" : "left") +
                            (Button->Down() ? " down" : ""));
        };
        Form.Show();
    }

    TForm Form{nullptr};
    TSpeedButton* Button = new TSpeedButton(&Form);
    TLabel* Label = new TLabel(&Form);
    std::vector<std::string> Heard;
};

TEST_F(Mouse, OnlyTheTopmostEnabledControlHearsAMove) {
    const struct { QWidget* Widget; QPoint At; std::vector<std::string> Expected; } cases[] = {
        {Button->Widget(), {5, 5}, {"button move"}},
        {Label->Widget(), {5, 5}, {"label move"}},
        {Form.FormWidget(), {200, 150}, {"form move 200,150"}},
        {Form.FormWidget(), {15, 15}, {}},  // a control lies there
    };
    for (const auto& c : cases) {
        Heard.clear();
        Send(c.Widget, QEvent::MouseMove, Qt::NoButton, c.At);
        EXPECT_EQ(Heard, c.Expected) << c.At.x() << "," << c.At.y();
    }
    Button->SetEnabled(false);
    Heard.clear();
    Send(Button->Widget(), QEvent::MouseMove, Qt::NoButton, {5, 5});
    EXPECT_TRUE(Heard.empty()) << "neither the disabled button nor the form under it";
}

TEST_F(Mouse, EveryButtonsReleaseComesAfterTheControlsOwnClick) {
    for (const Qt::MouseButton which : {Qt::RightButton, Qt::LeftButton}) {
        Send(Button->Widget(), QEvent::MouseButtonPress, which, {5, 5});
        Send(Button->Widget(), QEvent::MouseButtonRelease, which, {5, 5});
    }
    EXPECT_EQ(Heard, (std::vector<std::string>{"up right", "click", "up left down"}));
}

TEST(Font, ReachesTheWidgetWithItsColour) {
    TForm form(nullptr);
    auto* label = new TLabel(&form);
    TFont font;
    font.Name = "Arial";
    font.Height = -16;
    font.Style = fsBold;
    font.Color = clMaroon;
    label->SetFont(font);
    EXPECT_EQ(label->Widget()->font().pixelSize(), 16);
    EXPECT_TRUE(label->Widget()->font().bold());
    EXPECT_EQ(label->Widget()->palette().color(QPalette::WindowText), QColor(0x80, 0, 0));
    EXPECT_EQ(label->Font().Color, clMaroon);
}

}  // namespace
}  // namespace platform
