// The pig screen waiting for a database that does not answer at once: the statements run on
// the database thread, held back here by a gate the test opens. Meanwhile the event loop runs
// (a timer fires, the wait sign shows), a touch on the keypad is dropped rather than applied
// afterwards, and a tag read from the controller waits and is handled after the command.
#include "db/DbThread.h"
#include "tests/pig/PigFixture.h"

#include <QLabel>
#include <QSemaphore>
#include <QSqlQuery>
#include <QTimer>

using namespace pigtest;

class TestPigWait : public QObject {
    Q_OBJECT
private slots:
    void registerWaitsWithoutFreezing();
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
        f.screen.reset();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

QTEST_MAIN(TestPigWait)
#include "tst_pig_wait.moc"
