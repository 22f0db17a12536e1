#pragma once
// The login screen: a user number and a password typed on the on-screen keypad (the fields
// also take typing), checked against the user table. The outcome is left in LoginOk; on
// success the operator's number and name are in LoginUserId and LoginUserName and the
// server's date in ServerDate. A login whose server date cannot be read does not succeed: the
// screen stays open for another try.
//
// With [database] offline=journal, the station keeps each operator the server let in (a salted
// slow hash of the password, never the password, in the journal file: db/OperatorCache.h).
// While the server does not answer, such an operator may log in within [database]
// offline_login_days of that login; ServerDate is then the station's clock (LoginOffline).
#include <QDialog>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

class DbError;
namespace journal {
class OperatorCache;
}

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmLogin_F : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLogin_F(QWidget* parent = nullptr);

    // Which field the digit keys write to: 1 the user number, 0 the password.
    int LoginEntryField = 1;

    void FormCreate();
    void ClearScreen();
    void btn1Click(const QString& digit);  // every digit key; its caption is the digit
    void edtUsrIdClick();
    void edtPssWrdClick();
    void btnOkClick();
    void btnClrClick();
    void btnExtClick();

    QLabel* Image1 = nullptr;
    QLabel* Panel4 = nullptr;
    QLabel* Panel5 = nullptr;
    QLabel* Panel17 = nullptr;
    QLabel* Panel18 = nullptr;
    QLineEdit* edtUsrId = nullptr;
    QLineEdit* edtPssWrd = nullptr;
    QList<QPushButton*> digitKeys;  // btn1..btn9, btn0
    QPushButton* btnOk = nullptr;
    QPushButton* btnClr = nullptr;
    QPushButton* btnExt = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Escape does not leave the login: only the exit button (after its question) and the close box do.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void showActiveField();
    // The login without the server, when the installation and the failure allow it: true when it
    // answered the operator (logged in or refused), false when the failure is shown as usual.
    bool offlineLogin(const QString& userNo, const QString& password, const DbError& failure);
    // After a login the server answered: the operator kept for a login without it.
    void rememberOperator(const QString& userNo, const QString& password);
    // The server does not know the user (null password), or refused a password this station
    // still keeps for the user: that record goes.
    void forgetOperator(const QString& userNo, const QString& refusedPassword);
    std::unique_ptr<journal::OperatorCache> openOperators();
    // Slow work (a password hash) on a thread of its own, the screen painting meanwhile.
    void runAside(const std::function<void()>& job);
};
