#include "ui/TagScreen.h"

#include "db/Dm_F.h"
#include "config/Errors.h"
#include "config/Log.h"
#include "tagging/Guard.h"
#include "db/ServerState.h"
#include "ui/JournalDialog.h"
#include "ui/LinkMessages.h"
#include "ui/Setup.h"
#include "ui/Messages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>

std::function<void(QWidget*)> TagScreen::SetupOpener;

TagScreen::TagScreen(const ui::StationParts& parts, registry::Species species, const QString& windowTitle,
                     QWidget* parent, IPort* port)
    : QDialog(parent), species_(species), parts_(parts)
{
    title_ = windowTitle;
    setWindowTitle(windowTitle);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    link_ = new ControllerLink(port, this);
    if (Dm_Grd) {
        const InstallConfig cfg = Dm_Grd->Config();
        link_->setPortDevice([cfg](const QString& com) { return cfg.PortDevice(com); });
    }

    Image1 = ui::Named(new ClickImage(this), "Image1");
    Shape1 = ui::Named(new StatusShape(Image1), "Shape1");
    Image2 = ui::Named(new ClickImage(this), "Image2");
    dtdate = ui::Named(new QDateEdit(this), "dtdate");
    dtdate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dtdate->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    dtdate->setCalendarPopup(false);
    dtdate->setFont(ui::KoreanFont(16));

    auto panel = [this](const char* name, int pt) {
        auto* p = ui::Named(new ClickPanel(QString(), this), name);
        p->setFont(ui::KoreanFont(pt));
        return p;
    };
    pnNo = panel("pnNo", 22);
    pnJiNo = panel("pnJiNo", 22);
    pnstno = panel("pnstno", 11);
    pnedno = panel("pnedno", 11);
    pnedno->setTextColour(ui::Red);
    Panel12 = panel("Panel12", 11);
    pnMsg1 = panel("pnMsg1", 14);
    pnMsg2 = panel("pnMsg2", 14);
    PnMsg3 = panel("PnMsg3", 14);
    for (ClickPanel* p : {pnstno, pnedno, Panel12, pnMsg1, pnMsg2, PnMsg3})
        p->setBackground(palette().color(QPalette::Window));

    auto button = [this](const char* name, const QString& caption) {
        auto* b = ui::Named(new QPushButton(caption, this), name);
        b->setFont(ui::KoreanFont(18));
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        return b;
    };
    btnSch = button("btnSch", QStringLiteral("조 회"));
    btnClr = button("btnClr", QStringLiteral("취 소"));
    btnSav = button("btnSav", QString());
    btnExt = button("btnExt", QString());

    connect(link_, &ControllerLink::statusColourChanged, Shape1,
            [shape = Shape1](colours::Rgb c) { shape->setPenColour(QColor::fromRgba(c)); });
    Shape1->setPenColour(QColor::fromRgba(link_->StatusColour()));
    ShowLinkMessages(link_);
    connect(Image1, &ClickImage::clicked, this, [this] { Guarded([this] { Image1Click(); }); });
    connect(Image2, &ClickImage::clicked, this, [this] { Guarded([this] { Image2Click(); }); });
    connect(btnExt, &QPushButton::clicked, this, [this] { Guarded([this] { btnExtClick(); }); });
    connect(dtdate, &QDateEdit::dateChanged, this, [this] { dtdateChange(); });

    // While the server does not answer, a line across the title band says so, so that nobody
    // takes a network fault for a tag fault. Working offline, the offline line says it instead:
    // one fact, one line.
    db::ServerState* server = parts_.server ? parts_.server : &ownServerState_;
    serverDown_ = ui::Named(new QLabel(db::ServerState::Text(db::Server::NotAnswering), this), "serverDown");
    serverDown_->setAlignment(Qt::AlignCenter);
    serverDown_->setStyleSheet(QStringLiteral("background: #c00000; color: white; font-weight: bold;"));
    serverDown_->setAccessibleName(serverDown_->text());
    auto showServerState = [this](db::Server state) {
        serverDown_->setGeometry(0, 0, width(), 24);
        serverDown_->setVisible(state == db::Server::NotAnswering);
        serverDown_->raise();
        // The title says it too while nothing else does; working offline the orange line
        // says it, and the caption stays the screen's own.
        setWindowTitle(state == db::Server::NotAnswering
                           ? title_ + QStringLiteral(" - ") + db::ServerState::Text(state)
                           : title_);
    };
    connect(server, &db::ServerState::changed, this, [this, showServerState](db::Server state) {
        showServerState(state);
        // The offline line follows the same state.
        if (parts_.offline && running_ == 0) {
            ReadPanels();
            work().ShowOfflineState();
            Paint();
        }
    });
    showServerState(server->State());
    qApp->installEventFilter(this);

    pnOffline = ui::Named(new QPushButton(this), "pnOffline");
    pnOffline->setFocusPolicy(Qt::NoFocus);
    pnOffline->setStyleSheet(
        QStringLiteral("background: #e06000; color: white; font-weight: bold; font-size: 13pt; border: none;"));
    pnOffline->hide();
    connect(pnOffline, &QPushButton::clicked, this, [this] { Guarded([this] { pnOfflineClick(); }); });
    if (parts_.offline) {
        tmCatchUp = new QTimer(this);
        tmCatchUp->setInterval(3000);
        // What the operator typed meanwhile is read before the catch-up repaints. A tick that
        // comes while a handler waits for the database is left out: the handler's panels are
        // not the screen's until it paints them.
        connect(tmCatchUp, &QTimer::timeout, this, [this] {
            if (running_ == 0)
                Run([this] { work().CatchUp(); });
        });
        tmCatchUp->start();
    }
}

void TagScreen::pnOfflineClick()
{
    JournalDialog d(work(), this);
    d.exec();
    work().ShowOfflineState();
    Paint();
}

TagScreen::~TagScreen()
{
    qApp->removeEventFilter(this);
}

QWidget* TagScreen::BuildTitleBand(const QString& title)
{
    auto* band = ui::Named(new QWidget(this), "Panel2");
    band->setAutoFillBackground(true);
    QPalette p = band->palette();
    p.setColor(QPalette::Window, ui::LightCyan);
    band->setPalette(p);
    auto* h = new QHBoxLayout(band);
    h->setContentsMargins(6, 3, 6, 3);
    Image1->setFixedSize(60, 40);
    Image1->setPixmap(ui::LeftLogo(Image1->size()));
    Shape1->move(2, 2);
    Shape1->raise();
    Image2->setFixedSize(60, 40);
    Image2->setPixmap(ui::RightLogo(Image2->size()));
    auto* caption = new QLabel(title, band);
    caption->setFont(ui::KoreanFont(17));
    caption->setAlignment(Qt::AlignCenter);
    h->addWidget(Image1);
    h->addWidget(caption, 1);
    h->addWidget(Image2);
    return band;
}

QString TagScreen::DateText() const
{
    return dtdate->date().toString(QStringLiteral("yyyy-MM-dd"));
}

void TagScreen::SetDateQuietly(const QDate& d)
{
    const QSignalBlocker block(dtdate);
    dtdate->setDate(d);
}

void TagScreen::SetStatus(ClickPanel* panel, const QString& word, const QColor& colour)
{
    panel->setTextColour(colour);
    panel->setText(word);
}

void TagScreen::SetStatus(ClickPanel* panel, const tagging::Status& status)
{
    SetStatus(panel, status.word, QColor::fromRgba(status.colour));
}

QString TagScreen::SettingsCode() const
{
    return Dm_Grd ? Dm_Grd->Config().settingsCode : QStringLiteral("7194");
}

void TagScreen::OpenSetup()
{
    if (SetupOpener) {
        SetupOpener(this);
        return;
    }
    TfrmSetup f(this);
    f.exec();
}

bool TagScreen::PortChkOrSetup()
{
    bool ok = false;
    try {
        ok = link_->PortChk();
    } catch (const ConfigError& e) {
        // A file that is there but cannot be read is put right as a missing one: the settings
        // screen opens with what it can read of the file and says what is wrong with it.
        qCWarning(stationlog::lcSettings).noquote() << e.text();
    }
    if (!ok)
        OpenSetup();
    return ok;
}

bool TagScreen::OnlineCodeValid() const
{
    bool valid = true;
    try {
        StrToInt(OnlineCode());
    } catch (const ConversionError&) {
        valid = false;
    }
    return valid;
}

bool TagScreen::OpeningPortChk()
{
    if (!PortChkOrSetup()) {
        // The settings screen has just been closed: read what it saved before the first query.
        // A file still unreadable was just described there; the day waits for an office code.
        try {
            link_->PortChk();
        } catch (const ConfigError& e) {
            qCWarning(stationlog::lcSettings).noquote() << e.text();
        }
    }
    if (!OnlineCodeValid()) {
        msg::ShowMessage(QStringLiteral("사무소코드가 설정되지 않았습니다. 설정화면에서 사무소코드를 입력하십시요!"));
        return false;
    }
    return true;
}

tagging::Env TagScreen::WorkEnv()
{
    tagging::Env env;
    env.onlineCode = [this] { return OnlineCode(); };
    env.date = [this] { return DateText(); };
    env.paint = [this] { Paint(); };
    // An answer that comes back while no handler runs reads the panels before it changes them;
    // inside a handler (its wait lets the event loop go on) the handler's own panels hold.
    env.readPanels = [this] {
        if (running_ == 0)
            ReadPanels();
    };
    // Frames from the controller wait while the database works, and are handled after it in
    // the order they came.
    if (parts_.database) {
        env.database = [this](const std::function<void()>& job) {
            const LinkHold hold(link_);
            parts_.database(job);
        };
    }
    env.offline = parts_.offline;
    // Catching up runs on the database thread while the operator goes on; what it leads to
    // comes back here, unless the screen is gone by then.
    if (parts_.background) {
        env.background = [this](std::function<void()> work, std::function<void(std::exception_ptr)> done) {
            QPointer<TagScreen> self(this);
            parts_.background(std::move(work), [done = std::move(done), self](std::exception_ptr error) {
                if (self)
                    done(error);
            });
        };
    }
    env.oper = parts_.oper;
    return env;
}

tagging::Status TagScreen::StatusOf(const ClickPanel* panel)
{
    return tagging::Status{panel->text(), panel->textColour().rgba()};
}

void TagScreen::ReadPanels()
{
    tagging::Panels& p = work().P;
    p.receiveNo = pnNo->text();
    p.carcassNo = pnJiNo->text();
    p.status = StatusOf(PnMsg3);
    p.registered = pnMsg1->text();
    p.waiting = pnMsg2->text();
    p.receiveMin = pnstno->text();
    p.receiveMax = pnedno->text();
}

void TagScreen::Paint()
{
    const tagging::Panels& p = work().P;
    pnNo->setText(p.receiveNo);
    pnJiNo->setText(p.carcassNo);
    SetStatus(PnMsg3, p.status);
    pnMsg1->setText(p.registered);
    pnMsg2->setText(p.waiting);
    pnstno->setText(p.receiveMin);
    pnedno->setText(p.receiveMax);
    pnOffline->setText(p.offline);
    pnOffline->setAccessibleName(p.offline);
    pnOffline->setGeometry(0, 0, width(), 28);
    pnOffline->setVisible(!p.offline.isEmpty());
    if (!p.offline.isEmpty())
        pnOffline->raise();
}

void TagScreen::dtdateChange()
{
    Run([this] { work().DateChanged(); });
}

void TagScreen::FormKeyPress(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        focusNextChild();
    }
}

void TagScreen::FormKeyDown(QKeyEvent* e)
{
    if (e->key() == Qt::Key_F1 && e->modifiers() == (Qt::ShiftModifier | Qt::AltModifier)
        && QApplication::mouseButtons() == Qt::NoButton)
        OpenSetup();
    PortChkOrSetup();
}

void TagScreen::Image2Click()
{
    if (pnNo->text() == SettingsCode())
        OpenSetup();
    PortChkOrSetup();
}

void TagScreen::btnExtClick()
{
    if (msg::Ask(QStringLiteral("종료하시겠습니까?"), QStringLiteral("종료"), msg::Icon::None)) {
        link_->Close();
        close();
    }
}

void TagScreen::FormClose()
{
    link_->Close();
}

bool TagScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || forwardingKey_ || !isVisible())
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this)
        return false;
    if (event == passedKey_ && w == passedNext_) {
        // Qt's own walk up the parents for a key that has been delivered already and that no
        // control took: it went that way once, it does not go again.
        passedNext_ = w->isWindow() ? nullptr : w->parentWidget();
        if (!passedNext_)
            passedKey_ = nullptr;
        event->ignore();
        return true;
    }
    passedKey_ = nullptr;
    passedNext_ = nullptr;

    // Here the key reaches the control it was sent to (the focused control, or the screen when
    // none has the focus). The screen's handlers see it first, once; then it goes on to that
    // control and, when the control does not take it, up to the screen, all from here. Left
    // to Qt's walk, a key that the control does not take would come back to the handlers from
    // the screen itself once they had opened a modal box, as the box has taken the focus.
    auto* key = static_cast<QKeyEvent*>(event);
    const QPointer<QWidget> target(w);
    bool swallowed = false;
    Guarded([&] {
        FormKeyDown(key);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            FormKeyPress(key);
            swallowed = true;
        }
    });
    if (swallowed || !target) {
        key->accept();
        return true;
    }
    {
        const QScopedValueRollback<bool> forwarding(forwardingKey_, true);
        key->accept();
        QApplication::instance()->notify(target, key);
    }
    // Taken or not (the window system learns which), the key has been everywhere it goes.
    if (!key->isAccepted() && target && !target->isWindow()) {
        passedKey_ = key;
        passedNext_ = target->parentWidget();
    }
    return true;
}

void TagScreen::closeEvent(QCloseEvent* e)
{
    closing_ = true;
    Guarded([this] { FormClose(); });
    QDialog::closeEvent(e);
}

void TagScreen::reject()
{
    // Escape does not leave the screen; the close box and the quit button do.
    if (closing_)
        QDialog::reject();
}
