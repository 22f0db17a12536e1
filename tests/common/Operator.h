#pragma once
// What an operator does at a tagging screen, delivered the way the window system delivers it:
// a key struck on the keyboard, a visit to the settings screen.
#include "ui/Setup.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace op {

// Where a key enters the program: the window system hands it to the active window, which
// gives it to its focused control; or it is handed straight to that control, as the test
// library does for widgets.
enum class Delivery { Window, FocusedControl };

// One key going down and up while the modifiers are already held (their own key-downs came
// before). Goes to whatever control has the focus in the active window.
inline void Strike(int key, Qt::KeyboardModifiers modifiers, const QString& text, Delivery delivery)
{
    QWidget* focused = QApplication::focusWidget();
    QVERIFY2(focused, "no control has the keyboard focus");
    if (delivery == Delivery::Window) {
        QWindow* window = focused->window()->windowHandle();
        QTest::simulateEvent(window, true, key, modifiers, text, false);
        QTest::simulateEvent(window, false, key, modifiers, text, false);
    } else {
        const QPointer<QWidget> target(focused);
        QTest::simulateEvent(focused, true, key, modifiers, text, false);
        if (target)
            QTest::simulateEvent(target.data(), false, key, modifiers, text, false);
    }
}

// Types a text on the keyboard of the active window.
inline void Type(const QString& text)
{
    for (QChar c : text)
        Strike(QTest::asciiToKey(char(c.unicode())), Qt::NoModifier, QString(c), Delivery::Window);
}

// The settings screen as the operator meets it: it opens modally, takes the focus, and the
// operator leaves it with "종 료".
inline void VisitSettingsScreen(QWidget* parent)
{
    TfrmSetup setup(parent);
    QTimer::singleShot(0, &setup, [&setup] {
        const bool active = QTest::qWaitForWindowActive(&setup);
        QTest::mouseClick(setup.btnExit, Qt::LeftButton);
        if (!active)
            QTest::qFail("the settings screen did not take the focus", __FILE__, __LINE__);
    });
    setup.exec();
}

}  // namespace op

Q_DECLARE_METATYPE(op::Delivery)
