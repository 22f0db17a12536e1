// Start-up flow around the selection screen: the login comes first, a failed login ends the
// run, a tagging screen runs modally and then the selection closes for good.
#include "app/Login_F.h"
#include "app/Sel_F.h"
#include "db/RunValues.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/shell/Fixture.h"
#include "ui/Widgets.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <optional>

namespace {

// Acts on the login screen once its modal loop runs (inside the selection's creation).
void onLogin(std::function<void(TfrmLogin_F*)> act)
{
    // The zero timer fires once an event loop runs, so this has to be called before the selection
    // is created: its creation runs the modal login and does not return until that login closes.
    // The action is captured by copy because onLogin has returned by the time the timer fires.
    QTimer::singleShot(0, [act] {
        // The cast gives null when no window is modal or when another kind of window is on top,
        // and the check then names the cause instead of letting the action use a null pointer.
        auto* login = qobject_cast<TfrmLogin_F*>(QApplication::activeModalWidget());
        QVERIFY2(login, "the login screen is not the modal window");
        act(login);
    });
}

// An operator of the demo day with the right password; the click ends the login's modal loop, so
// the selection's creation can go on.
void logIn(TfrmLogin_F* f)
{
    f->edtUsrId->setText(QStringLiteral("1001"));
    f->edtPssWrd->setText(QStringLiteral("1234"));
    f->btnOk->click();
}

// Lets queued closes and deferred deletes run.
void settle()
{
    // processEvents leaves deferred deletes alone when called outside a running loop, so they are
    // sent by hand. A close or a delete can post further events, which the next round picks up.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A stand-in tagging screen that records being run and closes itself.
class FakeScreen : public QDialog {
public:
    // The counter belongs to the test and must outlive the dialog; the selection calls exec() on
    // the screen its factory returns.
    explicit FakeScreen(QWidget* parent, int* runs) : QDialog(parent), runs_(runs) {}
    int exec() override
    {
        ++*runs_;
        // Queued before the loop starts, so it fires as the first thing inside QDialog::exec() and
        // the modal run ends without a user. With the dialog as context, the timer dies with it.
        QTimer::singleShot(0, this, &QDialog::accept);
        return QDialog::exec();
    }

private:
    int* runs_;
};

}  // namespace

// Each test queues its login action first, then creates the selection, and lets settle() carry out
// closes and deletes. The selection is held in a QPointer because it deletes itself when it
// closes; a null pointer is how the tests see that it is gone.
class TestSelection : public QObject {
    Q_OBJECT
    std::unique_ptr<DemoFixture> fixture;

private slots:
    // Runs before each test function and each data row, so every row starts on its own demo
    // database.
    void init() { fixture = std::make_unique<DemoFixture>(); }
    void cleanup() { fixture.reset(); }

    void leavingTheLoginEndsTheRun_data();
    void leavingTheLoginEndsTheRun();
    void loggedInShowsTheSelection();
    void panelRunsItsScreenThenCloses_data();
    void panelRunsItsScreenThenCloses();
    void screenNotBuiltKeepsTheSelection();
    void screenGetsTheOfflineRoadTheMarketChose_data();
    void screenGetsTheOfflineRoadTheMarketChose();
};

void TestSelection::leavingTheLoginEndsTheRun_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("exit button") << false;
    QTest::newRow("window close box") << true;
}

void TestSelection::leavingTheLoginEndsTheRun()
{
    QFETCH(bool, closeBox);
    ScriptedMessages m;
    // The exit button asks before it leaves; the row for the window's close box registers no
    // question.
    if (!closeBox)
        m.expectQuestion(QStringLiteral("프로그램을 종료하시겠습니까?"), true, QStringLiteral("작업종료"));
    onLogin([closeBox](TfrmLogin_F* f) {
        if (closeBox)
            f->close();
        else
            f->btnExt->click();
    });
    // The login has already been left when the constructor returns, so LoginOk can be read at
    // once, before the selection is shown.
    QPointer<TfrmSel_F> sel = new TfrmSel_F;
    QVERIFY(!LoginOk);
    // A selection whose login failed is still shown by its caller; it has to close and delete
    // itself within settle().
    sel->show();
    settle();
    QVERIFY2(sel.isNull(), "the selection stayed after a failed login");
    VERIFY_MESSAGES(m);
}

void TestSelection::loggedInShowsTheSelection()
{
    ScriptedMessages m;
    onLogin(logIn);
    QPointer<TfrmSel_F> sel = new TfrmSel_F;
    QVERIFY(LoginOk);
    QCOMPARE(LoginUserId, QStringLiteral("1001"));
    // Set after the login and before show(), so that an empty list further down can only come from
    // the activation.
    ResultList = QStringList{QStringLiteral("left over")};
    sel->show();
    settle();
    QVERIFY(!sel.isNull());
    QVERIFY(sel->isVisible());
    QVERIFY(ResultList.isEmpty());  // every activation starts an empty list
    QCOMPARE(sel->windowTitle(), QStringLiteral("frmSel_F"));
    QCOMPARE(sel->PnPig->accessibleName(), QStringLiteral("豚(돈)등록"));
    QCOMPARE(sel->PnCow->accessibleName(), QStringLiteral("牛(우)등록"));
    sel->close();  // closing the window ends the run without a tagging screen
    settle();
    QVERIFY(sel.isNull());
    VERIFY_MESSAGES(m);
}

void TestSelection::panelRunsItsScreenThenCloses_data()
{
    QTest::addColumn<bool>("pig");
    QTest::newRow("pig") << true;
    QTest::newRow("cattle") << false;
}

void TestSelection::panelRunsItsScreenThenCloses()
{
    QFETCH(bool, pig);
    ScriptedMessages m;
    int pigRuns = 0, cowRuns = 0;
    // Stays empty until a factory runs, which tells "no screen was made" apart from "made with
    // wrong parts".
    std::optional<ui::StationParts> handed;
    onLogin(logIn);
    // The first factory makes the pig screen, the second the cattle screen. Each has its own
    // counter, so a panel wired to the wrong screen shows up as 0 and 1 the wrong way round.
    QPointer<TfrmSel_F> sel = new TfrmSel_F(
        [&](QWidget* p, const ui::StationParts& parts) {
            handed = parts;
            return new FakeScreen(p, &pigRuns);
        },
        [&](QWidget* p, const ui::StationParts& parts) {
            handed = parts;
            return new FakeScreen(p, &cowRuns);
        });
    sel->show();
    settle();
    QVERIFY(!sel.isNull());
    QTest::mouseClick(pig ? sel->PnPig : sel->PnCow, Qt::LeftButton);
    settle();
    QCOMPARE(pigRuns, pig ? 1 : 0);
    QCOMPARE(cowRuns, pig ? 0 : 1);
    // The screen is made on the parts of the login: its operator, the server's date, the
    // connection holder's server state, both roads to the database.
    QVERIFY(handed);
    QCOMPARE(handed->oper.id, QStringLiteral("1001"));
    QCOMPARE(handed->oper.name, LoginUserName);
    QCOMPARE(handed->workDate, ServerDate.date());
    // The comparison above would also hold if both dates were unset, so the date must be a real
    // one as well.
    QVERIFY(handed->workDate.isValid() && handed->workDate.year() > 2000);
    // Compares addresses: the screen must watch the connection holder's own state object, not a
    // copy of it.
    QCOMPARE(handed->server, &Dm_Grd->State());
    QVERIFY(handed->database && handed->background);
    QVERIFY2(sel.isNull(), "the selection came back after the tagging screen");
    VERIFY_MESSAGES(m);
}

void TestSelection::screenNotBuiltKeepsTheSelection()
{
    ScriptedMessages m;
    m.expectMessage(QStringLiteral("준비 중인 화면입니다"));
    onLogin(logIn);
    // Without factories there is no screen to run, so the click on the panel gives the message and
    // the selection stays usable.
    QPointer<TfrmSel_F> sel = new TfrmSel_F;
    sel->show();
    settle();
    QTest::mouseClick(sel->PnCow, Qt::LeftButton);
    settle();
    QVERIFY(!sel.isNull());
    QVERIFY(sel->isVisible());
    VERIFY_MESSAGES(m);
    // Nothing closed this selection, so the test has to delete it itself.
    delete sel.data();
}

QTEST_MAIN(TestSelection)
void TestSelection::screenGetsTheOfflineRoadTheMarketChose_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("offline=journal") << true;
    QTest::newRow("offline off") << false;
}

void TestSelection::screenGetsTheOfflineRoadTheMarketChose()
{
    QFETCH(bool, journal);
    QTemporaryDir workdir;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workdir.path()));
    // Puts the working directory back on every way out, including the early return of a failed
    // check. Declared after workdir, it is destroyed first, so the process has left the folder
    // before the folder is removed.
    struct Back {
        QString path;
        ~Back() { QDir::setCurrent(path); }
    } back{before};
    // Starts from the fixture's own settings and changes only the offline choice. The reconnect
    // has to come before the selection is created, since the login runs inside that creation.
    InstallConfig c = Dm_Grd->Config();
    c.offlineJournal = journal;
    fixture->connect(c);

    ScriptedMessages m;
    int runs = 0;
    std::optional<ui::StationParts> handed;
    onLogin(logIn);
    QPointer<TfrmSel_F> sel = new TfrmSel_F([&](QWidget* p, const ui::StationParts& parts) {
        handed = parts;
        return new FakeScreen(p, &runs);
    });
    sel->show();
    settle();
    // The journal is expected under its fixed name in the working directory, which is why the test
    // moved into a folder of its own.
    const QString journalPath = QDir(workdir.path()).absoluteFilePath(QStringLiteral("tagstation-journal.sqlite"));
    QTest::mouseClick(sel->PnPig, Qt::LeftButton);
    settle();
    QCOMPARE(runs, 1);
    QVERIFY(handed);
    // With offline off the parts carry no offline road at all, so the path is compared only when
    // there is one.
    QCOMPARE(bool(handed->offline), journal);
    if (handed->offline)
        QCOMPARE(handed->offline->Journal().path(), journalPath);
    VERIFY_MESSAGES(m);
}

#include "tst_selection.moc"
