// The pig screen waiting for a database that does not answer at once: the statements run on
// the database thread, held back here by a gate the test opens. Meanwhile the event loop runs
// (a timer fires, the wait sign shows), a touch on the keypad is dropped rather than applied
// afterwards, a box opened meanwhile closes on its own OK, and a tag read from the controller
// waits and is handled after the command.
#include "db/DbThread.h"
#include "ui/DbWait.h"
#include "ui/Messages.h"
#include "tests/pig/PigFixture.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QElapsedTimer>
#include <QTimer>

using namespace pigtest;

class TestPigWait : public QObject {
    Q_OBJECT
private slots:
    void registerWaitsWithoutFreezing();
    void lockedDatabaseFailsWithinItsTimeout();
    void linkBoxDuringWaitTakesItsOk_data();
    void linkBoxDuringWaitTakesItsOk();
};

void TestPigWait::registerWaitsWithoutFreezing()
{
    Fixture f;
    f.addShipment();
    // The station's connection belongs to the database thread: the fixture's goes.
    Dm_Grd->CloseConnection();
    {
        QSqlDatabase check = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        check.setDatabaseName(f.db.path());
        QVERIFY(check.open());
    }
    auto bindingOf = [](const QString& tag) {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("check")));
        q.prepare(QStringLiteral("select receive_no || ':' || mt_no from auctag where tag_no = ?"));
        q.addBindValue(tag);
        q.exec();
        return q.next() ? q.value(0).toString() : QString();
    };

    {
        DbThread dbThread;
        TfrmPig_F& s = f.open();
        QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/1"));
        s.edTagNo->setText(QStringLiteral("41000000001"));

        // The database is busy until the gate opens.
        QSemaphore gate;
        dbThread.Post([&gate] { gate.acquire(); });

        bool ticked = false;
        bool signShown = false;
        QTimer::singleShot(100, [&] {
            ticked = true;
            // A touch on "7" and a tag read while the station waits.
            QTest::mouseClick(s.Keypad[6], Qt::LeftButton);
            f.port->inject(TagRead("41000000009"));
        });
        QTimer::singleShot(700, [&] {
            const QLabel* sign = s.findChild<QLabel*>(QStringLiteral("dbWaitSign"));
            signShown = sign && sign->isVisible();
            gate.release();
        });
        s.btnSavClick();

        QVERIFY(ticked);
        QVERIFY(signShown);
        QVERIFY(!s.findChild<QLabel*>(QStringLiteral("dbWaitSign")));
        // The registration went to the carcass shown when it was asked for.
        QCOMPARE(bindingOf(QStringLiteral("41000000001")), QStringLiteral("1:1"));
        QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/2"));
        // The touch made during the wait changed nothing.
        QCOMPARE(s.pnNo->text(), QStringLiteral("1"));
        // The tag read waited and was handled after the command, in order.
        QTRY_COMPARE(s.edTagNo->text(), QStringLiteral("41000000009"));
        VERIFY_MESSAGES(f.messages);

        // A statement that got no answer: the screen says the server does not answer, until a
        // statement succeeds again (here the carcass range read on a touch).
        const QLabel* down = s.findChild<QLabel*>(QStringLiteral("serverDown"));
        QVERIFY(!down->isVisibleTo(&s));
        ui::WaitForDatabase([] { (void)Dm_Grd->Failure(QSqlError(), true); });
        QVERIFY(down->isVisibleTo(&s));
        QVERIFY(s.windowTitle().contains(db::ServerState::Text(db::Server::NotAnswering)));
        s.pnJiNoClick();
        QVERIFY(!down->isVisibleTo(&s));
        QCOMPARE(s.windowTitle(), QStringLiteral("frmPig_F"));
        f.screen.reset();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

// Another program holds the embedded database's write lock: the registration waits for the
// installation file's timeout (1 s here), with the screen alive, and fails with the Korean
// message; the server's state is shown until a statement succeeds; once the lock is gone the
// next registration is written, once.
void TestPigWait::lockedDatabaseFailsWithinItsTimeout()
{
    Fixture f;
    f.addShipment();
    InstallConfig cfg = Dm_Grd->Config();
    cfg.timeoutSeconds = 1;
    Dm_Grd->CloseConnection();
    TDm_Grd* const fixtureDm = Dm_Grd;
    {
        TDm_Grd dm(cfg);
        Dm_Grd = &dm;
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(f.db.path());
        QVERIFY(other.open());
        auto rows = [&other](const QString& table) {
            QSqlQuery q(other);
            q.exec(QStringLiteral("select count(*) from ") + table);
            return q.next() ? q.value(0).toInt() : -1;
        };
        {
            DbThread dbThread;
            TfrmPig_F& s = f.open();
            s.edTagNo->setText(QStringLiteral("41000000001"));
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("begin immediate")));

            int ticks = 0;
            QTimer ticker;
            QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
            ticker.start(100);
            QTimer::singleShot(300, [&] { QTest::mouseClick(s.Keypad[6], Qt::LeftButton); });
            f.messages.expectMessage(QStringLiteral(
                                         "자료등록 오류입니다! 확인하세요 데이터베이스가 응답하지 않습니다 (1초)"),
                                     QString(), true);
            QElapsedTimer clock;
            clock.start();
            s.btnSavClick();
            const qint64 waited = clock.elapsed();
            VERIFY_MESSAGES(f.messages);
            QVERIFY2(waited >= 900 && waited < 3000, qPrintable(QString::number(waited)));
            QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));  // the event loop ran meanwhile
            QCOMPARE(s.PnMsg3->text(), QStringLiteral("오류"));
            QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/1"));  // the touch changed nothing

            QVERIFY(lock.exec(QStringLiteral("rollback")));
            s.btnSavClick();
            QCOMPARE(rows(QStringLiteral("auctag")), 1);
            QCOMPARE(rows(QStringLiteral("auclogtag")), 1);
            QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/2"));

            f.screen.reset();
        }
        other.close();
        Dm_Grd = fixtureDm;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
}

void TestPigWait::linkBoxDuringWaitTakesItsOk_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<int>("answerAt");  // ms after the start of the wait, at the earliest
    QTest::newRow("a touch on 확인") << false << 0;
    QTest::newRow("the Enter key") << true << 0;
    // The wait sign shows 300 ms into the wait, here while the box is open: it stays over the
    // waiting screen and leaves the box's button free.
    QTest::newRow("a touch on 확인 with the wait sign shown") << false << 600;
}

// A silent controller and a locked database at once: the link watch's box opens while the
// registration waits for the write lock. It is a real message box, and the operator's touch on
// its 확인 (or the Enter key) closes it while the wait goes on; touches on the waiting screen
// before and after the box are still dropped. Once the lock is gone the registration is
// written, once, and the screen moves on.
void TestPigWait::linkBoxDuringWaitTakesItsOk()
{
    QFETCH(bool, byKey);
    QFETCH(int, answerAt);
    Fixture f;
    f.addShipment();
    InstallConfig cfg = Dm_Grd->Config();
    cfg.timeoutSeconds = 5;
    Dm_Grd->CloseConnection();
    TDm_Grd* const fixtureDm = Dm_Grd;
    // The station's own boxes, not the scripted ones.
    msg::UseMessageBoxes();
    msg::setService(nullptr);
    struct Restore {
        ScriptedMessages* scripted;
        TDm_Grd* dm;
        ~Restore()
        {
            msg::setDefaultService(nullptr);
            msg::setService(scripted);
            Dm_Grd = dm;
        }
    } restore{&f.messages, fixtureDm};
    {
        TDm_Grd dm(cfg);
        Dm_Grd = &dm;
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(f.db.path());
        QVERIFY(other.open());
        auto rows = [&other](const QString& table) {
            QSqlQuery q(other);
            q.exec(QStringLiteral("select count(*) from ") + table);
            return q.next() ? q.value(0).toInt() : -1;
        };
        {
            DbThread dbThread;
            TfrmPig_F& s = f.open();
            s.edTagNo->setText(QStringLiteral("41000000001"));
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("begin immediate")));

            // A real touch on the waiting screen: through the window system, as the station gets it.
            auto touchSeven = [&s] {
                QPushButton* seven = s.Keypad[6];
                QTest::mouseClick(s.windowHandle(), Qt::LeftButton, {}, seven->mapTo(&s, seven->rect().center()));
            };
            QString boxText;
            bool boxClosedByOperator = false;
            bool lockReleased = false;
            bool signOnBox = false;
            QStringList leftOpen;  // boxes that would not close (closed by force so the test ends)
            QElapsedTimer clock;
            QTimer watcher;
            int phase = 0;
            qint64 closedAt = 0;
            QObject::connect(&watcher, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (phase == 0 && clock.elapsed() >= 100) {
                    touchSeven();  // before the box
                    phase = 1;
                } else if (phase == 1 && box && box->isVisible() && clock.elapsed() >= answerAt) {
                    boxText = box->text();
                    signOnBox = box->findChild<QLabel*>(QStringLiteral("dbWaitSign")) != nullptr;
                    QPushButton* ok = box->findChild<QPushButton*>();
                    if (byKey)
                        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
                    else
                        QTest::mouseClick(box->windowHandle(), Qt::LeftButton, {}, ok->mapTo(box, ok->rect().center()));
                    phase = 2;
                    closedAt = clock.elapsed();
                } else if (phase == 2) {
                    if (!box || !box->isVisible()) {
                        boxClosedByOperator = leftOpen.isEmpty();
                        touchSeven();  // after the box, the registration still waiting
                        phase = 3;
                    } else if (clock.elapsed() - closedAt > 1500) {
                        leftOpen << box->text();
                        box->done(0);
                    }
                } else if (phase == 3) {
                    lockReleased = lock.exec(QStringLiteral("rollback"));
                    phase = 4;
                } else if (phase >= 4 && box && box->isVisible()) {
                    leftOpen << box->text();  // no other box was expected
                    box->done(0);
                }
            });
            watcher.start(50);
            // The link watch: no answer to its checks, the fourth tick opens the box.
            s.link()->LinkTicks = 0;
            s.link()->tmConnect.start(60);
            clock.start();
            s.btnSavClick();
            const qint64 waited = clock.elapsed();
            watcher.stop();
            s.link()->tmConnect.stop();

            QCOMPARE(boxText, QStringLiteral("컨트롤러 상태를 확인하십시요!"));
            QVERIFY(!signOnBox);
            QVERIFY2(boxClosedByOperator, qPrintable(leftOpen.join(u'|')));
            QVERIFY2(leftOpen.isEmpty(), qPrintable(leftOpen.join(u'|')));
            QVERIFY(lockReleased);
            QVERIFY2(waited < 4500, qPrintable(QString::number(waited)));  // written, not failed on the timeout
            QCOMPARE(rows(QStringLiteral("auctag")), 1);
            QCOMPARE(rows(QStringLiteral("auclogtag")), 1);
            // The touches on the waiting screen changed nothing; the screen went on to the next carcass.
            QCOMPARE(s.pnNo->text() + "/" + s.pnJiNo->text(), QStringLiteral("1/2"));
            QVERIFY(!QApplication::activeModalWidget() || QApplication::activeModalWidget() == &s);
            f.screen.reset();
        }
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
}

QTEST_MAIN(TestPigWait)
#include "tst_pig_wait.moc"
