/*
 * Builds the settings dialog and carries four settings between Setup.ini and its fields. Port and
 * speed are kept in the file as list positions, not as texts, so the order of the entries in the
 * two lists is part of the file's meaning. The constructor creates every control and then loads
 * the file; saving turns the shown texts back into positions, writes them and logs the file before
 * and after. Loading fills all the fields first and reports problems last, so a damaged file can
 * be corrected and saved from here.
 */
#include "ui/Setup.h"

#include "ui/Placement.h"
#include "config/SetupIni.h"
#include "config/Errors.h"
#include "config/Log.h"
#include "tagging/Guard.h"
#include "ui/Widgets.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

QLabel* labelPanel(QWidget* parent, const QString& text, const char* name, const QRect& at)
{
    auto* l = ui::Named(new QLabel(text, parent), name);
    l->setGeometry(at);
    l->setAlignment(Qt::AlignCenter);
    l->setFrameStyle(QFrame::Panel | QFrame::Raised);
    return l;
}

// The box is editable, so it can show text that matches no entry; ChosenPosition deals with that
// when saving. It starts with nothing chosen until IniRead picks a position.
QComboBox* listBox(QWidget* parent, const QStringList& items, const char* name, const QRect& at)
{
    auto* cb = ui::Named(new QComboBox(parent), name);
    cb->setEditable(true);
    cb->setInsertPolicy(QComboBox::NoInsert);  // typed text never becomes an entry
    cb->addItems(items);
    cb->setCurrentIndex(-1);
    cb->setGeometry(at);
    return cb;
}

// A list position read from Setup.ini: a whole number, or a conversion error naming the key.
int positionOf(const QString& key, const QString& text)
{
    try {
        return StrToInt(text);
    } catch (const ConversionError& e) {
        // Thrown again with the key's name, as the plain conversion error cannot tell PORT from
        // SPEED.
        throw ConversionError(
            QStringLiteral("설정파일(Setup.ini)의 %1 값을 숫자로 바꿀 수 없습니다.\n%2").arg(key, e.text()));
    }
}

// The four settings as the file holds them, for the log ("missing" without the file).
QString settingsText()
{
    // Errors become text here: btnSaveClick calls this before it writes, and an exception would
    // keep an unreadable file from being replaced.
    try {
        if (!setupini::Exists())
            return QStringLiteral("missing");
        const setupini::Values v = setupini::Read();
        return QStringLiteral("PORT=%1 SPEED=%2 ONLINECODE=%3 LAMP=%4").arg(v.port, v.speed, v.onlineCode, v.lamp);
    } catch (const std::exception& e) {
        return QStringLiteral("unreadable (%1)").arg(QString::fromUtf8(e.what()));
    }
}

}  // namespace

TfrmSetup::TfrmSetup(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("frmSetup"));
    ui::Named(this, "frmSetup");
    setFixedSize(390, 278);
    setFont(ui::KoreanFont(14, true));

    PgCrl = ui::Named(new QTabWidget(this), "PgCrl");
    PgCrl->setGeometry(6, 6, 378, 200);

    TbSht1 = ui::Named(new QWidget, "TbSht1");
    PgCrl->addTab(TbSht1, QStringLiteral("컨트롤러"));
    Panel2 = labelPanel(TbSht1, QStringLiteral("포 트"), "Panel2", QRect(20, 28, 110, 40));
    // The index is what gets saved: COM1 is 0, COM8 is 7. Inserting or reordering entries would
    // change what existing files select.
    cbPort = listBox(TbSht1,
                     {QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4"),
                      QStringLiteral("COM5"), QStringLiteral("COM6"), QStringLiteral("COM7"), QStringLiteral("COM8")},
                     "cbPort", QRect(140, 28, 200, 40));
    Panel3 = labelPanel(TbSht1, QStringLiteral("속 도"), "Panel3", QRect(20, 90, 110, 40));
    // Saved by index as well: 9600 is stored as 2, not as 9600.
    cbSpd = listBox(TbSht1,
                    {QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("14400"),
                     QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("56000"),
                     QStringLiteral("128000"), QStringLiteral("256000")},
                    "cbSpd", QRect(140, 90, 200, 40));

    TbSht3 = ui::Named(new QWidget, "TbSht3");
    PgCrl->addTab(TbSht3, QStringLiteral("기타설정"));
    Panel7 = labelPanel(TbSht3, QStringLiteral("사무소코드"), "Panel7", QRect(12, 28, 130, 40));
    edOnCd = ui::Named(new QLineEdit(TbSht3), "edOnCd");
    edOnCd->setGeometry(150, 28, 200, 40);
    Panel5 = labelPanel(TbSht3, QStringLiteral("경광등시간"), "Panel5", QRect(12, 90, 130, 40));
    // This 500 (half a second by the label beside it) stays on screen when IniRead finds no file,
    // or a faulty one without a lamp time.
    edLamp = ui::Named(new QLineEdit(QStringLiteral("500"), TbSht3), "edLamp");
    edLamp->setGeometry(150, 90, 90, 40);
    Label1 = ui::Named(new QLabel(QStringLiteral("(1000:1초)"), TbSht3), "Label1");
    Label1->setGeometry(246, 90, 120, 40);
    Label1->setFont(ui::KoreanFont(11, true));

    Panel4 = ui::Named(new QFrame(this), "Panel4");
    static_cast<QFrame*>(Panel4)->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel4->setGeometry(6, 212, 378, 60);
    btnSave = ui::Named(new QPushButton(QStringLiteral("저 장"), Panel4), "btnSave");
    btnSave->setGeometry(40, 8, 130, 44);
    btnExit = ui::Named(new QPushButton(QStringLiteral("종 료"), Panel4), "btnExit");
    btnExit->setGeometry(208, 8, 130, 44);
    // Buttons in a QDialog are auto-default; without this, Enter in a field could press save or
    // exit.
    for (QPushButton* b : {btnSave, btnExit})
        b->setAutoDefault(false);
    connect(btnSave, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveClick(); }); });
    connect(btnExit, &QPushButton::clicked, this, [this] { Guarded([this] { btnExitClick(); }); });

    CentreOnScreen(this);
    // Comes last because FormCreate uses the controls made above. IniRead may throw after filling
    // them, and Guarded keeps that from ending the construction.
    Guarded([this] { FormCreate(); });
}

void TfrmSetup::FormCreate()
{
    edOnCd->clear();
    PgCrl->setCurrentWidget(TbSht1);
    IniRead();
}

void TfrmSetup::IniRead()
{
    if (!setupini::Exists()) {
        Choose(cbPort, 0);
        Choose(cbSpd, 0);
        edOnCd->clear();
        return;  // edLamp keeps its "500"
    }
    // Everything the file gives is shown, so that saving puts the file right: a value that
    // cannot be read keeps what the screen shows without a file, and what was wrong is
    // reported once the fields are filled.
    const setupini::Reading r = setupini::ReadWhatCan();
    QStringList problems;
    if (!r.problem.isEmpty())
        problems << r.problem;
    // Text that is no number selects entry 0 and is noted as a problem. A number outside the list,
    // such as 9 with eight ports, is not noted: Choose just leaves the box empty.
    const auto position = [&problems](QComboBox* box, const QString& key, const QString& text) {
        try {
            Choose(box, positionOf(key, text));
        } catch (const ConversionError& e) {
            Choose(box, 0);
            problems << e.text();
        }
    };
    position(cbPort, QStringLiteral("PORT"), r.values.port);
    position(cbSpd, QStringLiteral("SPEED"), r.values.speed);
    edOnCd->setText(r.values.onlineCode);
    // With a sound file its lamp value is shown even when empty; with problems it replaces the
    // default only if the file really gave one.
    if (problems.isEmpty() || r.hasLamp)
        edLamp->setText(r.values.lamp);
    if (!problems.isEmpty())
        throw ConversionError(problems.join(QStringLiteral("\n\n")));
}

void TfrmSetup::btnSaveClick()
{
    // Must be read before Write, which replaces the values it reports.
    const QString before = settingsText();
    setupini::Write(ChosenPosition(cbPort), ChosenPosition(cbSpd), edOnCd->text(), edLamp->text());
    // The second settingsText reads the file again, so the log shows what was stored rather than
    // what the fields hold.
    qCInfo(stationlog::lcSettings).noquote() << setupini::Path() << "saved: was" << before << "- now" << settingsText();
}

void TfrmSetup::btnExitClick()
{
    close();
}

int TfrmSetup::ChosenPosition(const QComboBox* box)
{
    const QString text = box->currentText().trimmed();
    if (text.isEmpty())
        return -1;
    // Searches by the shown text because typing need not move the box's current index: "com3"
    // gives 2, "COM9" gives -1.
    return box->findText(text, Qt::MatchFixedString);  // whole text, letter case aside
}

void TfrmSetup::Choose(QComboBox* box, int position)
{
    box->setCurrentIndex(position >= 0 && position < box->count() ? position : -1);
}
