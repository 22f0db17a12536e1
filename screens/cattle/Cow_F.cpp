#include "screens/cattle/Cow_F.h"

#include "ui/Placement.h"
#include "config/Errors.h"
#include "tagging/Guard.h"
#include "ui/Messages.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Limit of both tag fields. QLineEdit cuts longer text, also when Paint sets it, so a 12-character
// tag would show, and be read back by ReadPanels, as its first 11.
constexpr int TagLength = 11;

}  // namespace

TfrmCow_F::TfrmCow_F(const ui::StationParts& parts, QWidget* parent, IPort* port)
    : TagScreen(parts, registry::Species::Cattle, QStringLiteral("frmCow_F"), parent, port)
{
    BuildLayout();
    CentreOnScreen(this);

    work_ = std::make_unique<tagging::CattleWorkflow>(WorkEnv());

    CattleIntake::Screen s;
    s.tagRead = [this](const QString& tag) {
        bool stored = false;
        Run([&] { stored = work_->TagRead(tag); });
        return stored;
    };
    // Whatever the command's outcome, the intake goes on with its lamp and answers.
    s.registerWaitingHalf = [this] {
        bool taken = false;
        Run([&] { taken = work_->RegisterWaitingHalf([this] { btnSavClick(); }); });
        return taken;
    };
    intake_ = std::make_unique<CattleIntake>(link(), std::move(s));
    intake_->Attach();

    FormCreate();
}

// The body runs before the members are destroyed. After it intake_ goes first, being declared
// after work_, so its hooks never outlive the workflow they call.
TfrmCow_F::~TfrmCow_F()
{
    // The link outlives this part of the screen: no frame may reach the intake any more.
    link()->setFrameHandler(nullptr);
}

void TfrmCow_F::BuildLayout()
{
    setFixedSize(680, 520);

    auto caption = [this](const QString& text, int pt = 14) {
        auto* p = new ClickPanel(text, this);
        p->setFont(ui::KoreanFont(pt));
        p->setBackground(palette().color(QPalette::Window));
        return p;
    };
    auto button = [this](const char* name, const QString& text, int pt = 15) {
        auto* b = ui::Named(new QPushButton(text, this), name);
        b->setFont(ui::KoreanFont(pt));
        // A touch on a command or selector button leaves the keyboard focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return b;
    };
    // These panels only display the breed, sex and side; the buttons beside them do the stepping.
    auto selector = [this](const char* name) {
        auto* p = ui::Named(new ClickPanel(QString(), this), name);
        p->setFont(ui::KoreanFont(17));
        p->setBackground(ui::PaleYellow);
        return p;
    };
    auto tagField = [this](const char* name) {
        auto* e = ui::Named(new QLineEdit(this), name);
        e->setMaxLength(TagLength);
        // The operator cannot type here: the text comes from the workflow through Paint.
        e->setEnabled(false);
        e->setFont(ui::KoreanFont(14));
        e->setAlignment(Qt::AlignCenter);
        QPalette p = e->palette();
        // The field is always disabled, so the Disabled group is the one that shows; setting only
        // the active colour would leave the tag in the style's greyed text.
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(g, QPalette::Text, ui::Red);
        e->setPalette(p);
        e->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return e;
    };

    btnSav->setText(QStringLiteral("등 록"));
    btnExt->setText(QStringLiteral("종 료"));
    Panel12->setText(QStringLiteral("태그좌"));
    Panel12->setFont(ui::KoreanFont(14));

    edLTagNo = tagField("edLTagNo");
    edrTagno = tagField("edrTagno");
    btnPum = button("btnPum", QStringLiteral("품    종"));
    btnSex = button("btnSex", QStringLiteral("성별"));
    btnLr = button("btnLr", QStringLiteral("좌우"));
    PnPum = selector("PnPum");
    PnSex = selector("PnSex");
    PnLr = selector("PnLr");
    pnMsg4 = ui::Named(new ClickPanel(QString(), this), "pnMsg4");
    pnMsg4->setFont(ui::KoreanFont(16));
    pnMsg4->setBackground(palette().color(QPalette::Window));
    pnNo->setBackground(ui::White);
    pnJiNo->setBackground(ui::White);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(4);
    root->addWidget(BuildTitleBand(QStringLiteral("다솜연합회 솔내공판장 牛지육정보")));

    auto* work = new QHBoxLayout;
    work->setSpacing(6);

    // Left: date, numbers, receive range, tag fields, selectors.
    auto* form = new QGridLayout;
    form->setSpacing(4);
    form->addWidget(caption(QStringLiteral("도축일자")), 0, 0);
    form->addWidget(dtdate, 0, 1, 1, 3);
    form->addWidget(caption(QStringLiteral("접수번호")), 1, 0);
    form->addWidget(pnNo, 1, 1, 1, 3);
    form->addWidget(caption(QStringLiteral("지육번호")), 2, 0);
    form->addWidget(pnJiNo, 2, 1, 1, 3);
    form->addWidget(caption(QStringLiteral("접수"), 12), 3, 0);
    form->addWidget(pnstno, 3, 1);
    form->addWidget(caption(QStringLiteral("∼"), 12), 3, 2);
    form->addWidget(pnedno, 3, 3);
    form->addWidget(Panel12, 4, 0);
    auto* tags = new QHBoxLayout;
    tags->setSpacing(4);
    tags->addWidget(edLTagNo);
    tags->addWidget(edrTagno);
    form->addLayout(tags, 4, 1, 1, 3);
    form->addWidget(btnPum, 5, 0);
    form->addWidget(PnPum, 5, 1, 1, 3);
    form->addWidget(btnSex, 6, 0);
    form->addWidget(PnSex, 6, 1, 1, 3);
    form->addWidget(btnLr, 7, 0);
    form->addWidget(PnLr, 7, 1, 1, 3);
    form->setColumnMinimumWidth(0, 92);
    form->setColumnStretch(1, 3);
    form->setColumnStretch(2, 1);
    form->setColumnStretch(3, 3);
    for (int r = 0; r < 8; ++r)
        form->setRowStretch(r, 1);
    // Stretch 11 against the keypad's 10: of the 666 pixels left from 680 after margins (8) and
    // spacing (6), the form gets about 349 and the keypad side about 317, as far as minimum sizes
    // allow.
    work->addLayout(form, 11);

    // Right: keypad, left-half status beside it, command buttons.
    auto* pad = new QGridLayout;
    pad->setSpacing(4);
    keypad = ui::MakeKeypad(
        this, pad, 0, 0, 3, [this](const QString& digit) { btn1Click(digit); }, 20);
    // Ten keys in three columns fill rows 0 to 2 and the first cell of row 3; the left-half status
    // takes the two cells that remain.
    pad->addWidget(pnMsg4, 3, 1, 1, 2);
    pad->addWidget(btnSav, 0, 3);
    pad->addWidget(btnSch, 1, 3);
    pad->addWidget(btnClr, 2, 3);
    pad->addWidget(btnExt, 3, 3);
    for (int c = 0; c < 3; ++c)
        pad->setColumnStretch(c, 2);
    pad->setColumnStretch(3, 3);
    work->addLayout(pad, 10);
    root->addLayout(work, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(4);
    for (ClickPanel* p : {pnMsg1, pnMsg2, PnMsg3}) {
        p->setMinimumHeight(38);
        bottom->addWidget(p, 1);
    }
    root->addLayout(bottom);

    connect(pnNo, &ClickPanel::clicked, this, [this] { pnNoClick(); });
    connect(pnJiNo, &ClickPanel::clicked, this, [this] { pnJiNoClick(); });
    connect(btnPum, &QPushButton::clicked, this, [this] { btnPumClick(); });
    connect(btnSex, &QPushButton::clicked, this, [this] { btnSexClick(); });
    connect(btnLr, &QPushButton::clicked, this, [this] { btnLrClick(); });
    connect(btnSav, &QPushButton::clicked, this, [this] { btnSavClick(); });
    connect(btnSch, &QPushButton::clicked, this, [this] { btnSchClick(); });
    connect(btnClr, &QPushButton::clicked, this, [this] { btnClrClick(); });
    connect(Panel12, &ClickPanel::doubleClicked, this, [this] { Panel12DblClick(); });
    connect(Panel12, &ClickPanel::exited, this, [this] { Panel12Exit(); });
}

// --- Opening ---------------------------------------------------------------------------------------

void TfrmCow_F::FormCreate()
{
    Run([this] {
        link()->tmConnect.stop();
        link()->tmLamp.stop();
        work_->Reset(WorkDate());
        SetDateQuietly(WorkDate());
    });

    // The settings are read (the settings screen first when the file is missing); without a
    // numeric office code the day cannot be asked for, and the screen opens without it.
    bool ready = false;
    Guarded([&] { ready = OpeningPortChk(); });
    if (ready)
        Run([this] { work_->OpenDay(); });

    Guarded([this] { link()->SerialInit(); });
}

// --- Panels ----------------------------------------------------------------------------------------

void TfrmCow_F::ReadPanels()
{
    TagScreen::ReadPanels();
    tagging::Panels& p = work_->P;
    p.breed = PnPum->text();
    p.sex = PnSex->text();
    p.side = StatusOf(PnLr);
    p.leftStatus = StatusOf(pnMsg4);
    p.leftTag = edLTagNo->text();
    p.rightTag = edrTagno->text();
    // One flag covers breed and sex: Paint enables both buttons together, so reading btnPum is
    // enough. Enabling btnSex separately would be lost at the next Paint.
    p.selectorsEnabled = btnPum->isEnabled();
    p.registerEnabled = btnSav->isEnabled();
}

void TfrmCow_F::Paint()
{
    TagScreen::Paint();
    const tagging::Panels& p = work_->P;
    PnPum->setText(p.breed);
    PnSex->setText(p.sex);
    SetStatus(PnLr, p.side);
    SetStatus(pnMsg4, p.leftStatus);
    edLTagNo->setText(p.leftTag);
    edrTagno->setText(p.rightTag);
    btnPum->setEnabled(p.selectorsEnabled);
    btnSex->setEnabled(p.selectorsEnabled);
    btnSav->setEnabled(p.registerEnabled);
    // Exactly one number panel is green. Any target other than the receive number lights the
    // carcass number, so a third target would need its own case here.
    const bool receive = p.entry == tagging::KeypadTarget::ReceiveNo;
    pnNo->setBackground(receive ? ui::LightGreen : ui::White);
    pnJiNo->setBackground(receive ? ui::White : ui::LightGreen);
}

// --- Handlers --------------------------------------------------------------------------------------

void TfrmCow_F::ClearScreen()
{
    Run([this] { work_->ClearScreen(); });
}

void TfrmCow_F::pnNoClick()
{
    Run([this] { work_->SelectEntry(tagging::KeypadTarget::ReceiveNo); });
}

void TfrmCow_F::pnJiNoClick()
{
    Run([this] { work_->SelectEntry(tagging::KeypadTarget::CarcassNo); });
}

void TfrmCow_F::btn1Click(const QString& digit)
{
    Run([&] { work_->Digit(digit); });
}

void TfrmCow_F::btnPumClick()
{
    Run([this] { work_->NextBreed(); });
}

void TfrmCow_F::btnSexClick()
{
    Run([this] { work_->NextSex(); });
}

void TfrmCow_F::btnLrClick()
{
    Run([this] { work_->ToggleSide(); });
}

void TfrmCow_F::Image1Click()
{
    PortChkOrSetup();
    link()->SerialInit();
}

void TfrmCow_F::btnClrClick()
{
    // Calls the workflow's Clear, a different command from the ClearScreen behind this class's
    // method of that name.
    Run([this] { work_->Clear(); });
}

void TfrmCow_F::btnSavClick()
{
    // Frames that arrive while the command runs (it may wait in a question) are handled after it.
    const LinkHold hold(link());
    // The hold must stay a named local: it lasts until the function ends, whereas an unnamed
    // temporary would end before the command started.
    Run([this] { work_->Register(); });
}

void TfrmCow_F::btnSchClick()
{
    // The lookup changes the carcass shown and may wait in a question: frames from the
    // controller wait until it has finished, so no tag is bound to a half-changed carcass.
    const LinkHold hold(link());
    Run([this] { work_->Lookup(); });
}

void TfrmCow_F::Panel12DblClick()
{
    // Each double-click is passed on singly. The count towards the reset is kept in the workflow,
    // not here, and Panel12Exit tells it when the caption is left.
    Run([this] { work_->TagResetClick(); });
}

void TfrmCow_F::Panel12Exit()
{
    work_->TagResetExit();
}
