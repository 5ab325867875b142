// What the menu's tests share: folders with the two tables and tiny game programs, the
// mouse as a person uses it on the form, and a watcher that reads and closes every message
// box the menu opens (in the test binary and in its child processes alike).
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/demo_folder.h"
#include "app/f_main.h"
#include "components/quarne_table.h"
#include "platform/data/field.h"
#include "platform/forms/speed_button.h"

namespace orbelin::test {

inline constexpr int WaitMs = 60000;

inline void WriteProgram(const std::string& path, const std::string& body) {
    {
        std::ofstream out(path, std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

inline std::unique_ptr<quarne::TQUARNETable> OpenTable(const std::string& folder, const std::string& name) {
    auto table = std::make_unique<quarne::TQUARNETable>(nullptr);
    table->SetDatabaseName(folder);
    table->SetTableName(name);
    table->Open();
    return table;
}

// GameList with games "Game 1".. "Game n" (description "About n", a picture of colour
// 0x000010 * n, program games/g<n>.sh unless paths says otherwise) and an empty GameTime.
inline void MakeTables(const std::string& folder, int games, const std::vector<std::string>& paths = {}) {
    MakeDemoFolder(folder, 0);
    auto list = OpenTable(folder, "GameList");
    while (!list->IsEmpty())
        list->Delete();
    for (int n = 1; n <= games; ++n) {
        const std::vector<uint8_t> picture = MakeBitmap(48, 36, 0x000010u * static_cast<uint32_t>(n));
        list->Append();
        list->FieldByName("Title")->SetAsString("Game " + std::to_string(n));
        list->FieldByName("Description")->SetAsString("About " + std::to_string(n));
        const bool own = static_cast<size_t>(n) <= paths.size();
        list->FieldByName("path")->SetAsString(own ? paths[n - 1] : "games/g" + std::to_string(n) + ".sh");
        list->FieldByName("Graphic")->SetAsString(std::string(picture.begin(), picture.end()));
        list->Post();
        if (!own) WriteProgram(folder + "/games/g" + std::to_string(n) + ".sh", "sleep 0.2");
    }
}

inline void SetTimes(const std::string& folder, double last, double total) {
    auto times = OpenTable(folder, "GameTime");
    times->Append();
    times->FieldByName("LastTime")->SetAsFloat(last);
    times->FieldByName("TotalTime")->SetAsFloat(total);
    times->Post();
}

inline void SendMouse(QWidget* widget, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

inline void Hover(QWidget* widget, QPoint at = QPoint(10, 10)) {
    SendMouse(widget, QEvent::MouseMove, Qt::NoButton, at);
}

inline void Press(platform::TSpeedButton* button, Qt::MouseButton which) {
    SendMouse(button->Widget(), QEvent::MouseButtonPress, which, QPoint(40, 30));
    SendMouse(button->Widget(), QEvent::MouseButtonRelease, which, QPoint(40, 30));
}

// With ORBELIN_TEST_SHOTS naming a folder, a PNG picture of widget goes there as NAME.png,
// so a person can look at the screens the tests make.
inline void SaveShot(QWidget* widget, const std::string& name) {
    const QByteArray folder = qgetenv("ORBELIN_TEST_SHOTS");
    if (folder.isEmpty()) return;
    EXPECT_TRUE(widget->grab().save(QString::fromLocal8Bit(folder) + "/" + QString::fromStdString(name) + ".png", "PNG"))
        << name;
}

inline bool GameButtonsEnabled(const TfMain& form) {
    for (int i = 0; i < GameButtonCount; ++i)
        if (!form.GameButton(i)->Enabled()) return false;
    return true;
}

inline bool GameButtonsDisabled(const TfMain& form) {
    for (int i = 0; i < GameButtonCount; ++i)
        if (form.GameButton(i)->Enabled()) return false;
    return true;
}

// Reads and closes (with OK, or its first button) each message box that becomes the active
// modal window, for as long as it lives; Texts holds what they said, in order. With a shot
// name, each box's picture is saved first (SaveShot, NAME-1.png, NAME-2.png, ...).
class TBoxWatcher {
public:
    explicit TBoxWatcher(std::string shotName = "") : FShotName(std::move(shotName)) {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Look(); });
        FTimer.start();
    }
    std::vector<std::string> Texts;

private:
    void Look() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box == FClosing) return;
        FClosing = box;
        Texts.push_back(box->text().toStdString());
        if (!FShotName.empty()) SaveShot(box, FShotName + "-" + std::to_string(Texts.size()));
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        (ok != nullptr ? ok : box->buttons().front())->click();
    }

    std::string FShotName;
    QTimer FTimer;
    // The box last closed: it may stay the modal window for a moment after its click.
    QPointer<QMessageBox> FClosing;
};

}  // namespace orbelin::test
