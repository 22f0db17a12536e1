#include "app/Sel_F.h"

#include "app/Login_F.h"
#include "ui/Placement.h"
#include "db/Dm_F.h"
#include "db/RunValues.h"
#include "tagging/Guard.h"
#include "ui/Messages.h"
#include "ui/Widgets.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTimer>

TfrmSel_F::TfrmSel_F(ScreenFactory pigScreen, ScreenFactory cowScreen, QWidget* parent)
    : QWidget(parent), pigScreen_(std::move(pigScreen)), cowScreen_(std::move(cowScreen))
{
    setWindowTitle(QStringLiteral("frmSel_F"));
    ui::Named(this, "frmSel_F");
    setFixedSize(482, 217);
    // Closing the selection frees it; as the main window, that ends the program.
    setAttribute(Qt::WA_DeleteOnClose);

    Panel1 = ui::Named(new QFrame(this), "Panel1");
    Panel1->setGeometry(0, 0, 482, 217);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);  // lowered outer bevel
    Panel1->setLineWidth(2);
    auto* inner = new QFrame(Panel1);
    inner->setGeometry(4, 4, 474, 209);
    inner->setFrameStyle(QFrame::Panel | QFrame::Raised);  // raised inner bevel
    inner->setLineWidth(1);

    Panel2 = ui::Named(new QLabel(QStringLiteral("작  업  선  택"), Panel1), "Panel2");
    Panel2->setGeometry(16, 14, 450, 44);
    Panel2->setAlignment(Qt::AlignCenter);
    Panel2->setFont(ui::KoreanFont(20, true));
    {
        QPalette p = Panel2->palette();
        p.setColor(QPalette::WindowText, ui::Navy);
        Panel2->setPalette(p);
    }

    auto makePanel = [this](const QString& text, const char* name, int x) {
        auto* pn = ui::Named(new ui::ClickPanel(text, Panel1), name);
        pn->setGeometry(x, 78, 216, 101);
        pn->setFont(ui::KoreanFont(22, true));
        pn->setFrameStyle(QFrame::Panel | QFrame::Raised);
        pn->setLineWidth(3);
        pn->setBackground(palette().color(QPalette::Button));
        pn->setCursor(Qt::PointingHandCursor);
        return pn;
    };
    PnPig = makePanel(QStringLiteral("豚(돈)등록"), "PnPig", 17);
    PnCow = makePanel(QStringLiteral("牛(우)등록"), "PnCow", 249);
    connect(PnPig, &ui::ClickPanel::clicked, this, [this] { Guarded([this] { PnPigClick(); }); });
    connect(PnCow, &ui::ClickPanel::clicked, this, [this] { Guarded([this] { PnCowClick(); }); });

    CentreOnScreen(this);
    Guarded([this] { FormCreate(); });
}

TfrmSel_F::~TfrmSel_F() = default;

void TfrmSel_F::FormCreate()
{
    // The login comes before anything else; its outcome is left in LoginOk.
    TfrmLogin_F login(this);
    login.exec();
}

void TfrmSel_F::FormActivate()
{
    ResultList.clear();
    if (!LoginOk && !closeQueued_) {
        // Closed once the event loop runs, so the program ends right after the login.
        closeQueued_ = true;
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TfrmSel_F::PnPigClick()
{
    runScreen(pigScreen_);
}

void TfrmSel_F::PnCowClick()
{
    runScreen(cowScreen_);
}

const ui::StationParts& TfrmSel_F::parts()
{
    // The login's run values end here: below the application the parts carry them.
    if (!parts_)
        parts_ = ui::MakeStationParts(Dm_Grd, tagging::Operator{LoginUserId, LoginUserName}, ServerDate.date());
    return *parts_;
}

void TfrmSel_F::runScreen(const ScreenFactory& factory)
{
    QPointer<QDialog> screen = factory ? factory(this, parts()) : nullptr;
    if (!screen) {
        msg::ShowMessage(QStringLiteral("준비 중인 화면입니다"));
        return;
    }
    screen->exec();
    delete screen.data();  // null when the screen freed itself on closing
    // No way back: the selection closes with the tagging screen.
    close();
}

void TfrmSel_F::FormClose()
{
    ResultList.clear();
}

void TfrmSel_F::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Being shown counts as becoming active: a window manager may not activate it at all.
    FormActivate();
}

void TfrmSel_F::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TfrmSel_F::closeEvent(QCloseEvent* e)
{
    FormClose();
    QWidget::closeEvent(e);
}
