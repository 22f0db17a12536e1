#pragma once
// What every tagging-screen test starts from, for either screen: a fresh embedded database
// (Dm_Grd), a working directory with Setup.ini (COM1, the office and lamp time given), a
// logged-in operator on a given day (the station's parts the screen is made with), scripted
// message boxes, a counted settings screen and a fake controller port. The pig and cattle
// fixtures add their shipments and helpers.
#include "db/RunValues.h"
#include "tests/common/FakePort.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/common/TestDb.h"
#include "tests/common/TestParts.h"
#include "ui/TagScreen.h"

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <memory>

template <typename Screen>
class ScreenWorld {
public:
    ScreenWorld(const QString& office, const QDateTime& serverDate, const QString& lamp) : workDate(serverDate.date())
    {
        work.writeSetup(QStringLiteral("0"), QStringLiteral("2"), office, lamp);
        ResetRunValues();
        TagScreen::SetupOpener = [this](QWidget*) {
            ++setupOpenings;
            if (onSetup)
                onSetup();
        };
    }
    ~ScreenWorld()
    {
        screen.reset();
        TagScreen::SetupOpener = nullptr;
    }
    ScreenWorld(const ScreenWorld&) = delete;
    ScreenWorld& operator=(const ScreenWorld&) = delete;

    // Creates the screen (its opening runs in the constructor) on a fake port, with the parts
    // the application would build after the login.
    Screen& create()
    {
        if (!port)
            port = new FakePort;
        screen = std::make_unique<Screen>(TestParts(workDate, oper), nullptr, port);
        return *screen;
    }
    // The screen on the display and active, so that touches, keys and the focus behave as at
    // the station.
    Screen& createShown()
    {
        create();
        screen->show();
        if (!QTest::qWaitForWindowActive(screen.get()))
            qWarning("the tagging screen did not become active");
        return *screen;
    }
    // Bytes from the controller; the link takes them up at once (and what waited on a hold once
    // the events are processed).
    void send(const QByteArray& bytes)
    {
        port->writes.clear();
        port->inject(bytes);
        QCoreApplication::processEvents();
    }
    int count(const QString& sql) { return db.scalar(sql).toInt(); }

    QDate workDate;                      // the login's date
    tagging::Operator oper = TestOperator;  // who logged in
    TestDb db;
    TempWorkDir work;
    ScriptedMessages messages;
    FakePort* port = nullptr;  // owned by the screen's link
    std::unique_ptr<Screen> screen;
    int setupOpenings = 0;
    std::function<void()> onSetup;  // what a settings screen does while it is open
};
