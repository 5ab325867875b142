// The controls' own behaviour: the text edge between Windows-1252 and Qt, the edit's text,
// mask and change event, label accelerators, grouped speed buttons and the bitmaps that
// buttons and images show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QBuffer>
#include <QTest>

#include "platform/classes/memory_stream.h"
#include "platform/forms/ansi_text.h"
#include "platform/forms/button.h"
#include "platform/forms/edit.h"
#include "platform/forms/form.h"
#include "platform/forms/graphics.h"
#include "platform/forms/image.h"
#include "platform/forms/label.h"
#include "platform/forms/speed_button.h"

namespace platform {
namespace {

// Sets properties on the controls and reads the Qt widgets behind them, or sends input to the
// widgets and reads the controls. Control text is single-byte Windows-1252 and Qt text is Unicode,
// so strings compared across that edge go through AnsiToQString or QStringToAnsi. Controls are
// declared after the form that owns them and so are destroyed before it; those made with new are
// left for the form to free.
TEST(AnsiText, EveryByteCrossesToQtAndBack) {
    struct TCase {
        std::string Bytes;
        std::u16string Text;
    };
    // The last case gives its length of 3 because a plain literal would end at the zero byte,
    // leaving just "a".
    const std::vector<TCase> cases = {
        {"Game", u"Game"},
        {"\x80 \x8A\x9F", u"\u20AC \u0160\u0178"},  // the code page's own in 0x80-0x9F
        {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // undefined: themselves
        {"\xA0\xE9\xFF", u"\u00A0\u00E9\u00FF"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const TCase& c : cases) {
        const QString text = QString::fromStdU16String(c.Text);
        EXPECT_EQ(AnsiToQString(c.Bytes), text);
        EXPECT_EQ(QStringToAnsi(text), c.Bytes);
    }
    // The full round trip holds only if no two bytes map to the same character, which is why the
    // undefined bytes need distinct values of their own.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(QStringToAnsi(AnsiToQString(all)), all);
    // What the code page cannot hold: one "?" each, a character beyond 16 bits included.
    EXPECT_EQ(QStringToAnsi(QString::fromUtf8("\u03A9\U0001F600x")), "??x");
}

TEST(Edit, KeepsItsTextMaskedAndTellsEachChange) {
    TForm form(nullptr);
    TEdit edit(&form);
    edit.SetParent(&form);
    std::vector<std::string> changes;
    // Setting the text from code and typing it both raise the event, and Text() already returns
    // the new value inside the handler.
    edit.OnChange = [&](TComponent& sender) {
        EXPECT_EQ(&sender, &edit);
        changes.push_back(static_cast<TEdit&>(sender).Text());
    };
    edit.SetText("Caf\xE9");
    EXPECT_EQ(edit.EditWidget()->text(), QString::fromUtf8("Caf\u00E9"));
    // The key event goes straight to the widget, so the form need not be showing.
    QTest::keyClicks(edit.EditWidget(), "s");
    EXPECT_EQ(changes, (std::vector<std::string>{"Caf\xE9", "Caf\xE9s"}));

    // The mask changes the display alone: five characters show as five stars while Text() still
    // returns them. A zero character turns the mask off.
    edit.SetPasswordChar('*');
    EXPECT_EQ(edit.EditWidget()->displayText(), "*****");
    EXPECT_EQ(edit.Text(), "Caf\xE9s");
    edit.SetPasswordChar('\0');
    EXPECT_EQ(edit.EditWidget()->displayText(), QString::fromUtf8("Caf\u00E9s"));

    // The limit also applies to text set from code, so six characters are cut to the first three.
    edit.SetMaxLength(3);
    edit.SetText("abcdef");
    EXPECT_EQ(edit.Text(), "abc");
}

TEST(Label, ShowsItsAcceleratorOnlyWithAFocusControl) {
    TForm form(nullptr);
    TLabel label(&form);
    label.SetParent(&form);
    struct TCase {
        std::string Caption;
        std::string Plain;
    };
    // Without a focus control a single "&" is dropped and "&&" becomes one "&". A final "&" has no
    // character to mark and is kept.
    const std::vector<TCase> cases = {
        {"&User name:", "User name:"}, {"Tom && Jerry", "Tom & Jerry"}, {"50%&", "50%&"},
        {"Select a game", "Select a game"}};
    for (const TCase& c : cases) {
        label.SetCaption(c.Caption);
        EXPECT_EQ(QStringToAnsi(label.LabelWidget()->text()), c.Plain);
    }
    label.SetCaption("Short");
    const int shortWidth = label.Width();
    label.SetCaption("A much longer caption");
    EXPECT_GT(label.Width(), shortWidth) << "AutoSize follows the caption";

    {
        // The inner scope frees the edit while the label still refers to it, so the label must
        // drop its pointer by itself.
        TEdit edit(&form);
        label.SetFocusControl(&edit);
        label.SetCaption("&Password:");
        // With a focus control the "&" stays in the text, because Qt makes the shortcut from it
        // for the label's buddy.
        EXPECT_EQ(QStringToAnsi(label.LabelWidget()->text()), "&Password:");
        EXPECT_EQ(label.LabelWidget()->buddy(), edit.Widget());
    }
    EXPECT_EQ(label.FocusControl(), nullptr) << "the focus control was freed";
}

TEST(SpeedButton, AGroupKeepsTheLastClickedButtonDown) {
    TForm form(nullptr);
    std::vector<TSpeedButton*> buttons;
    std::vector<int> clicks;
    for (int i = 0; i < 3; ++i) {
        auto* button = new TSpeedButton(&form);
        button->SetParent(&form);
        // Buttons 0 and 1 share group 1; button 2 is alone in group 2.
        button->SetGroupIndex(i < 2 ? 1 : 2);
        // i is captured by value, as the loop variable is gone when the clicks come.
        button->OnClick = [&clicks, i](TComponent&) { clicks.push_back(i); };
        buttons.push_back(button);
    }
    auto down = [&] {
        std::vector<bool> states;
        for (TSpeedButton* button : buttons)
            states.push_back(button->Down());
        return states;
    };
    form.Show();
    buttons[0]->ButtonWidget()->click();
    buttons[2]->ButtonWidget()->click();  // another group
    EXPECT_EQ(down(), (std::vector<bool>{true, false, true}));
    buttons[1]->ButtonWidget()->click();
    EXPECT_EQ(down(), (std::vector<bool>{false, true, true}));
    // The state does not change but OnClick still fires, which gives the second 1 at the end of
    // the click log.
    buttons[1]->ButtonWidget()->click();  // down already: stays down
    EXPECT_EQ(down(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(clicks, (std::vector<int>{0, 2, 1, 1}));
    buttons[1]->SetEnabled(false);
    buttons[1]->ButtonWidget()->click();
    EXPECT_EQ(clicks.size(), 4u) << "a disabled button takes no click";
}

TEST(Bitmap, LoadsFromTheRestOfAStreamAndRefusesWhatIsNoImage) {
    // The size is not square and the blue pixel is off centre, so a turned or mirrored picture
    // fails: mirrored left to right, (3, 5) would land at (20, 5).
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.setPixelColor(3, 5, Qt::blue);
    TBitmap source;
    source.SetImage(image);
    TMemoryStream stream;
    stream.WriteBuffer("head", 4);  // what comes before the picture is not read
    source.SaveToStream(stream);
    // Loading starts at the current position, here just past the four bytes of "head".
    stream.SetPosition(4);

    TBitmap bitmap;
    bitmap.LoadFromStream(stream);
    ASSERT_FALSE(bitmap.Empty());
    EXPECT_EQ(bitmap.Width(), 24);
    EXPECT_EQ(bitmap.Height(), 16);
    EXPECT_EQ(bitmap.Image().pixelColor(3, 5), QColor(Qt::blue));

    TMemoryStream garbage;
    // The data starts with a bitmap's "BM" signature, so the refusal has to come from what follows
    // it.
    garbage.WriteBuffer("BMnot a bitmap", 14);
    // Writing leaves the position at the end. Without this the load would find nothing to read and
    // clear the bitmap instead of throwing.
    garbage.SetPosition(0);
    EXPECT_THROW(bitmap.LoadFromStream(garbage), EInvalidGraphic);
    EXPECT_EQ(bitmap.Width(), 24) << "a failed load keeps the bitmap";

    // No bytes left to read means an empty bitmap, not an error.
    TMemoryStream empty;
    bitmap.LoadFromStream(empty);
    EXPECT_TRUE(bitmap.Empty());

    // Through a picture into the controls that show one.
    TForm form(nullptr);
    TImage holder(&form);
    holder.Picture().Bitmap().Assign(source);
    TBitBtn button(&form);
    button.SetGlyph(holder.Picture().Bitmap());
    // The button takes its icon size from the glyph.
    EXPECT_EQ(button.ButtonWidget()->iconSize(), QSize(24, 16));
    TPicture copy;
    copy.Assign(holder.Picture());
    EXPECT_EQ(copy.Bitmap().Image().pixelColor(3, 5), QColor(Qt::blue));
}

}  // namespace
}  // namespace platform
