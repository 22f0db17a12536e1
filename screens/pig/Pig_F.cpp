#include "screens/pig/Pig_F.h"

#include "ui/Placement.h"
#include "config/Errors.h"
#include "db/RunValues.h"
#include "ui/Guard.h"
#include "ui/Messages.h"
#include "ui/RegisterLog.h"

#include <QGridLayout>
#include <QWidget>

namespace {

const QString Waiting = QStringLiteral("대기");

// Receive and carcass numbers take at most four digits.
constexpr int NumberDigits = 4;
constexpr int TagLength = 11;

QString Trimmed(const QLabel* panel)
{
    return panel->text().trimmed();
}

} // namespace

TfrmPig_F::TfrmPig_F(QWidget* parent, IPort* port)
    : TagScreen(registry::Species::Pig, QStringLiteral("frmPig_F"), parent, port)
{
    BuildScreen();
    CentreOnScreen(this);

    PigIntake::Screen hooks;
    hooks.tagNo = [this] { return TagNo; };
    hooks.setTagNo = [this](const QString& tag) {
        TagNo = tag;
        edTagNo->setText(tag);
    };
    hooks.status = [this](const QString& word, colours::Rgb colour) { SetStatus(PnMsg3, word, QColor::fromRgba(colour)); };
    // Exactly as a press of "등  록", whether or not the button is enabled.
    hooks.registerCommand = [this] { btnSavClick(); };
    intake_ = std::make_unique<PigIntake>(link(), std::move(hooks));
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
    Keypad = ui::MakeKeypad(pad, grid, 0, 0, 2, [this](const QString& digit) { btn1Click(digit); }, 22);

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
    Guarded([this] {
        CarcassNo = ReceiveNo = TotalCount = InputCount = 0;
        MinReceiveNo = MaxReceiveNo = MinCarcassNo = MaxCarcassNo = 0;
        TagResetClicks = 0;
        AnimalCode = registry::AnimalCode(registry::Species::Pig);

        link()->tmConnect.stop();
        link()->tmLamp.stop();
        edTagNo->clear();

        ClearScreen();

        KillDate = ServerDate.date().toString(QStringLiteral("yyyy-MM-dd"));
        SetDateQuietly(ServerDate.date());

        // With the settings file missing the settings screen opens and the file is read again;
        // without a valid office code the day's queries cannot run, but the screen stays usable.
        const bool settingsOk = OpeningPortChk();
        if (settingsOk) {
            FindStartingCarcass();
            ReceiveRangeRefresh(KillDate);
            CarcassRangeRefresh(KillDate);
        }
        link()->SerialInit();
        if (settingsOk)
            CountRefresh();
    });
}

void TfrmPig_F::FindStartingCarcass()
{
    const registry::Day day = Day(KillDate);
    const registry::MaxBound bound = registry::GetMaxRvNo(day);
    ReceiveNo = bound.found ? bound.value : 0;
    const registry::Carcass next = registry::GetRvMtNo(day, ReceiveNo);
    if (next.found) {
        ReceiveNo = next.receiveNo;
        CarcassNo = next.carcassNo;
        ShowSkinType(next.skin);
        pnNo->setText(QString::number(ReceiveNo));
        pnJiNo->setText(QString::number(CarcassNo));
    } else if (bound.found) {
        msg::ShowMessage(QStringLiteral("마지막 접수번호까지 작업이 완료되었습니!"));
        pnNo->setText(QString::number(ReceiveNo));
    } else {
        msg::ShowMessage(QStringLiteral("출하자료가 없습니다! 확인하십시요!"));
    }
}

void TfrmPig_F::ShowSkinType(registry::SkinType skin)
{
    PnDonPi->setText(registry::SkinTypeText(skin));
    if (skin == registry::SkinType::Missing) {
        msg::ShowMessage(QStringLiteral("돈피구분 코드가 존재하지 않습니다. 수기로 입력하십시요!"));
        PnDonPi->setFocus();
    }
}

// --- Operations ----------------------------------------------------------------------------------

void TfrmPig_F::SetEntryField(int field)
{
    EntryField = field;
    pnNo->setBackground(field == 1 ? ui::LightGreen : ui::White);
    pnJiNo->setBackground(field == 2 ? ui::LightGreen : ui::White);
    PnDonPi->setBackground(field == 3 ? ui::LightGreen : ui::White);
}

void TfrmPig_F::ClearScreen()
{
    SetEntryField(1);
    SetStatus(PnMsg3, Waiting, ui::Blue);
    edTagNo->clear();
    intake_->Recent().Clear();
}

void TfrmPig_F::CarcassRangeRefresh(const QString& ymd)
{
    if (ReceiveNo < 0) {
        msg::ShowMessage(QStringLiteral("접수번호를 입력하십시요!"));
    } else {
        const registry::Range r = registry::GetMinMaxMtNo(Day(ymd), ReceiveNo);
        MinCarcassNo = r.min;
        MaxCarcassNo = r.max;
        if (r.found) {
            pnjistno->setText(QString::number(MinCarcassNo));
            pnjiedno->setText(QString::number(MaxCarcassNo));
            return;
        }
    }
    pnjistno->setText(QStringLiteral("0"));
    pnjiedno->setText(QStringLiteral("0"));
}

// --- Keypad and field selection --------------------------------------------------------------------

void TfrmPig_F::btn1Click(const QString& digit)
{
    Guarded([&] {
        auto append = [&](ClickPanel* panel, const QString& tooLong) {
            panel->setText(panel->text() + digit);
            if (panel->text().size() > NumberDigits) {
                msg::ShowMessage(tooLong);
                panel->setText(panel->text().left(NumberDigits));
            }
        };
        switch (EntryField) {
        case 1:
            append(pnNo, QStringLiteral("등록된 번호길이초과!"));
            break;
        case 2:
            if (pnNo->text().isEmpty()) {
                msg::ShowMessage(QStringLiteral("접수 번호를 입력하십시요!"));
                ClearScreen();
            } else {
                append(pnJiNo, QStringLiteral("등록된 번호길이 초과!"));
            }
            break;
        case 3: {
            const QString skinned = registry::SkinTypeText(registry::SkinType::Skinned);
            const QString scalded = registry::SkinTypeText(registry::SkinType::Scalded);
            if (digit == QLatin1String("1"))
                PnDonPi->setText(skinned);
            else if (digit == QLatin1String("2"))
                PnDonPi->setText(scalded);
            if (PnDonPi->text() != skinned && PnDonPi->text() != scalded) {
                PnDonPi->setText(QString());
                msg::ShowMessage(QStringLiteral("돈피구분은 1:박피 2:탕박 입니다. 확인하십시요!"));
            }
            break;
        }
        default:
            break;
        }
    });
}

void TfrmPig_F::pnNoClick()
{
    Guarded([this] { SetEntryField(1); });
}

void TfrmPig_F::pnDonPiClick()
{
    Guarded([this] { SetEntryField(3); });
}

void TfrmPig_F::pnJiNoClick()
{
    Guarded([this] {
        SetEntryField(2);
        const QString no = Trimmed(pnNo);
        if (!no.isEmpty() && no != QLatin1String("0")) {
            ReceiveNo = StrToInt(no);
            CarcassRangeRefresh(DateText());
        }
    });
}

void TfrmPig_F::btnClrClick()
{
    Guarded([this] { ClearScreen(); });
}

void TfrmPig_F::dtdateChange()
{
    Guarded([this] {
        const QString ymd = DateText();
        ReceiveRangeRefresh(ymd);
        CountRefresh();
    });
}

void TfrmPig_F::Image1Click()
{
    Guarded([this] {
        link()->PortChk();  // the pig screen reconnects with whatever settings there are
        link()->SerialInit();
    });
}

// --- Register command ----------------------------------------------------------------------------

void TfrmPig_F::btnSavClick()
{
    Guarded([this] {
        // While the command runs (it may wait in a question), frames from the controller wait in
        // the port and are handled in order afterwards: a second registration never starts
        // inside this one.
        const LinkHold hold(link());
        Register();
    });
}

void TfrmPig_F::Register()
{
    const QString ymd = DateText();
    const QString tag = edTagNo->text().trimmed();

    const QString no = Trimmed(pnNo);
    if (no.isEmpty() || StrToInt(no) == 0) {
        msg::ShowMessage(QStringLiteral("접수번호를 입력하십시요!"));
        return;
    }
    const QString jiNo = Trimmed(pnJiNo);
    if (jiNo.isEmpty() || StrToInt(jiNo) == 0) {
        msg::ShowMessage(QStringLiteral("지육 번호를 입력하십시요!"));
        return;
    }
    if (tag.size() != TagLength) {
        msg::ShowMessage(QStringLiteral("입력된 태그번호를 확인하십시요!"));
        return;
    }
    ReceiveNo = StrToInt(no);
    CarcassNo = StrToInt(jiNo);

    const registry::Day day = Day(ymd);
    const QString choose = QStringLiteral("작업선택");
    // The checks ask the database: an error there is a failed registration, shown as one.
    bool carcassFree = true;
    try {
        if (registry::CarcassBoundCount(day, ReceiveNo, CarcassNo) > 0) {
            carcassFree = false;
            if (!msg::Ask(QStringLiteral("태그정보에 등록되어 있습니다. 작업을 계속 하시겠습니까?"), choose,
                          msg::Icon::None, true)) {
                SetStatus(PnMsg3, Waiting, ui::Blue);
                return;
            }
        }
        if (registry::TagBoundCount(day, tag) > 0
            && !msg::Ask(QStringLiteral("태그정보에 자료가 등록되어 있습니다. 작업을 계속 하시겠습니까?"), choose,
                         msg::Icon::None, true)) {
            SetStatus(PnMsg3, Waiting, ui::Blue);
            return;
        }
    } catch (const DbError& e) {
        ShowRegisterFailure(e.text());
        return;
    }

    SetStatus(PnMsg3, QStringLiteral("등록"), ui::Green);
    registry::Binding b;
    b.day = day;
    b.receiveNo = ReceiveNo;
    b.carcassNo = CarcassNo;
    b.tagNo = tag;
    b.side = QStringLiteral("1");
    b.operName = LoginUserName;
    b.operId = LoginUserId;
    b.carcassText = jiNo;
    // Found free just now: a binding found inside the transaction is another station's.
    b.expectFree = carcassFree;
    const registry::RegisterResult result = registry::Register(b);
    LogRegistration(b, result);
    if (result.outcome == registry::RegisterResult::Outcome::TakenElsewhere) {
        // Nothing was written. The tag may be read again (the recent-tag memory forgets it) and
        // the screen moves on to the next untagged carcass.
        intake_->Recent().Forget(tag);
        MoveToNextCarcass(ymd);
        msg::ShowMessage(TakenElsewhereText(b.receiveNo, b.carcassNo));
        return;
    }
    if (!result.ok()) {
        // Rolled back: nothing of the attempt is stored; the carcass stays on screen.
        if (result.outcome == registry::RegisterResult::Outcome::DatabaseError) {
            ShowRegisterFailure(result.error);
        } else {
            SetStatus(PnMsg3, QStringLiteral("오류"), ui::Red);
            msg::ShowError(result.error);
            CountRefreshAfterFailure();
        }
        return;
    }
    LogText = result.logText;
    MoveToNextCarcass(ymd);
}

void TfrmPig_F::MoveToNextCarcass(const QString& ymd)
{
    // The binding is committed. Should the database fail from here on, the screen stays on the
    // carcass just registered, says so, and re-reads the counts where it can.
    const int registeredRv = ReceiveNo;
    const int registeredMt = CarcassNo;
    const QString registeredSkin = PnDonPi->text();
    try {
        ReceiveNo = StrToInt(Trimmed(pnNo));
        CarcassNo = StrToInt(Trimmed(pnJiNo));
        const registry::Carcass next = registry::GetRvMtNo(Day(ymd), ReceiveNo);
        if (next.found) {
            ReceiveNo = next.receiveNo;
            CarcassNo = next.carcassNo;
            ShowSkinType(next.skin);
            pnNo->setText(QString::number(ReceiveNo));
            pnJiNo->setText(QString::number(CarcassNo));
            SetStatus(PnMsg3, Waiting, ui::Blue);
        } else {
            SetStatus(PnMsg3, QStringLiteral("작업완료"), ui::Red);
        }
        CountRefresh();
        CarcassRangeRefresh(ymd);
    } catch (const std::exception& e) {
        ReceiveNo = registeredRv;
        CarcassNo = registeredMt;
        pnNo->setText(QString::number(registeredRv));
        pnJiNo->setText(QString::number(registeredMt));
        PnDonPi->setText(registeredSkin);
        SetStatus(PnMsg3, QStringLiteral("오류"), ui::Red);
        msg::ShowError(e);
        CountRefreshAfterFailure();
    }
}

// --- Lookup --------------------------------------------------------------------------------------

void TfrmPig_F::btnSchClick()
{
    Guarded([this] {
        // The lookup changes the carcass shown and may wait in a message: frames from the
        // controller wait until it has finished, so no tag is bound to a half-changed carcass.
        const LinkHold hold(link());
        const QString ymd = DateText();
        const QString no = Trimmed(pnNo);
        if (no.isEmpty() || no == QLatin1String("0")) {
            msg::ShowMessage(QStringLiteral("접수번호를 입력하십시요!"));
            return;
        }
        ReceiveNo = StrToInt(no);
        const registry::Carcass c = registry::GetMtNo(Day(ymd), ReceiveNo);
        if (c.found) {
            CarcassNo = c.carcassNo;
            ShowSkinType(c.skin);
            pnJiNo->setText(QString::number(CarcassNo));
        } else {
            msg::ShowMessage(QStringLiteral("접수번호 : ") + QString::number(ReceiveNo)
                             + QStringLiteral("번의 작업이 완료되었습니다!"));
            pnJiNo->setText(QStringLiteral("0"));
        }
        CarcassRangeRefresh(ymd);
    });
}

// --- Clearing gestures ---------------------------------------------------------------------------

void TfrmPig_F::pnNoDblClick()
{
    Guarded([this] {
        SetEntryField(1);
        pnNo->setText(QString());
    });
}

void TfrmPig_F::pnJiNoDblClick()
{
    Guarded([this] {
        SetEntryField(2);
        pnJiNo->setText(QString());
        const QString no = Trimmed(pnNo);
        if (!no.isEmpty() && no != QLatin1String("0")) {
            ReceiveNo = StrToInt(no);
            CarcassRangeRefresh(DateText());
        }
    });
}

void TfrmPig_F::PnDonPiDblClick()
{
    Guarded([this] {
        SetEntryField(3);
        PnDonPi->setText(QString());
    });
}

void TfrmPig_F::Panel12DblClick()
{
    Guarded([this] {
        ++TagResetClicks;
        if (TagResetClicks >= 10) {
            edTagNo->clear();
            TagNo.clear();
            TagResetClicks = 0;
            SetStatus(PnMsg3, Waiting, ui::Blue);
        }
    });
}

void TfrmPig_F::Panel12Exit()
{
    TagResetClicks = 0;
}
