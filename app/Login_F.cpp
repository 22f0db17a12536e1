/*
 * Shows the login dialog, with a keypad for touch use, and decides whether the operator gets in.
 * Confirming asks the database in a fixed order: does the user exist, is the password right, what
 * is the server's date. A full success keeps the operator's record on the station and a refusal
 * may remove it; when the server is away, that record is what an offline login is judged by. The
 * outcome leaves through shared values such as LoginOk, LoginOffline, LoginUserId and ServerDate,
 * which are set before the dialog closes. LoginEntryField says which field the keypad fills.
 */
#include "app/Login_F.h"

#include "ui/Placement.h"
#include "config/Errors.h"
#include "config/Log.h"
#include "db/Dm_F.h"
#include "db/Journal.h"
#include "db/OperatorCache.h"
#include "db/RunValues.h"
#include "db/TchLib.h"
#include "tagging/Guard.h"
#include "ui/DbWait.h"
#include "ui/Messages.h"
#include "ui/Widgets.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QThread>

#include <exception>

namespace {

// The parent owns the label, so the returned pointer is good for as long as the parent lives.
QLabel* labelPanel(QWidget* parent, const QString& text, const char* name, const QRect& at)
{
    auto* l = ui::Named(new QLabel(text, parent), name);
    l->setGeometry(at);
    l->setAlignment(Qt::AlignCenter);
    l->setFont(ui::KoreanFont(16, true));
    return l;
}

// The small key picture beside the labels.
QPixmap keyPicture(const QSize& size)
{
    // Coordinates below are fractions of the size, so the picture scales: at 56 pixels the ring
    // starts at 4.48 and is 23.52 wide.
    QPixmap pm(size);
    // A new QPixmap has undefined content, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width(), h = size.height();
    p.setPen(QPen(QColor(120, 90, 20), 2));
    p.setBrush(QColor(230, 190, 60));
    p.drawEllipse(QRectF(w * 0.08, h * 0.08, w * 0.42, h * 0.42));
    // Painted over the ring as its hole, so it has to come after it; the hole is white, not
    // transparent.
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(w * 0.2, h * 0.2, w * 0.16, h * 0.16));
    p.setBrush(QColor(230, 190, 60));
    QPolygonF shaft;
    shaft << QPointF(w * 0.42, h * 0.38) << QPointF(w * 0.9, h * 0.86) << QPointF(w * 0.82, h * 0.94)
          << QPointF(w * 0.36, h * 0.46);
    p.drawPolygon(shaft);
    p.drawLine(QPointF(w * 0.7, h * 0.66), QPointF(w * 0.6, h * 0.78));
    p.drawLine(QPointF(w * 0.8, h * 0.76), QPointF(w * 0.7, h * 0.88));
    return pm;
}

// Changes the background alone; the other colours of the field's palette are carried over.
void setFieldColour(QLineEdit* e, const QColor& c)
{
    QPalette p = e->palette();
    p.setColor(QPalette::Base, c);
    e->setPalette(p);
}

}  // namespace

// Lays everything out at fixed pixel positions in a window of fixed size. The widgets have the
// dialog or the keypad panel as parent, so Qt deletes them with it.
TfrmLogin_F::TfrmLogin_F(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("frmLogin"));
    ui::Named(this, "frmLogin");
    setFixedSize(504, 307);

    Image1 = ui::Named(new QLabel(this), "Image1");
    Image1->setGeometry(18, 30, 56, 56);
    Image1->setPixmap(keyPicture(QSize(56, 56)));

    Panel4 = labelPanel(this, QStringLiteral("사용자번호"), "Panel4", QRect(84, 22, 130, 46));
    Panel5 = labelPanel(this, QStringLiteral("암      호"), "Panel5", QRect(84, 80, 130, 46));
    Panel17 = labelPanel(this, QStringLiteral(":"), "Panel17", QRect(214, 22, 22, 46));
    Panel18 = labelPanel(this, QStringLiteral(":"), "Panel18", QRect(214, 80, 22, 46));

    edtUsrId = ui::Named(new QLineEdit(this), "edtUsrId");
    edtUsrId->setGeometry(240, 22, 246, 46);
    edtUsrId->setFont(ui::KoreanFont(20, true));
    edtPssWrd = ui::Named(new QLineEdit(this), "edtPssWrd");
    edtPssWrd->setGeometry(240, 80, 246, 46);
    edtPssWrd->setFont(ui::KoreanFont(20, true));
    edtPssWrd->setEchoMode(QLineEdit::Password);
    edtPssWrd->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // shown as "*"
    // QLineEdit has no signal for a click, so presses on the two fields are picked up in
    // eventFilter().
    edtUsrId->installEventFilter(this);
    edtPssWrd->installEventFilter(this);

    auto* keys = new QWidget(this);
    keys->setGeometry(12, 142, 480, 58);
    auto* grid = new QGridLayout(keys);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    // Handlers run inside Guarded() because an exception must not travel through Qt's event
    // dispatch.
    digitKeys = ui::MakeKeypad(keys, grid, 0, 0, 10, [this](const QString& d) { Guarded([&] { btn1Click(d); }); });
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // a digit instead of confirming.
    for (QPushButton* b : digitKeys)
        b->setAutoDefault(false);

    auto button = [this](const QString& text, const char* name, int x) {
        auto* b = ui::Named(new QPushButton(text, this), name);
        b->setGeometry(x, 222, 152, 62);
        b->setFont(ui::KoreanFont(18, true));
        // A tap leaves the keyboard focus in the field being filled.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        return b;
    };
    btnOk = button(QStringLiteral("확 인"), "btnOk", 12);
    btnClr = button(QStringLiteral("취 소"), "btnClr", 176);
    btnExt = button(QStringLiteral("종 료"), "btnExt", 340);
    btnOk->setDefault(true);  // Enter in a field confirms
    connect(btnOk, &QPushButton::clicked, this, [this] { Guarded([this] { btnOkClick(); }); });
    connect(btnClr, &QPushButton::clicked, this, [this] { Guarded([this] { btnClrClick(); }); });
    connect(btnExt, &QPushButton::clicked, this, [this] { Guarded([this] { btnExtClick(); }); });

    CentreOnScreen(this);
    // Runs once all the widgets exist, because it clears and colours both fields.
    Guarded([this] { FormCreate(); });
    edtUsrId->setFocus();
}

void TfrmLogin_F::FormCreate()
{
    ClearScreen();
}

// Light green marks the field the keypad fills. The value 1 stands for the user number; any other
// value counts as the password.
void TfrmLogin_F::showActiveField()
{
    setFieldColour(edtUsrId, LoginEntryField == 1 ? ui::LightGreen : ui::White);
    setFieldColour(edtPssWrd, LoginEntryField == 1 ? ui::White : ui::LightGreen);
}

// Empties both fields and points the keypad at the user number. The keyboard focus is not moved
// here; callers that want that call setFocus().
void TfrmLogin_F::ClearScreen()
{
    LoginEntryField = 1;
    edtUsrId->clear();
    edtPssWrd->clear();
    showActiveField();
}

void TfrmLogin_F::edtUsrIdClick()
{
    LoginEntryField = 1;
    showActiveField();
}

// Redirects the keypad only. After a wrong password it is called together with setFocus(), so that
// keypad and keyboard go to the same field.
void TfrmLogin_F::edtPssWrdClick()
{
    LoginEntryField = 0;
    showActiveField();
}

// Adds a keypad digit at the end of the active field, wherever the text cursor stands. With 10
// digits in the user number one more is taken; with 11 the key is refused with a message.
void TfrmLogin_F::btn1Click(const QString& digit)
{
    if (LoginEntryField == 1) {
        // The keypad admits at most 11 digits; typing on a keyboard is not limited.
        if (edtUsrId->text().size() >= 11) {
            msg::ShowMessage(QStringLiteral("등록된 사용자번호 길이초과"));
            return;
        }
        edtUsrId->setText(edtUsrId->text() + digit);
        return;
    }
    // A password needs a user number first; without one the digit is dropped and entry starts
    // again at the number.
    if (edtUsrId->text().isEmpty()) {
        msg::ShowMessage(QStringLiteral("사용자 번호를 입력하십시요"));
        ClearScreen();
        return;
    }
    edtPssWrd->setText(edtPssWrd->text() + digit);
}

namespace {

// The database did not answer or the connection to it failed: the server is away (not a
// statement it refused, not a missing database file).
bool serverAway(const DbError& e)
{
    return e.fault() == DbFault::ConnectionLost || e.fault() == DbFault::NoAnswer;
}

// Null while no Dm_Grd exists, so callers test the pointer before reading a setting.
const InstallConfig* installation()
{
    return Dm_Grd ? &Dm_Grd->Config() : nullptr;
}

// The installation keeps operators for a login without the server.
bool keepsOperators()
{
    // Both settings are needed: with offlineLoginDays at 0 no operator is stored or looked up,
    // even when the journal is on.
    const InstallConfig* c = installation();
    return c && c->offlineJournal && c->offlineLoginDays > 0;
}

}  // namespace

// Runs a slow job on a worker thread and returns when it has ended, so the job may capture the
// caller's locals by reference. It must not touch widgets, which belong to the main thread. An
// exception from the job reaches the caller as if it had been called directly.
void TfrmLogin_F::runAside(const std::function<void()>& job)
{
    // The screen takes no input meanwhile (a second touch on 확 인 is not kept for later) but
    // keeps painting.
    QWidget* focus = focusWidget();
    // Disabling the window takes the focus from its field, which is why the focus was noted
    // beforehand and is given back at the end.
    setEnabled(false);
    // An exception leaving a thread would end the process, so it is carried across and thrown
    // again here.
    std::exception_ptr failure;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QEventLoop loop;
    // Connected before the thread starts. The signal is queued to this thread, so even a job that
    // ends before exec() still stops the loop.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // The signal comes shortly before the thread is really over; destroying a running QThread
    // would abort the process.
    worker->wait();
    setEnabled(true);
    if (focus)
        focus->setFocus();
    // Thrown only after the window is enabled again, so a failed job does not leave the screen
    // locked.
    if (failure)
        std::rethrow_exception(failure);
}

// Returns null, with a log line, when the store cannot be opened: keeping operators is an extra,
// and its failure must not stop a login. Each use opens the store anew and closes it when the
// pointer goes out of scope.
std::unique_ptr<journal::OperatorCache> TfrmLogin_F::openOperators()
{
    try {
        return std::make_unique<journal::OperatorCache>(journal::Journal::DefaultPath());
    } catch (const DbError& e) {
        qCWarning(stationlog::lcStation).noquote() << "operators kept for an offline login cannot be used:" << e.text();
        return nullptr;
    }
}

// Called after a full login with the server, when LoginUserName already belongs to `userNo`. A
// store that refuses the record costs only a log line; the login goes on.
void TfrmLogin_F::rememberOperator(const QString& userNo, const QString& password)
{
    if (!keepsOperators())
        return;
    journal::KeptOperator op;
    op.userNo = userNo;
    op.userName = LoginUserName;
    // Kept in UTC, so the age of the login does not shift with the time zone or a clock change.
    op.onlineAt = QDateTime::currentDateTimeUtc();
    // Hashing is done aside so that the window goes on painting; the hash is stored, not the
    // entered text.
    runAside([&] { op.password = journal::PasswordHash::Make(password); });
    if (auto kept = openOperators()) {
        try {
            kept->Keep(op);
        } catch (const DbError& e) {
            qCWarning(stationlog::lcStation).noquote()
                << "operator" << userNo << "not kept for an offline login:" << e.text();
        }
    }
}

// A null `refusedPassword` means the server does not know the user, and the record goes at once.
// Otherwise it goes only when the refused password is the one kept here, so a mistyped password
// does not cost the operator the offline login.
void TfrmLogin_F::forgetOperator(const QString& userNo, const QString& refusedPassword)
{
    if (!keepsOperators())
        return;
    auto kept = openOperators();
    if (!kept)
        return;
    try {
        const std::optional<journal::KeptOperator> op = kept->Find(userNo);
        if (!op)
            return;
        // The server refused a password this station still keeps: it was changed there.
        bool stale = refusedPassword.isNull();
        // Say the kept password is 1234. If the server refuses 1234, the record is out of date and
        // removed; if it refuses 1243, the two do not match and the record stays.
        if (!stale)
            runAside([&] { stale = op->password.Matches(refusedPassword); });
        if (stale) {
            kept->Forget(userNo);
            qCInfo(stationlog::lcStation).noquote() << "operator" << userNo << "no longer kept for an offline login";
        }
    } catch (const DbError& e) {
        qCWarning(stationlog::lcStation).noquote() << "operator" << userNo << "kept record not checked:" << e.text();
    }
}

// Returns false when this is no case for an offline login, and the caller then shows the
// connection failure. True means the matter is settled, by a login or by a refusal already shown,
// so the caller must not add a second message.
bool TfrmLogin_F::offlineLogin(const QString& userNo, const QString& password, const DbError& failure)
{
    const InstallConfig* c = installation();
    if (!c || !c->offlineJournal || !serverAway(failure))
        return false;
    const int days = c->offlineLoginDays;
    // Returns true so that a refusal can be written as a single return statement.
    auto refuse = [&](const char* why) {
        qCWarning(stationlog::lcStation).noquote() << "offline login refused: user" << userNo << "-" << why;
        QString text = QStringLiteral("데이터베이스에 연결할 수 없습니다.\n") + failure.text();
        if (days > 0)
            text += QStringLiteral("\n\n서버 없이는 이 단말기에서 %1일 안에 서버로 로그인한 적이 있는 사용자만 "
                                   "로그인할 수 있습니다.")
                        .arg(days);
        msg::Show(text, QStringLiteral("연결실패"), msg::Icon::Error);
        return true;
    };
    // With no days allowed the store is not opened; `op` stays empty and the login is refused
    // below. An unreadable store ends the same way.
    std::unique_ptr<journal::OperatorCache> kept = days > 0 ? openOperators() : nullptr;
    std::optional<journal::KeptOperator> op;
    if (kept) {
        try {
            op = kept->Find(userNo);
        } catch (const DbError& e) {
            qCWarning(stationlog::lcStation).noquote()
                << "operators kept for an offline login cannot be read:" << e.text();
        }
    }
    if (!op)
        return refuse("not kept on this station");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The age is tested before the password, so a record that is too old is refused whatever was
    // typed.
    if (!op->FreshAt(now, days))
        return refuse("last login with the server too long ago");
    if (password.isEmpty()) {
        msg::ShowMessage(QStringLiteral("암호를 입력하십시요!"));
        return true;
    }
    bool right = false;
    runAside([&] { right = op->password.Matches(password); });
    if (!right) {
        qCWarning(stationlog::lcStation).noquote() << "offline login refused: user" << userNo << "- wrong password";
        msg::Show(QStringLiteral("비밀번호를 확인하세요."), QStringLiteral("접속실패"), msg::Icon::Error);
        edtPssWrdClick();
        edtPssWrd->setFocus();
        return true;
    }
    // The one login whose screens open on a date the server did not give: the station's clock.
    LoginUserId = op->userNo;
    LoginUserName = op->userName;
    ServerDate = QDateTime::currentDateTime();
    LoginOffline = true;
    LoginOk = true;
    qCWarning(stationlog::lcStation).noquote()
        << "login without the server: user" << LoginUserId << LoginUserName << "- last login with the server"
        << op->onlineAt.toLocalTime().toString(Qt::ISODate) << "- working date from the station's clock"
        << ServerDate.date().toString(Qt::ISODate);
    // Shown before accept(), so the operator learns where the working date comes from before the
    // dialog closes.
    msg::Show(QStringLiteral("서버에 연결할 수 없어 오프라인으로 로그인합니다.\n"
                             "작업 날짜(%1)는 서버가 아닌 이 단말기의 시계로 정했습니다.\n"
                             "등록은 작업 기록에 저장되고, 서버가 다시 응답하면 전송됩니다.")
                  .arg(ServerDate.date().toString(QStringLiteral("yyyy-MM-dd"))),
              QStringLiteral("오프라인 로그인"), msg::Icon::Warning);
    accept();
    return true;
}

// Each step returns on failure and leaves the dialog open for another try; accept() is reached
// only after user, password and date have all been settled, or through offlineLogin().
void TfrmLogin_F::btnOkClick()
{
    // Spaces around both entries are dropped, so a password cannot begin or end with one.
    const QString userNo = edtUsrId->text().trimmed();
    const QString password = edtPssWrd->text().trimmed();
    if (userNo.isEmpty()) {
        msg::ShowMessage(QStringLiteral("사용자 번호를 입력하십시요!"));
        return;
    }
    // A database that cannot be asked is a connection failure, never an unknown user; with
    // offline=journal, an operator this station kept may log in without it.
    auto connectionFailed = [&](const std::exception& e) {
        // Only a DbError can lead to an offline login; a configuration error goes straight to the
        // message.
        if (const auto* db = dynamic_cast<const DbError*>(&e); db && offlineLogin(userNo, password, *db))
            return;
        qCWarning(stationlog::lcStation).noquote()
            << "login failed: user" << userNo
            << "- database unreachable:" << stationlog::Redact(QString::fromUtf8(e.what()));
        msg::Show(QStringLiteral("데이터베이스에 연결할 수 없습니다.\n") + QString::fromUtf8(e.what()),
                  QStringLiteral("연결실패"), msg::Icon::Error);
    };
    // Clears what an earlier attempt may have left; only offlineLogin() sets it in this dialog.
    LoginOffline = false;
    bool exists = false;
    try {
        ui::WaitForDatabase([&] { exists = UserExists(userNo); });
    } catch (const DbError& e) {
        connectionFailed(e);
        return;
    } catch (const ConfigError& e) {
        connectionFailed(e);
        return;
    }
    if (!exists) {
        qCWarning(stationlog::lcStation).noquote() << "login refused: user" << userNo << "unknown";
        // The null string tells forgetOperator() to remove the record without comparing passwords.
        forgetOperator(userNo, QString());
        msg::Show(QStringLiteral("사용자 번호가 존재하지 않습니다!"), QStringLiteral("사용자번호확인"),
                  msg::Icon::Error);
        edtUsrIdClick();
        edtUsrId->setFocus();
        return;
    }
    // Asked after the user check, so an unknown number is reported even when no password was
    // typed.
    if (password.isEmpty()) {
        msg::ShowMessage(QStringLiteral("암호를 입력하십시요!"));
        return;
    }
    // A successful password check changes the id and name; the old ones are kept in case the date
    // cannot be read afterwards.
    const QString idBefore = LoginUserId;
    const QString nameBefore = LoginUserName;
    try {
        bool ok = false;
        ui::WaitForDatabase([&] { ok = CheckUserPassword(userNo, password); });
        LoginOk = ok;
    } catch (const DbError& e) {
        // Cleared before connectionFailed(), because that may log in offline and set it to true;
        // the other order would undo the offline login.
        LoginOk = false;
        connectionFailed(e);
        return;
    } catch (const ConfigError& e) {
        LoginOk = false;
        connectionFailed(e);
        return;
    }
    if (LoginOk) {
        // The screens open on the server's date, or not at all: a date that could not be read
        // leaves the login open for another try.
        bool dateRead = false;
        // Filled by LoadServerDate() or from the exception, so the message has a reason either
        // way.
        QString why;
        try {
            ui::WaitForDatabase([&] { dateRead = LoadServerDate(&why); });
        } catch (const DbError& e) {
            why = e.text();
        }
        if (!dateRead) {
            LoginOk = false;
            // Takes the half-finished login back, so the shared values do not name an operator who
            // did not get in.
            LoginUserId = idBefore;
            LoginUserName = nameBefore;
            qCWarning(stationlog::lcStation).noquote()
                << "login not completed: user" << userNo << "- the server's date cannot be read:" << why;
            msg::Show(QStringLiteral("서버의 날짜를 읽을 수 없습니다.\n확인을 다시 누르십시오.\n") + why,
                      QStringLiteral("날짜확인"), msg::Icon::Error);
            return;
        }
        qCInfo(stationlog::lcStation).noquote() << "login: user" << LoginUserId << LoginUserName;
        // Called before accept(), while the dialog is still there to be disabled and enabled
        // during the hashing.
        rememberOperator(LoginUserId, password);
        accept();
        return;
    }
    qCWarning(stationlog::lcStation).noquote() << "login refused: user" << userNo << "- wrong password";
    // The refused password goes along, so the record is dropped only if it matches.
    forgetOperator(userNo, password);
    msg::Show(QStringLiteral("비밀번호를 확인하세요."), QStringLiteral("접속실패"), msg::Icon::Error);
    edtPssWrdClick();
    edtPssWrd->setFocus();
}

void TfrmLogin_F::btnClrClick()
{
    ClearScreen();
}

// Leaves only after a yes; LoginOk is cleared before reject() so that an earlier value is not
// taken for a login.
void TfrmLogin_F::btnExtClick()
{
    if (msg::Ask(QStringLiteral("프로그램을 종료하시겠습니까?"), QStringLiteral("작업종료"), msg::Icon::None)) {
        LoginOk = false;
        reject();
    }
}

// QDialog would close on Escape, past the question asked by btnExtClick(), so a plain Escape is
// swallowed. Other keys, Enter among them, go on to QDialog.
void TfrmLogin_F::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Only watches: the press is passed on, so the field still takes the focus and places its cursor.
// The type is tested before the cast, which is valid for mouse events alone.
bool TfrmLogin_F::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (watched == edtUsrId)
            edtUsrIdClick();
        else if (watched == edtPssWrd)
            edtPssWrdClick();
    }
    return QDialog::eventFilter(watched, e);
}
