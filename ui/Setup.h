#pragma once
// The settings screen: shows and saves the workstation's Setup.ini (port, speed, office code,
// lamp time). Opened modally by the tagging screens; saving does not touch the serial port,
// the saved values take effect the next time the port is set up.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TfrmSetup : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetup(QWidget* parent = nullptr);

    void FormCreate();
    // Fills the fields from Setup.ini. A file that cannot be read as it should (PORT or SPEED
    // not a whole number, a file saved in another encoding than windows-949) still fills every
    // field it gives, the others as without a file, and then throws ConversionError saying
    // what is wrong, so the operator sees it and saves the file right.
    void IniRead();
    void btnSaveClick();
    void btnExitClick();

    // The chosen position of a list: the entry whose text the box shows (letter case and
    // surrounding blanks aside), -1 when the text matches no entry.
    static int ChosenPosition(const QComboBox* box);
    // Chooses a position; one outside the list leaves the box with no chosen entry.
    static void Choose(QComboBox* box, int position);

    QTabWidget* PgCrl = nullptr;
    QWidget* TbSht1 = nullptr;
    QWidget* TbSht3 = nullptr;
    QLabel* Panel2 = nullptr;
    QComboBox* cbPort = nullptr;
    QLabel* Panel3 = nullptr;
    QComboBox* cbSpd = nullptr;
    QLabel* Panel7 = nullptr;
    QLineEdit* edOnCd = nullptr;
    QLabel* Panel5 = nullptr;
    QLineEdit* edLamp = nullptr;
    QLabel* Label1 = nullptr;
    QWidget* Panel4 = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnExit = nullptr;
};
