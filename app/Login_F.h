#pragma once
// The login screen: a user number and a password typed on the on-screen keypad (the fields
// also take typing), checked against the user table. The outcome is left in LoginOk; on
// success the operator's number and name are in LoginUserId and LoginUserName and the
// server's date in ServerDate.
#include <QDialog>
#include <QList>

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
};
