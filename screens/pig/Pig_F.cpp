#include "screens/pig/Pig_F.h"

#include "ui/Placement.h"
#include "config/Errors.h"
#include "tagging/Guard.h"
#include "ui/Messages.h"

#include <QGridLayout>
#include <QWidget>

namespace {

constexpr int TagLength = 11;

}  // namespace

TfrmPig_F::TfrmPig_F(const ui::StationParts& parts, QWidget* parent, IPort* port)
    : TagScreen(parts, registry::Species::Pig, QStringLiteral("frmPig_F"), parent, port)
{
    BuildScreen();
    CentreOnScreen(this);
    work_ = std::make_unique<tagging::PigWorkflow>(WorkEnv());

    PigIntake::Screen hooks;
    hooks.tagNo = [this] { return work_->TagNo; };
    hooks.setTagNo = [this](const QString& tag) { Run([&] { work_->SetTag(tag); }); };
    hooks.status = [this](const QString& word, colours::Rgb colour) { Run([&] { work_->SetStatus({word, colour}); }); };
    // Exactly as a press of "등  록", whether or not the button is enabled.
    hooks.registerCommand = [this] { btnSavClick(); };
    intake_ = std::make_unique<PigIntake>(link(), std::move(hooks), work_->Recent);
    intake_->Attach();

    // Typing (a keyboard, a reader that types) goes to the tag field.
    edTagNo->setFocus();
    FormCreate();
}

TfrmPig_F::~TfrmPig_F()
{
    // The link outlives the intake by a few statements: no frame may reach it any more.
    link()->setFrameHandler({});
}

void TfrmPig_F::BuildScreen()
{
    setFixedSize(631, 468);

    QWidget* band = BuildTitleBand(QStringLiteral("다솜연합회 솔내공판장 豚지육정보"));
    band->setGeometry(0, 0, 631, 56);

    auto label = [this](const char* name, const QString& caption, int pt) {
        auto* p = ui::Named(new ClickPanel(caption, this), name);
        p->setFont(ui::KoreanFont(pt));
        p->setBackground(palette().color(QPalette::Window));
        return p;
    };

    // Work area: labels, values, keypad, and the four command buttons under the values.
    const int labelX = 6, labelW = 110, valueX = 120, valueW = 220, rowH = 44, rowGap = 4, top = 62;
    Panel4 = label("Panel4", QStringLiteral("도축일자"), 15);
    Panel5 = label("Panel5", QStringLiteral("접수번호"), 15);
    Panel6 = label("Panel6", QStringLiteral("지육번호"), 15);
    Panel8 = label("Panel8", QStringLiteral("돈피구분"), 15);
    PnDonPi = ui::Named(new ClickPanel(QString(), this), "PnDonPi");
    PnDonPi->setFont(ui::KoreanFont(22));
    // Its hint "1:박피 2:탕박" is not shown: the screen shows no hints.
    const QList<ClickPanel*> labels{Panel4, Panel5, Panel6, Panel8};
    const QList<QWidget*> values{dtdate, pnNo, pnJiNo, PnDonPi};
    for (int i = 0; i < 4; ++i) {
        const int y = top + i * (rowH + rowGap);
        labels[i]->setGeometry(labelX, y, labelW, rowH);
        values[i]->setGeometry(valueX, y, valueW, rowH);
    }
    dtdate->setFont(ui::KoreanFont(18));

    const int buttonsTop = top + 4 * (rowH + rowGap) + 2;
    const int buttonW = (labelW + 4 + valueW - 4) / 2;
    btnSav->setText(QStringLiteral("등  록"));
    btnExt->setText(QStringLiteral("종  료"));
    btnSch->setGeometry(labelX, buttonsTop, buttonW, 50);
    btnClr->setGeometry(labelX + buttonW + 4, buttonsTop, buttonW, 50);
    btnSav->setGeometry(labelX, buttonsTop + 54, buttonW, 50);
    btnExt->setGeometry(labelX + buttonW + 4, buttonsTop + 54, buttonW, 50);

    auto* pad = new QWidget(this);
    pad->setGeometry(348, top, 277, buttonsTop + 104 - top);
    auto* grid = new QGridLayout(pad);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    // Five rows of two keys: 1 2 / 3 4 / 5 6 / 7 8 / 9 0.
    Keypad = ui::MakeKeypad(
        pad, grid, 0, 0, 2, [this](const QString& digit) { btn1Click(digit); }, 22);

    // The thin line: the two ranges, the tag label and the tag field.
    const int lineY = buttonsTop + 110, lineH = 34;
    Panel11 = label("Panel11", QStringLiteral("접수"), 12);
    Panel13 = label("Panel13", QStringLiteral("∼"), 12);
    Panel15 = label("Panel15", QStringLiteral("지육"), 12);
    Panel17 = label("Panel17", QStringLiteral("∼"), 12);
    pnjistno = label("pnjistno", QString(), 12);
    pnjiedno = label("pnjiedno", QString(), 12);
    pnjiedno->setTextColour(ui::Red);
    for (ClickPanel* p : {pnstno, pnedno, Panel12})
        p->setFont(ui::KoreanFont(12));
    Panel12->setText(QStringLiteral("태그"));
    struct Cell {
        QWidget* w;
        int width;
    };
    int x = labelX;
    for (const Cell& c : {Cell{Panel11, 50}, Cell{pnstno, 60}, Cell{Panel13, 22}, Cell{pnedno, 60}, Cell{Panel15, 50},
                          Cell{pnjistno, 60}, Cell{Panel17, 22}, Cell{pnjiedno, 60}, Cell{Panel12, 50}}) {
        c.w->setGeometry(x, lineY, c.width, lineH);
        x += c.width + 2;
    }
    edTagNo = ui::Named(new QLineEdit(this), "edTagNo");
    edTagNo->setMaxLength(TagLength);
    edTagNo->setFont(ui::KoreanFont(13));
    QPalette red = edTagNo->palette();
    red.setColor(QPalette::Text, ui::Red);
    edTagNo->setPalette(red);
    edTagNo->setGeometry(x, lineY, 631 - 6 - x, lineH);

    // The status band.
    const int bandY = lineY + lineH + 6, bandH = 468 - 6 - bandY;
    pnMsg1->setGeometry(labelX, bandY, 200, bandH);
    pnMsg2->setGeometry(labelX + 204, bandY, 200, bandH);
    PnMsg3->setGeometry(labelX + 408, bandY, 631 - 6 - (labelX + 408), bandH);

    // Tab order of the Enter key: date, numbers, skin type, tag field. The panels are no stops
    // of their own (a touch does not focus them); the order leads on to the tag field when the
    // skin-type lookup has put the focus on PnDonPi.
    setTabOrder(dtdate, pnNo);
    setTabOrder(pnNo, pnJiNo);
    setTabOrder(pnJiNo, PnDonPi);
    setTabOrder(PnDonPi, edTagNo);

    connect(pnNo, &ClickPanel::clicked, this, [this] { pnNoClick(); });
    connect(pnJiNo, &ClickPanel::clicked, this, [this] { pnJiNoClick(); });
    connect(PnDonPi, &ClickPanel::clicked, this, [this] { pnDonPiClick(); });
    connect(pnNo, &ClickPanel::doubleClicked, this, [this] { pnNoDblClick(); });
    connect(pnJiNo, &ClickPanel::doubleClicked, this, [this] { pnJiNoDblClick(); });
    connect(PnDonPi, &ClickPanel::doubleClicked, this, [this] { PnDonPiDblClick(); });
    connect(Panel12, &ClickPanel::doubleClicked, this, [this] { Panel12DblClick(); });
    connect(Panel12, &ClickPanel::exited, this, [this] { Panel12Exit(); });
    connect(btnSch, &QPushButton::clicked, this, [this] { btnSchClick(); });
    connect(btnClr, &QPushButton::clicked, this, [this] { btnClrClick(); });
    connect(btnSav, &QPushButton::clicked, this, [this] { btnSavClick(); });
}

// --- Creation ------------------------------------------------------------------------------------

void TfrmPig_F::FormCreate()
{
    Run([this] {
        link()->tmConnect.stop();
        link()->tmLamp.stop();
        work_->Reset(WorkDate());
        SetDateQuietly(WorkDate());

        // With the settings file missing the settings screen opens and the file is read again;
        // without a valid office code the day's queries cannot run, but the screen stays usable.
        const bool settingsOk = OpeningPortChk();
        if (settingsOk)
            work_->OpenDay();
        link()->SerialInit();
        if (settingsOk)
            work_->CountRefresh();
    });
}

// --- Panels ----------------------------------------------------------------------------------------

void TfrmPig_F::ReadPanels()
{
    TagScreen::ReadPanels();
    tagging::Panels& p = work_->P;
    p.skin = PnDonPi->text();
    p.tag = edTagNo->text();
    p.carcassMin = pnjistno->text();
    p.carcassMax = pnjiedno->text();
}

void TfrmPig_F::Paint()
{
    TagScreen::Paint();
    const tagging::Panels& p = work_->P;
    PnDonPi->setText(p.skin);
    // A text typed meanwhile stays where the workflow did not change it.
    if (edTagNo->text() != p.tag)
        edTagNo->setText(p.tag);
    pnjistno->setText(p.carcassMin);
    pnjiedno->setText(p.carcassMax);
    using tagging::KeypadTarget;
    pnNo->setBackground(p.entry == KeypadTarget::ReceiveNo ? ui::LightGreen : ui::White);
    pnJiNo->setBackground(p.entry == KeypadTarget::CarcassNo ? ui::LightGreen : ui::White);
    PnDonPi->setBackground(p.entry == KeypadTarget::SkinType ? ui::LightGreen : ui::White);
    if (p.focusSkin) {
        work_->P.focusSkin = false;
        PnDonPi->setFocus();
    }
}

// --- Handlers --------------------------------------------------------------------------------------

void TfrmPig_F::ClearScreen()
{
    Run([this] { work_->ClearScreen(); });
}

void TfrmPig_F::btn1Click(const QString& digit)
{
    Run([&] { work_->Digit(digit); });
}

void TfrmPig_F::pnNoClick()
{
    Run([this] { work_->SelectEntry(tagging::KeypadTarget::ReceiveNo); });
}

void TfrmPig_F::pnJiNoClick()
{
    Run([this] { work_->SelectEntry(tagging::KeypadTarget::CarcassNo); });
}

void TfrmPig_F::pnDonPiClick()
{
    Run([this] { work_->SelectEntry(tagging::KeypadTarget::SkinType); });
}

void TfrmPig_F::pnNoDblClick()
{
    Run([this] { work_->EmptyEntry(tagging::KeypadTarget::ReceiveNo); });
}

void TfrmPig_F::pnJiNoDblClick()
{
    Run([this] { work_->EmptyEntry(tagging::KeypadTarget::CarcassNo); });
}

void TfrmPig_F::PnDonPiDblClick()
{
    Run([this] { work_->EmptyEntry(tagging::KeypadTarget::SkinType); });
}

void TfrmPig_F::btnClrClick()
{
    ClearScreen();
}

void TfrmPig_F::Image1Click()
{
    Guarded([this] {
        link()->PortChk();  // the pig screen reconnects with whatever settings there are
        link()->SerialInit();
    });
}

void TfrmPig_F::btnSavClick()
{
    // While the command runs (it may wait in a question), frames from the controller wait in
    // the port and are handled in order afterwards: a second registration never starts inside
    // this one.
    const LinkHold hold(link());
    Run([this] { work_->Register(); });
}

void TfrmPig_F::btnSchClick()
{
    // The lookup changes the carcass shown and may wait in a message: frames from the
    // controller wait until it has finished, so no tag is bound to a half-changed carcass.
    const LinkHold hold(link());
    Run([this] { work_->Lookup(); });
}

void TfrmPig_F::Panel12DblClick()
{
    Run([this] { work_->TagResetClick(); });
}

void TfrmPig_F::Panel12Exit()
{
    work_->TagResetExit();
}
