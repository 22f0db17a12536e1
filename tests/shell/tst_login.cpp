// The login screen: the keypad and the confirmation, on a demo day in SQLite, every box scripted.
#include "app/Login_F.h"
#include "db/RunValues.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/shell/Fixture.h"
#include "ui/Widgets.h"

#include <QFile>
#include <QLineEdit>
#include <QSqlDriver>
#include <QPushButton>
#include <QSqlDatabase>
#include <QtTest>

#include <sqlite3.h>

namespace {

// Reads the background colour the widget's palette holds, so the check needs no rendered pixels.
QColor base(const QLineEdit* e)
{
    return e->palette().color(QPalette::Base);
}

// The keypad writes to the field shown light green; the other one is white.
void verifyActive(const TfrmLogin_F& f, int field)
{
    // The form's own state and both colours are compared together, so a switch that updates only
    // one of them fails. Field 1 is the user number and 0 the password.
    QCOMPARE(f.LoginEntryField, field);
    QCOMPARE(base(f.edtUsrId), field == 1 ? ui::LightGreen : ui::White);
    QCOMPARE(base(f.edtPssWrd), field == 1 ? ui::White : ui::LightGreen);
}

// Switches by a real mouse click instead of assigning LoginEntryField, so the form's own handling
// of the click is exercised too. Any value other than 1 picks the password.
void makeActive(TfrmLogin_F& f, int field)
{
    QTest::mouseClick(field == 1 ? f.edtUsrId : f.edtPssWrd, Qt::LeftButton);
}

// A server whose clock cannot be read for a number of reads, then can: getdate() on the demo
// database fails in one of the ways a server's date read fails, and then answers again.
struct FailingClock {
    // Error makes the statement itself fail. NoDate and Null let it succeed but hand back a value
    // that is no usable date.
    enum class Way { Error, NoDate, Null };
    Way way = Way::Error;
    // Counted down once per call of getdate(). With 2, the first two calls fail and the third
    // answers with the time. The rows of serverDateUnread therefore fit only while one
    // confirmation uses up one failure.
    int failures = 1;

    // Static because SQLite takes a plain function pointer; the object comes back through the user
    // data that install() registers.
    static void call(sqlite3_context* ctx, int, sqlite3_value**)
    {
        auto* self = static_cast<FailingClock*>(sqlite3_user_data(ctx));
        if (self->failures > 0) {
            --self->failures;
            switch (self->way) {
            case Way::Error:
                sqlite3_result_error(ctx, "the server's clock cannot be read", -1);
                return;
            case Way::NoDate:
                sqlite3_result_text(ctx, "1900-00-00", -1, SQLITE_TRANSIENT);
                return;
            case Way::Null:
                sqlite3_result_null(ctx);
                return;
            }
        }
        // Local time, because the tests compare the resulting date with QDate::currentDate(),
        // which is local as well.
        const QByteArray now = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the byte array
        // is gone once this function returns.
        sqlite3_result_text(ctx, now.constData(), int(now.size()), SQLITE_TRANSIENT);
    }
    // Put in place of the connection's getdate().
    bool install(QSqlDatabase db)
    {
        // The driver hands out its native handle in a QVariant. The type name is checked before
        // the cast, so a connection of another driver gives false instead of a misread pointer.
        const QVariant v = db.driver()->handle();
        if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
            return false;
        sqlite3* h = *static_cast<sqlite3* const*>(v.data());
        // Registering the same name, argument count and encoding replaces the earlier definition.
        // SQLite keeps only the pointer to this object, so the object must outlive every getdate()
        // call on the connection.
        return h && sqlite3_create_function(h, "getdate", 0, SQLITE_UTF8, this, call, nullptr, nullptr) == SQLITE_OK;
    }
};

}  // namespace

// Every test creates its ScriptedMessages before the form, so the form is destroyed first and the
// script is still there while it goes. Run values such as LoginOk and ServerDate are globals, read
// directly after the clicks.
class TestLogin : public QObject {
    Q_OBJECT
    std::unique_ptr<DemoFixture> fixture;

private slots:
    // Qt Test runs init() and cleanup() around each data row, not just each method, so a row that
    // connects elsewhere or replaces getdate() does not hand its fixture to the next.
    void init() { fixture = std::make_unique<DemoFixture>(); }
    void cleanup() { fixture.reset(); }

    void keypad_data();
    void keypad();
    void confirm_data();
    void confirm();
    void unreachableDatabase_data();
    void unreachableDatabase();
    void serverDateUnread_data();
    void serverDateUnread();
    void exitAsks_data();
    void exitAsks();
    void typingIsNotLimited();
    void escapeDoesNotLeave();
};

void TestLogin::keypad_data()
{
    // Columns up to "keys" set the scene and the rest is the expected outcome. An empty message
    // means that no box may appear.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("keys");  // digits; C is the cancel button
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("userAfter");
    QTest::addColumn<QString>("passwordAfter");
    QTest::addColumn<int>("fieldAfter");

    const QString tooLong = QStringLiteral("등록된 사용자번호 길이초과");
    QTest::newRow("digits go to the user number") << ""
                                                  << "" << 1 << "1001"
                                                  << ""
                                                  << "1001"
                                                  << "" << 1;
    // Ten digits plus one make eleven, the longest number the keypad builds.
    QTest::newRow("the eleventh digit fits") << "1234567890"
                                             << "" << 1 << "1"
                                             << ""
                                             << "12345678901"
                                             << "" << 1;
    QTest::newRow("the twelfth digit is refused") << "12345678901"
                                                  << "" << 1 << "2" << tooLong << "12345678901"
                                                  << "" << 1;
    // Typing can already have gone past the limit. The keypad then refuses to add but does not cut
    // the thirteen digits back to eleven.
    QTest::newRow("typed past eleven, the keypad refuses") << "1234567890123"
                                                           << "" << 1 << "4" << tooLong << "1234567890123"
                                                           << "" << 1;
    QTest::newRow("digits go to the password") << "1001"
                                               << "12" << 0 << "34"
                                               << ""
                                               << "1001"
                                               << "1234" << 0;
    QTest::newRow("the password has no limit") << "1001"
                                               << "" << 0 << "123456789012345"
                                               << ""
                                               << "1001"
                                               << "123456789012345" << 0;
    // The digit is lost along with the "99" already there: both fields end empty and the user
    // number becomes the active field.
    QTest::newRow("a password digit without a user number resets") << ""
                                                                   << "99" << 0 << "5"
                                                                   << "사용자 번호를 입력하십시요"
                                                                   << ""
                                                                   << "" << 1;
    QTest::newRow("cancel clears both fields") << "1001"
                                               << "12" << 0 << "C"
                                               << ""
                                               << ""
                                               << "" << 1;
}

void TestLogin::keypad()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, field);
    QFETCH(QString, keys);
    QFETCH(QString, message);
    QFETCH(QString, userAfter);
    QFETCH(QString, passwordAfter);
    QFETCH(int, fieldAfter);

    ScriptedMessages m;
    if (!message.isEmpty())
        m.expectMessage(message);
    TfrmLogin_F f;
    f.show();
    f.edtUsrId->setText(user);
    f.edtPssWrd->setText(password);
    // The fields are filled before the click, and the starting state is verified, so a wrong field
    // at the end can only come from the keys.
    makeActive(f, field);
    verifyActive(f, field);

    for (QChar k : keys) {
        // Buttons are found by object name: the keys "1001" press btn1, btn0, btn0 and btn1, while
        // C presses btnClr. Renaming a button in the form breaks this lookup.
        const QString name = k == u'C' ? QStringLiteral("btnClr") : QStringLiteral("btn") + k;
        auto* b = f.findChild<QPushButton*>(name);
        // Stops the row with the missing name before the null pointer would be used.
        QVERIFY2(b, qPrintable(name));
        QCOMPARE(b->accessibleDescription(), name);
        b->click();
    }
    VERIFY_MESSAGES(m);
    QCOMPARE(f.edtUsrId->text(), userAfter);
    QCOMPARE(f.edtPssWrd->text(), passwordAfter);
    verifyActive(f, fieldAfter);
    QVERIFY(f.isVisible());
}

void TestLogin::confirm_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("fieldAfter");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("userName");

    // Ends in an exclamation mark, unlike the keypad's message for the same situation, so the two
    // texts cannot share one constant.
    const QString enterUser = QStringLiteral("사용자 번호를 입력하십시요!");
    const QString noUser = QStringLiteral("사용자 번호가 존재하지 않습니다!");
    const QString wrong = QStringLiteral("비밀번호를 확인하세요.");
    // Boxes without a caption leave the active field where it was: 0 stays 0 here, and 1 stays 1
    // in the next row.
    QTest::newRow("no user number") << ""
                                    << "1234" << 0 << enterUser << "" << 0 << false << "";
    QTest::newRow("blanks are no user number") << "   "
                                               << "1234" << 1 << enterUser << "" << 1 << false << "";
    // Both entries are bad, and the expected box names the user number, which fixes the order of
    // the checks. The active field moves from 0 to 1.
    QTest::newRow("unknown number, before the empty password")
        << "9999"
        << "" << 0 << noUser << "사용자번호확인" << 1 << false << "";
    // Two blanks count as an empty password, so the password is trimmed before it is tested.
    QTest::newRow("empty password") << "1001"
                                    << "  " << 1 << "암호를 입력하십시요!"
                                    << "" << 1 << false << "";
    QTest::newRow("wrong password") << "1001"
                                    << "4321" << 1 << wrong << "접속실패" << 0 << false << "";
    // 5678 is the valid password of 1002, as the last row shows. It must not open 1001, so the
    // password has to be compared with that of the typed user.
    QTest::newRow("another user's password") << "1001"
                                             << "5678" << 1 << wrong << "접속실패" << 0 << false << "";
    QTest::newRow("right, with blanks around") << " 1001 "
                                               << " 1234 " << 0 << ""
                                               << "" << 0 << true << "김철수";
    QTest::newRow("second user") << "1002"
                                 << "5678" << 1 << ""
                                 << "" << 1 << true << "이영희";
}

void TestLogin::confirm()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, field);
    QFETCH(QString, message);
    QFETCH(QString, caption);
    QFETCH(int, fieldAfter);
    QFETCH(bool, ok);
    QFETCH(QString, userName);

    ScriptedMessages m;
    if (!message.isEmpty())
        m.expectMessage(message, caption);
    TfrmLogin_F f;
    f.show();
    f.edtUsrId->setText(user);
    f.edtPssWrd->setText(password);
    // The active field and the keyboard focus start out together, because a box with a caption is
    // expected to move both.
    makeActive(f, field);
    (field == 1 ? f.edtUsrId : f.edtPssWrd)->setFocus();

    // The date is taken on both sides of the click. If midnight passes in between, the server date
    // may be either day and the check still holds.
    const QDate before = QDate::currentDate();
    f.btnOk->click();
    const QDate after = QDate::currentDate();
    VERIFY_MESSAGES(m);

    QCOMPARE(LoginOk, ok);
    if (ok) {
        QCOMPARE(f.result(), int(QDialog::Accepted));
        QVERIFY(!f.isVisible());
        // The run value holds the trimmed number: " 1001 " typed gives "1001".
        QCOMPARE(LoginUserId, user.trimmed());
        QCOMPARE(LoginUserName, userName);
        QVERIFY2(ServerDate.date() >= before && ServerDate.date() <= after, qPrintable(ServerDate.toString()));
        return;
    }
    // A failed confirmation leaves the screen open with what was typed.
    QVERIFY(f.isVisible());
    QCOMPARE(LoginUserId, QString());
    QCOMPARE(LoginUserName, QString());
    QCOMPARE(ServerDate, DateTimeEpoch());
    // Compared with the untrimmed input, so blanks the confirmation ignored must still stand in
    // the field.
    QCOMPARE(f.edtUsrId->text(), user);
    QCOMPARE(f.edtPssWrd->text(), password);
    verifyActive(f, fieldAfter);
    if (!message.isEmpty() && !caption.isEmpty())  // the boxes with a caption move the focus too
        QCOMPARE(f.focusWidget(), fieldAfter == 1 ? f.edtUsrId : f.edtPssWrd);
}

void TestLogin::unreachableDatabase_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("database file missing") << "missing";
    QTest::newRow("file is no database") << "garbage";
    // Without the PostgreSQL driver the row is left out, since the failure would then be a missing
    // driver and not a refused connection.
    if (QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QTest::newRow("server refuses the connection") << "refused";
}

void TestLogin::unreachableDatabase()
{
    QFETCH(QString, kind);
    if (kind == u"missing") {
        // The file is never created. SQLite by default creates a missing database when opening it,
        // so this row demands an error where an empty new database could have appeared.
        fixture->connect(fixture->dir.filePath(QStringLiteral("nowhere.db")));
    } else if (kind == u"garbage") {
        const QString path = fixture->dir.filePath(QStringLiteral("garbage.db"));
        QFile g(path);
        QVERIFY(g.open(QIODevice::WriteOnly));
        // SQLite does not read the file header until the first access, so opening such a file can
        // succeed and the error come only with a later statement. The login must report that as a
        // failed connection too.
        g.write(QByteArray(4096, 'x'));
        g.close();
        fixture->connect(path);
    } else {
        // A server address where nothing listens (port 1 is never a database).
        InstallConfig c;
        c.driver = QStringLiteral("postgres");
        c.database = QStringLiteral("auction");
        c.host = QStringLiteral("127.0.0.1");
        c.port = 1;
        c.user = QStringLiteral("station");
        c.password = QStringLiteral("secret-db-password");
        fixture->connect(c);
    }

    ScriptedMessages m;
    // The expected text ends at the line break because what follows is the driver's own wording,
    // which differs from row to row.
    m.expectMessage(QStringLiteral("데이터베이스에 연결할 수 없습니다.\n"), QStringLiteral("연결실패"), true);
    TfrmLogin_F f;
    f.show();
    f.edtUsrId->setText(QStringLiteral("1001"));
    f.edtPssWrd->setText(QStringLiteral("1234"));
    f.btnOk->click();
    VERIFY_MESSAGES(m);
    // The database's own text follows, and no password appears in it.
    const QString shown = m.seen().value(0);
    // An entry in seen() is the caption, a bar and the text. Being longer than the fixed part
    // proves that a reason follows. It also fails on an empty entry, for which the two password
    // checks below would pass without meaning anything.
    QVERIFY2(shown.size() > QStringLiteral("연결실패|데이터베이스에 연결할 수 없습니다.\n").size(), qPrintable(shown));
    QVERIFY(!shown.contains(QStringLiteral("1234")));
    QVERIFY(!shown.contains(QStringLiteral("secret-db-password")));
    QVERIFY(!LoginOk);
    QVERIFY(f.isVisible());
}

void TestLogin::serverDateUnread_data()
{
    // The enum travels as an int and is cast back in the test, which spares registering it as a
    // metatype.
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("failures");
    QTest::newRow("the clock statement fails") << int(FailingClock::Way::Error) << 1;
    QTest::newRow("no date (1900-00-00)") << int(FailingClock::Way::NoDate) << 1;
    QTest::newRow("a null date") << int(FailingClock::Way::Null) << 1;
    QTest::newRow("fails twice, the third try") << int(FailingClock::Way::Error) << 2;
}

// A login whose server date cannot be read does not succeed: no screen may open on a date the
// server did not give. The login says so and stays open; a later try that reads it logs in.
void TestLogin::serverDateUnread()
{
    QFETCH(int, way);
    QFETCH(int, failures);
    FailingClock clock{FailingClock::Way(way), failures};
    // It has to be the connection the login itself reads through, or the clock would never fail.
    QVERIFY(clock.install(Dm_Grd->Database()));

    ScriptedMessages m;
    // One box is scripted for each refused try, all before the first click.
    for (int i = 0; i < failures; ++i)
        m.expectMessage(QStringLiteral("서버의 날짜를 읽을 수 없습니다.\n"), QStringLiteral("날짜확인"), true);
    TfrmLogin_F f;
    f.show();
    f.edtUsrId->setText(QStringLiteral("1001"));
    f.edtPssWrd->setText(QStringLiteral("1234"));
    for (int i = 0; i < failures; ++i) {
        f.btnOk->click();
        QVERIFY(f.isVisible());
        QVERIFY(!LoginOk);
        // Rejected is also the result a QDialog starts with, so this shows that the dialog was not
        // accepted, not that it was closed.
        QCOMPARE(f.result(), int(QDialog::Rejected));
        QCOMPARE(ServerDate, DateTimeEpoch());
        // Number and password are right here, yet the user must not be published while the date is
        // missing.
        QCOMPARE(LoginUserId, QString());
        QCOMPARE(LoginUserName, QString());
        QCOMPARE(f.edtUsrId->text(), QStringLiteral("1001"));
        QCOMPARE(f.edtPssWrd->text(), QStringLiteral("1234"));
    }
    VERIFY_MESSAGES(m);
    QCOMPARE(m.seen().size(), failures);

    const QDate before = QDate::currentDate();
    f.btnOk->click();
    VERIFY_MESSAGES(m);
    // The count is unchanged, so the successful try showed no further box.
    QCOMPARE(m.seen().size(), failures);
    QVERIFY(LoginOk);
    QVERIFY(!LoginOffline);
    QCOMPARE(f.result(), int(QDialog::Accepted));
    QCOMPARE(LoginUserId, QStringLiteral("1001"));
    QVERIFY2(ServerDate.date() >= before && ServerDate.date() <= QDate::currentDate(),
             qPrintable(ServerDate.toString(Qt::ISODate)));
}

void TestLogin::exitAsks_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes ends") << true;
    QTest::newRow("no leaves everything") << false;
}

void TestLogin::exitAsks()
{
    QFETCH(bool, yes);
    ScriptedMessages m;
    m.expectQuestion(QStringLiteral("프로그램을 종료하시겠습니까?"), yes, QStringLiteral("작업종료"));
    TfrmLogin_F f;
    f.show();
    f.edtUsrId->setText(QStringLiteral("1001"));
    f.edtPssWrd->setText(QStringLiteral("12"));
    // The password is made active because clearing the form would return to the user number; after
    // a "no" the unchanged field shows that nothing was reset.
    makeActive(f, 0);
    LoginOk = true;  // so that the exit visibly sets it
    f.btnExt->click();
    VERIFY_MESSAGES(m);
    if (yes) {
        QVERIFY(!LoginOk);
        QVERIFY(!f.isVisible());
        QCOMPARE(f.result(), int(QDialog::Rejected));
    } else {
        QVERIFY(LoginOk);
        QVERIFY(f.isVisible());
        QCOMPARE(f.edtUsrId->text(), QStringLiteral("1001"));
        QCOMPARE(f.edtPssWrd->text(), QStringLiteral("12"));
        verifyActive(f, 0);
    }
}

void TestLogin::typingIsNotLimited()
{
    ScriptedMessages m;
    TfrmLogin_F f;
    f.show();
    f.edtUsrId->setFocus();
    // Fourteen digits go in through key events without a box, so the limit of eleven belongs to
    // the keypad and not to the field.
    QTest::keyClicks(f.edtUsrId, QStringLiteral("12345678901234"));
    QCOMPARE(f.edtUsrId->text(), QStringLiteral("12345678901234"));
    VERIFY_MESSAGES(m);
}

void TestLogin::escapeDoesNotLeave()
{
    // Only the exit button (after its question) and the close box leave the login: a stray
    // Escape on a keyboard must not end the program.
    ScriptedMessages m;
    TfrmLogin_F f;
    f.show();
    // Keyboard focus takes effect only in an active window, so the test waits before setting it
    // and sending the key.
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.edtPssWrd->setFocus();
    // A QDialog by default rejects itself on Escape, and a line edit passes the key up to it. The
    // form has to override that for this test to hold.
    QTest::keyClick(f.edtPssWrd, Qt::Key_Escape);
    QVERIFY(f.isVisible());
    QVERIFY(!LoginOk);
    VERIFY_MESSAGES(m);
    // The password shows a "*" for every character.
    f.edtPssWrd->setText(QStringLiteral("1234"));
    // displayText() gives what is drawn, where text() would give the password itself. It also pins
    // the mask to an asterisk instead of the style's own character.
    QCOMPARE(f.edtPssWrd->displayText(), QStringLiteral("****"));
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestLogin)
#include "tst_login.moc"
