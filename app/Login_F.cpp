/*
 * Builds the login dialog and takes the operator from typed digits to a confirmed login.
 * LoginEntryField is the state its parts share: a click on a field sets it, the digit keys write
 * to the field it names, and the green background shows it. Confirming asks the database first
 * whether the user exists, then checks the password, then loads the server's date and accepts the
 * dialog. The outcome stays in LoginOk, which the selection screen reads afterwards.
 */
#include "app/Login_F.h"

#include "ui/Placement.h"
#include "config/Errors.h"
#include "config/Log.h"
#include "db/RunValues.h"
#include "db/TchLib.h"
#include "tagging/Guard.h"
#include "ui/DbWait.h"
#include "ui/Messages.h"
#include "ui/Widgets.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace {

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
    QPixmap pm(size);
    // A new pixmap has undefined content, so it is cleared before anything is drawn on it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // All points are fractions of the size, so the picture scales with it: at 56 pixels the ring
    // starts at 0.08 * 56, about 4.5.
    const qreal w = size.width(), h = size.height();
    p.setPen(QPen(QColor(120, 90, 20), 2));
    p.setBrush(QColor(230, 190, 60));
    p.drawEllipse(QRectF(w * 0.08, h * 0.08, w * 0.42, h * 0.42));
    // The white circle is the hole in the ring; the brush goes back to gold for the shaft.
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

void setFieldColour(QLineEdit* e, const QColor& c)
{
    QPalette p = e->palette();
    p.setColor(QPalette::Base, c);
    e->setPalette(p);
}

}  // namespace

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
    // QLineEdit has no clicked signal, so the presses on the two fields are picked up in
    // eventFilter.
    edtUsrId->installEventFilter(this);
    edtPssWrd->installEventFilter(this);

    auto* keys = new QWidget(this);
    keys->setGeometry(12, 142, 480, 58);
    auto* grid = new QGridLayout(keys);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(2);
    digitKeys = ui::MakeKeypad(keys, grid, 0, 0, 10, [this](const QString& d) { Guarded([&] { btn1Click(d); }); });
    // Buttons in a dialog are auto-default unless told otherwise, and Enter could then press a
    // digit key instead of the confirm button.
    for (QPushButton* b : digitKeys)
        b->setAutoDefault(false);

    auto button = [this](const QString& text, const char* name, int x) {
        auto* b = ui::Named(new QPushButton(text, this), name);
        b->setGeometry(x, 222, 152, 62);
        b->setFont(ui::KoreanFont(18, true));
        // Without focus of its own, a touched button leaves the cursor in the field being filled.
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
    // Comes after the fields are made, because it clears and colours both of them.
    Guarded([this] { FormCreate(); });
    edtUsrId->setFocus();
}

void TfrmLogin_F::FormCreate()
{
    ClearScreen();
}

// The green field is the one the digit keys write to. It follows LoginEntryField, which is
// separate from the keyboard focus.
void TfrmLogin_F::showActiveField()
{
    setFieldColour(edtUsrId, LoginEntryField == 1 ? ui::LightGreen : ui::White);
    setFieldColour(edtPssWrd, LoginEntryField == 1 ? ui::White : ui::LightGreen);
}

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

// Called for a press on the field and also after a refused password, so the keypad points back at
// the entry to correct.
void TfrmLogin_F::edtPssWrdClick()
{
    LoginEntryField = 0;
    showActiveField();
}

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
    // A password digit without a user number is dropped, and ClearScreen sends the keypad back to
    // the user number.
    if (edtUsrId->text().isEmpty()) {
        msg::ShowMessage(QStringLiteral("사용자 번호를 입력하십시요"));
        ClearScreen();
        return;
    }
    edtPssWrd->setText(edtPssWrd->text() + digit);
}

// Every early return leaves the dialog open for another try; only the success branch closes it.
void TfrmLogin_F::btnOkClick()
{
    // Blanks around both entries are cut off, so a field holding only spaces counts as empty.
    const QString userNo = edtUsrId->text().trimmed();
    const QString password = edtPssWrd->text().trimmed();
    if (userNo.isEmpty()) {
        msg::ShowMessage(QStringLiteral("사용자 번호를 입력하십시요!"));
        return;
    }
    // A database that cannot be asked is a connection failure, never an unknown user.
    auto connectionFailed = [&userNo](const std::exception& e) {
        qCWarning(stationlog::lcStation).noquote()
            << "login failed: user" << userNo
            << "- database unreachable:" << stationlog::Redact(QString::fromUtf8(e.what()));
        msg::Show(QStringLiteral("데이터베이스에 연결할 수 없습니다.\n") + QString::fromUtf8(e.what()),
                  QStringLiteral("연결실패"), msg::Icon::Error);
    };
    bool exists = false;
    try {
        // The answer comes back through the captured `exists`. A DbError or ConfigError goes to
        // the handlers below, so `false` after this block really means an unknown user.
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
        msg::Show(QStringLiteral("사용자 번호가 존재하지 않습니다!"), QStringLiteral("사용자번호확인"),
                  msg::Icon::Error);
        edtUsrIdClick();
        edtUsrId->setFocus();
        return;
    }
    // Checked after the user number, so an unknown user is reported as such even when the password
    // is still empty.
    if (password.isEmpty()) {
        msg::ShowMessage(QStringLiteral("암호를 입력하십시요!"));
        return;
    }
    try {
        bool ok = false;
        ui::WaitForDatabase([&] { ok = CheckUserPassword(userNo, password); });
        // Assigned only once the check has returned. The handlers below set it to false
        // themselves, so that no value from earlier survives a failed query.
        LoginOk = ok;
    } catch (const DbError& e) {
        LoginOk = false;
        connectionFailed(e);
        return;
    } catch (const ConfigError& e) {
        LoginOk = false;
        connectionFailed(e);
        return;
    }
    if (LoginOk) {
        qCInfo(stationlog::lcStation).noquote() << "login: user" << LoginUserId << LoginUserName;
        // Loaded before accept(), so the date is already in place when the caller of the dialog
        // goes on.
        ui::WaitForDatabase([] { LoadServerDate(); });
        accept();
        return;
    }
    qCWarning(stationlog::lcStation).noquote() << "login refused: user" << userNo << "- wrong password";
    msg::Show(QStringLiteral("비밀번호를 확인하세요."), QStringLiteral("접속실패"), msg::Icon::Error);
    // Moves both the keypad's target and the keyboard cursor to the password; the user number
    // stays entered.
    edtPssWrdClick();
    edtPssWrd->setFocus();
}

void TfrmLogin_F::btnClrClick()
{
    ClearScreen();
}

void TfrmLogin_F::btnExtClick()
{
    if (msg::Ask(QStringLiteral("프로그램을 종료하시겠습니까?"), QStringLiteral("작업종료"), msg::Icon::None)) {
        // Set before the dialog closes: the selection screen finds LoginOk false when it is shown
        // and closes itself, which ends the program. Answering no changes nothing.
        LoginOk = false;
        reject();
    }
}

void TfrmLogin_F::keyPressEvent(QKeyEvent* e)
{
    // QDialog would reject the dialog on a plain Escape, so the key is taken here and goes no
    // further. Other keys, Enter among them, still reach QDialog.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool TfrmLogin_F::eventFilter(QObject* watched, QEvent* e)
{
    // The type is tested first because only a mouse event may be cast to QMouseEvent.
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        if (watched == edtUsrId)
            edtUsrIdClick();
        else if (watched == edtPssWrd)
            edtPssWrdClick();
    }
    // The press is only watched, not consumed: the field still receives it and places its cursor.
    return QDialog::eventFilter(watched, e);
}
