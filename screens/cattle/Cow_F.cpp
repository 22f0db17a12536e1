#include "screens/cattle/Cow_F.h"

#include "ui/Placement.h"
#include "config/Errors.h"
#include "db/RunValues.h"
#include "ui/Guard.h"
#include "ui/Messages.h"
#include "ui/RegisterLog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int TagLength = 11;
constexpr int NumberLength = 4;

const QString Left = QStringLiteral("1");
const QString Right = QStringLiteral("2");

// The breed codes the breed button steps through, in order; the last one leads to the first.
const QStringList BreedCycle = {QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("13"),
                                QStringLiteral("14"), QStringLiteral("19"), QStringLiteral("21"),
                                QStringLiteral("22"), QStringLiteral("23"), QStringLiteral("24")};
const QStringList SexCycle = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")};

// The next code of a cycle; a code outside the cycle stays.
QString Next(const QStringList& cycle, const QString& code)
{
    const qsizetype i = cycle.indexOf(code);
    return i < 0 ? code : cycle[(i + 1) % cycle.size()];
}

// The number a panel holds; 0 for an empty panel or one without a number.
int PanelNumber(const ClickPanel* panel)
{
    return StrToIntDef(panel->text().trimmed(), 0);
}

} // namespace

TfrmCow_F::TfrmCow_F(QWidget* parent, IPort* port)
    : TagScreen(registry::Species::Cattle, QStringLiteral("frmCow_F"), parent, port)
{
    BuildLayout();
    CentreOnScreen(this);

    CattleIntake::Screen s;
    s.Side = &Side;
    s.LeftTag = &LeftTag;
    s.RightTag = &RightTag;
    s.TagNo = &TagNo;
    s.leftField = [this] { return edLTagNo->text(); };
    s.rightField = [this] { return edrTagno->text(); };
    s.showLeftRead = [this] {
        edLTagNo->setText(LeftTag);
        SetStatus(pnMsg4, QStringLiteral("좌읽음"), ui::Red);
        SetStatus(PnLr, QStringLiteral("좌"), ui::Blue);
    };
    s.showRightRead = [this] {
        edrTagno->setText(RightTag);
        SetStatus(PnMsg3, QStringLiteral("우읽음"), ui::Red);
        SetStatus(PnLr, QStringLiteral("우"), ui::Red);
    };
    // Whatever the command's outcome, the intake goes on with its lamp and answers.
    s.registerCommand = [this] { Guarded([this] { btnSavClick(); }); };
    s.emptyLeftField = [this] { SetLeftTag(QString()); };
    intake_ = std::make_unique<CattleIntake>(link(), std::move(s));
    intake_->Attach();

    FormCreate();
}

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
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return b;
    };
    auto selector = [this](const char* name) {
        auto* p = ui::Named(new ClickPanel(QString(), this), name);
        p->setFont(ui::KoreanFont(17));
        p->setBackground(ui::PaleYellow);
        return p;
    };
    auto tagField = [this](const char* name) {
        auto* e = ui::Named(new QLineEdit(this), name);
        e->setMaxLength(TagLength);
        e->setEnabled(false);
        e->setFont(ui::KoreanFont(14));
        e->setAlignment(Qt::AlignCenter);
        QPalette p = e->palette();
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
    work->addLayout(form, 11);

    // Right: keypad, left-half status beside it, command buttons.
    auto* pad = new QGridLayout;
    pad->setSpacing(4);
    keypad = ui::MakeKeypad(this, pad, 0, 0, 3, [this](const QString& digit) { Guarded([&] { btn1Click(digit); }); }, 20);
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

    connect(pnNo, &ClickPanel::clicked, this, [this] { Guarded([this] { pnNoClick(); }); });
    connect(pnJiNo, &ClickPanel::clicked, this, [this] { Guarded([this] { pnJiNoClick(); }); });
    connect(btnPum, &QPushButton::clicked, this, [this] { Guarded([this] { btnPumClick(); }); });
    connect(btnSex, &QPushButton::clicked, this, [this] { Guarded([this] { btnSexClick(); }); });
    connect(btnLr, &QPushButton::clicked, this, [this] { Guarded([this] { btnLrClick(); }); });
    connect(btnSav, &QPushButton::clicked, this, [this] { Guarded([this] { btnSavClick(); }); });
    connect(btnSch, &QPushButton::clicked, this, [this] { Guarded([this] { btnSchClick(); }); });
    connect(btnClr, &QPushButton::clicked, this, [this] { Guarded([this] { btnClrClick(); }); });
    connect(Panel12, &ClickPanel::doubleClicked, this, [this] { Guarded([this] { Panel12DblClick(); }); });
    connect(Panel12, &ClickPanel::exited, this, [this] { Guarded([this] { Panel12Exit(); }); });
}

// --- Opening and the entry state ---------------------------------------------------------------

void TfrmCow_F::FormCreate()
{
    CarcassNo = 0;
    ReceiveNo = 0;
    TotalCount = 0;
    InputCount = 0;
    MinReceiveNo = 0;
    MaxReceiveNo = 0;
    TagResetClicks = 0;
    AnimalCode = registry::AnimalCode(registry::Species::Cattle);
    SetLeftTag(QString());
    SetRightTag(QString());
    Side = Left;
    ShowSide();

    link()->tmConnect.stop();
    link()->tmLamp.stop();

    ClearScreen();

    btnPum->setEnabled(false);
    btnSex->setEnabled(false);

    KillDate = ServerDate.date().toString(QStringLiteral("yyyy-MM-dd"));
    SetDateQuietly(ServerDate.date());

    // The settings are read (the settings screen first when the file is missing); without a
    // numeric office code the day cannot be asked for, and the screen opens without it.
    bool ready = false;
    Guarded([&] { ready = OpeningPortChk(); });

    if (ready) {
        Guarded([this] {
            CountRefresh();

            const registry::Day day = Day(KillDate);
            const registry::MaxBound bound = registry::GetMaxRvNo(day);
            ReceiveNo = bound.value;
            const registry::Carcass next = registry::GetRvMtNo(day, CarcassNo);
            if (next.found) {
                ShowCarcass(next);
            } else if (bound.found) {
                msg::ShowMessage(QStringLiteral("마지막 접수번호까지 작업이 완료되었습니!"));
                pnNo->setText(QString::number(ReceiveNo));
            } else {
                msg::ShowMessage(QStringLiteral("출하자료가 없습니다! 확인하십시요!"));
            }

            ReceiveRangeRefresh(KillDate);
        });
    }

    Guarded([this] { link()->SerialInit(); });
}

void TfrmCow_F::ClearScreen()
{
    EntryField = pnJiNo;
    pnNo->setBackground(ui::White);
    pnJiNo->setBackground(ui::LightGreen);

    SetStatus(PnMsg3, QStringLiteral("우대기"), ui::Blue);
    SetStatus(pnMsg4, QStringLiteral("좌대기"), ui::Blue);

    BreedCode = QStringLiteral("11");
    PnPum->setText(QStringLiteral("한우"));
    SexCode = QStringLiteral("1");
    PnSex->setText(QStringLiteral("암"));

    Side = Left;
    ShowSide();

    btnPum->setEnabled(true);
    btnSex->setEnabled(true);

    TagNo.clear();
    SetLeftTag(QString());
    SetRightTag(QString());
}

void TfrmCow_F::ShowCarcass(const registry::Carcass& next)
{
    // The carcass a search found; its breed and sex when the shipment row has them.
    ReceiveNo = next.receiveNo;
    CarcassNo = next.carcassNo;
    pnNo->setText(QString::number(ReceiveNo));
    pnJiNo->setText(QString::number(CarcassNo));
    if (next.attributesFound) {
        BreedCode = next.breedCode;
        SexCode = next.sexCode;
        PnPum->setText(next.breedName);
        PnSex->setText(next.sexName);
    }
}

void TfrmCow_F::ShowSide()
{
    if (Side == Left)
        SetStatus(PnLr, QStringLiteral("좌"), ui::Blue);
    else
        SetStatus(PnLr, QStringLiteral("우"), ui::Red);
}

// A tag field shows its half's waiting tag: whenever a field is emptied, that half no longer
// waits, so a new read can fill it again.
void TfrmCow_F::SetLeftTag(const QString& tag)
{
    LeftTag = tag;
    edLTagNo->setText(tag);
}

void TfrmCow_F::SetRightTag(const QString& tag)
{
    RightTag = tag;
    edrTagno->setText(tag);
}

// --- Entry -------------------------------------------------------------------------------------

void TfrmCow_F::pnNoClick()
{
    EntryField = pnNo;
    pnNo->setText(QString());
    pnNo->setBackground(ui::LightGreen);
    pnJiNo->setBackground(ui::White);
}

void TfrmCow_F::pnJiNoClick()
{
    EntryField = pnJiNo;
    pnJiNo->setText(QString());
    pnJiNo->setBackground(ui::LightGreen);
    pnNo->setBackground(ui::White);
}

void TfrmCow_F::btn1Click(const QString& digit)
{
    ClickPanel* field = EntryField ? EntryField : pnJiNo;
    field->setText(field->text() + digit);
    if (field->text().size() > NumberLength) {
        msg::ShowMessage(field == pnJiNo ? QStringLiteral("등록된 번호길이 초과!") : QStringLiteral("등록된 번호길이초과!"));
        field->setText(field->text().left(NumberLength));
    }
}

void TfrmCow_F::btnPumClick()
{
    BreedCode = Next(BreedCycle, BreedCode);
    PnPum->setText(registry::getCommon(QStringLiteral("18"), BreedCode));
}

void TfrmCow_F::btnSexClick()
{
    SexCode = Next(SexCycle, SexCode);
    PnSex->setText(registry::getCommon(QStringLiteral("12"), SexCode));
}

void TfrmCow_F::btnLrClick()
{
    Side = Side == Left ? Right : Left;
    ShowSide();
}

void TfrmCow_F::dtdateChange()
{
    ReceiveRangeRefresh(DateText());
    CountRefresh();
}

void TfrmCow_F::Image1Click()
{
    PortChkOrSetup();
    link()->SerialInit();
}

void TfrmCow_F::btnClrClick()
{
    ClearScreen();
    btnSav->setEnabled(true);
}

// --- Register ----------------------------------------------------------------------------------

void TfrmCow_F::btnSavClick()
{
    // Frames that arrive while the command runs (it may wait in a question) are handled after it.
    const LinkHold hold(link());

    const QString ymd = DateText();
    const QString left = edLTagNo->text().trimmed();
    const QString right = edrTagno->text().trimmed();

    if (PanelNumber(pnNo) == 0) {
        msg::ShowMessage(QStringLiteral("접수번호를 입력하십시요!"));
        return;
    }
    if (PanelNumber(pnJiNo) == 0) {
        msg::ShowMessage(QStringLiteral("지육 번호를 입력하십시요!"));
        return;
    }
    if (PnPum->text().trimmed().isEmpty()) {
        msg::ShowMessage(QStringLiteral("품종 구분을 입력하십시요!"));
        return;
    }
    if (PnSex->text().trimmed().isEmpty()) {
        msg::ShowMessage(QStringLiteral("성별 구분을 입력하십시요!"));
        return;
    }
    if (PnLr->text().trimmed().isEmpty()) {
        msg::ShowMessage(QStringLiteral("좌,우 구분을 입력하십시요!"));
        return;
    }

    // The half: the left field first, so with both fields holding a tag the right one waits
    // for the next command.
    if (left.size() == TagLength) {
        TagNo = left;
        Side = Left;
        SetLeftTag(QString());
    } else if (right.size() == TagLength) {
        TagNo = right;
        Side = Right;
        SetRightTag(QString());
    } else {
        msg::ShowMessage(QStringLiteral("입력된 태그번호를 확인하십시요!"));
        return;
    }
    ShowSide();

    ReceiveNo = PanelNumber(pnNo);
    CarcassNo = PanelNumber(pnJiNo);
    const registry::Day day = Day(ymd);

    // The check asks the database: an error there is a failed registration, shown as one.
    int tagBound = 0;
    bool halfBound = false;
    registry::Binding binding;
    binding.day = day;
    binding.receiveNo = ReceiveNo;
    binding.carcassNo = CarcassNo;
    binding.tagNo = TagNo;
    binding.side = Side;
    try {
        tagBound = registry::TagBoundCount(day, TagNo);
        halfBound = registry::IsBound(binding);
    } catch (const DbError& e) {
        ShowRegisterFailure(e.text());
        return;
    }
    if (tagBound >= 1
        && !msg::Ask(QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?"),
                     QStringLiteral("작업선택"))) {
        SetStatus(PnMsg3, QStringLiteral("대기"), ui::Blue);
        return;
    }

    binding.operName = LoginUserName;
    binding.operId = LoginUserId;
    binding.carcassText = pnJiNo->text().trimmed();
    // A half found free just now and bound inside the transaction was bound by another
    // station; a half that was bound is registered again (a repair), as always.
    binding.expectFree = !halfBound;
    const registry::RegisterResult result = registry::Register(binding);
    LogRegistration(binding, result);
    const bool takenElsewhere = result.outcome == registry::RegisterResult::Outcome::TakenElsewhere;
    if (!result.ok() && !takenElsewhere) {
        // Rolled back: nothing was written. The counts are read again where the database
        // answers, otherwise the last ones are shown again.
        if (result.outcome == registry::RegisterResult::Outcome::DatabaseError) {
            ShowRegisterFailure(result.error);
        } else {
            CountRefreshAfterFailure();
            SetStatus(PnMsg3, QStringLiteral("오류"), ui::Red);
            msg::ShowError(result.error);
        }
        return;
    }
    if (takenElsewhere) {
        // Nothing was written; the tag can be read again. The screen moves on to the next
        // untagged carcass, from its left half, as after a right half.
        Side = Right;
    } else {
        LogText = result.logText;
    }

    try {
        AfterRegistration(day);
    } catch (const std::exception& e) {
        // The screen keeps the carcass just registered or taken (or the next one, when only the
        // counts failed), flags the error and shows its text; a committed binding stays.
        SetStatus(PnMsg3, QStringLiteral("오류"), ui::Red);
        CountRefreshAfterFailure();
        msg::ShowError(e);
        return;
    }
    if (takenElsewhere)
        msg::ShowMessage(TakenElsewhereText(binding.receiveNo, binding.carcassNo));
}

void TfrmCow_F::AfterRegistration(const registry::Day& day)
{
    if (Side == Left) {
        // The right half of the same carcass is next.
        Side = Right;
        ShowSide();
        SetStatus(pnMsg4, QStringLiteral("좌대기"), ui::Blue);
    } else {
        const registry::Carcass next = registry::GetRvMtNo(day, CarcassNo);
        if (next.found) {
            ShowCarcass(next);
            Side = Left;
            ShowSide();
            SetStatus(pnMsg4, QStringLiteral("좌대기"), ui::Blue);
            SetStatus(PnMsg3, QStringLiteral("우대기"), ui::Blue);
        } else {
            SetStatus(PnMsg3, QStringLiteral("작업완료"), ui::Red);
            SetStatus(pnMsg4, QStringLiteral("작업완료"), ui::Red);
        }
    }
    CountRefresh();
}

// --- Lookup ------------------------------------------------------------------------------------

void TfrmCow_F::btnSchClick()
{
    // The lookup changes the carcass shown and may wait in a question: frames from the
    // controller wait until it has finished, so no tag is bound to a half-changed carcass.
    const LinkHold hold(link());
    const QString carcassText = pnJiNo->text().trimmed();
    if (carcassText.isEmpty()) {
        msg::ShowMessage(QStringLiteral("지육번호를 입력하십시요!"));
        return;
    }
    const registry::Day day = Day(DateText());
    CarcassNo = StrToInt(carcassText);

    const registry::ExBinding bound = registry::AucTagGetExMtNo(day, CarcassNo);
    if (bound.found) {
        ReceiveNo = bound.receiveNo;
        CarcassNo = bound.carcassNo;
        TaggedHalves = registry::LeftRightCheck(day, CarcassNo);
        QString question;
        QString side;
        if (TaggedHalves == QLatin1String("1")) {
            question = QStringLiteral("(좌)로 태그정보에 등록되어 있습니다. (우)로 등록 작업을 계속 하시겠습니까?");
            side = Right;
        } else if (TaggedHalves == QLatin1String("2")) {
            question = QStringLiteral("(우)로 태그정보에 등록되어 있습니다. (좌)로 등록 작업을 계속 하시겠습니까?");
            side = Left;
        } else if (TaggedHalves == QLatin1String("3")) {
            question = QStringLiteral("태그정보에 (좌)-(우)로 등록되어 있습니다. 작업을 계속 하시겠습니까?");
            side = Left;
        }
        if (!question.isEmpty()) {
            if (!msg::Ask(question, QStringLiteral("작업선택"))) {
                btnPum->setEnabled(false);
                btnSex->setEnabled(false);
                pnNo->setText(QString());
                pnJiNo->setText(QString());
                return;
            }
            Side = side;
            ShowSide();
        }
    }

    if (registry::CarcassLookup(day, CarcassNo) == 0) {
        msg::ShowMessage(QStringLiteral("지육번호 : ") + QString::number(CarcassNo)
                         + QStringLiteral("는 존재하지 않습니다. 확인하십시요!"));
        pnJiNo->setText(QString());
        return;
    }
    // receive_no, kind_cd, sex_cd of the first row (taken before the name lookups run).
    const QString receiveNo = ResultList.value(0);
    const QString kindCd = ResultList.value(1);
    const QString sexCd = ResultList.value(2);
    pnNo->setText(receiveNo);
    PnPum->setText(registry::getCommon(QStringLiteral("18"), kindCd));
    PnSex->setText(registry::getCommon(QStringLiteral("12"), sexCd));
    btnPum->setEnabled(false);
    btnSex->setEnabled(false);

    if (!bound.found) {
        Side = Left;
        ShowSide();
    }
}

// --- Left tag reset ----------------------------------------------------------------------------

void TfrmCow_F::Panel12DblClick()
{
    if (++TagResetClicks < 10)
        return;
    SetLeftTag(QString());
    TagNo.clear();
    TagResetClicks = 0;
    SetStatus(PnMsg3, QStringLiteral("대기"), ui::Blue);
}

void TfrmCow_F::Panel12Exit()
{
    TagResetClicks = 0;
}
