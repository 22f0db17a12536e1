#pragma once
#include "db/ServerState.h"
// What the pig and the cattle screen share: the window and its title band with the two logos
// and the status circle, the controller link, the date picker, the port check with the
// settings screen, the count and receive-range refreshes, the keys (Enter moves on,
// Shift+Alt+F1 opens the settings, every key checks the port), the hidden settings access on
// the right-hand logo, quit and close. Each screen builds its own work area and adds what
// differs (keypad targets, commands, the frame handling of its tag intake).
#include "controller/Link.h"
#include "registry/Registry.h"
#include "tagging/Guard.h"
#include "tagging/Workflow.h"
#include "ui/StationParts.h"
#include "ui/Widgets.h"

#include <QDateEdit>
#include <QLabel>
#include <QDialog>
#include <QPushButton>
#include <functional>
#include <memory>

class QTimer;

using ui::ClickImage;
using ui::ClickPanel;
using ui::StatusShape;

class TagScreen : public QDialog {
    Q_OBJECT
public:
    // parts: the station's parts the application built after the login. port: the controller's
    // port (owned by the screen's link); nullptr opens the real serial port.
    TagScreen(const ui::StationParts& parts, registry::Species species, const QString& windowTitle, QWidget* parent,
              IPort* port);
    ~TagScreen() override;

    ControllerLink* link() const { return link_; }
    registry::Species species() const { return species_; }

    // OnlineCode as the port check read it from the settings file.
    QString OnlineCode() const { return link_->OnlineCode; }
    // The date picker's date as "YYYY-MM-DD".
    QString DateText() const;
    // The date the screen opens on (the login's: the server's date, or the station's own after
    // a login without the server).
    QDate WorkDate() const { return parts_.workDate; }

    // Controls both screens have (created by the base; the screens place them).
    ClickImage* Image1 = nullptr;
    StatusShape* Shape1 = nullptr;
    ClickImage* Image2 = nullptr;
    QDateEdit* dtdate = nullptr;
    ClickPanel* pnNo = nullptr;
    ClickPanel* pnJiNo = nullptr;
    ClickPanel* pnstno = nullptr;
    ClickPanel* pnedno = nullptr;
    ClickPanel* Panel12 = nullptr;
    ClickPanel* pnMsg1 = nullptr;
    ClickPanel* pnMsg2 = nullptr;
    ClickPanel* PnMsg3 = nullptr;
    QPushButton* btnSch = nullptr;
    QPushButton* btnClr = nullptr;
    QPushButton* btnSav = nullptr;
    QPushButton* btnExt = nullptr;
    // The offline line ([database] offline=journal): shown while the station works from its
    // journal or holds conflicts; a touch opens the list of conflicts.
    QPushButton* pnOffline = nullptr;
    // Catching up while offline: every few seconds the next step, on the database thread.
    QTimer* tmCatchUp = nullptr;
    // The list of the journal's conflicts (a touch on the offline line).
    void pnOfflineClick();

    // Shows a status word in a panel in a colour.
    static void SetStatus(ClickPanel* panel, const QString& word, const QColor& colour);
    static void SetStatus(ClickPanel* panel, const tagging::Status& status);
    static tagging::Status StatusOf(const ClickPanel* panel);

    // --- Shared operations ---
    // Port check; when the settings file is missing, or there but cannot be read (refused,
    // saved in another encoding), the settings screen is shown (it says what is wrong with the
    // file). Returns the port check's result, false for a file that cannot be read.
    bool PortChkOrSetup();
    // At opening: the port check, the settings screen when the file is missing and then the
    // settings read again, so the first registry query sees the office code. Returns false
    // (after a clear message) when the office code is still not a number; the screen then
    // stays usable and the operator can open the settings again.
    bool OpeningPortChk();
    // True when OnlineCode is a whole number.
    bool OnlineCodeValid() const;
    // A new settings screen, shown modally.
    void OpenSetup();
    // How the settings screen is opened (the settings screen itself by default; tests count openings).
    static std::function<void(QWidget* parent)> SetupOpener;
    // The hidden settings access code of the installation file (default 7194).
    QString SettingsCode() const;

    // --- Handlers both screens share ---
    void FormKeyPress(QKeyEvent* e);  // Enter: next control
    void FormKeyDown(QKeyEvent* e);   // Shift+Alt+F1: settings; every key: port check
    void Image2Click();               // hidden settings access
    void btnExtClick();               // quit after a question
    void FormClose();                 // close the port

protected:
    // The workflow's environment: the office code, the date picker, the painter, the roads to
    // the database, the offline state and the operator.
    tagging::Env WorkEnv();
    // The screen's workflow (created by each screen).
    virtual tagging::Workflow& work() = 0;
    // What the controls show, into the workflow's Panels (before a call): the panels stay the
    // authority for what the operator entered.
    virtual void ReadPanels();
    // The workflow's Panels onto the controls.
    virtual void Paint();
    // A handler: the panels read, the workflow called, the panels painted (also after an
    // error, which is shown by the general error display).
    template <typename F>
    void Run(F&& f)
    {
        Guarded([&] {
            struct PaintAfter {
                TagScreen* s;
                ~PaintAfter()
                {
                    --s->running_;
                    s->Paint();
                }
            } after{this};
            ++running_;
            ReadPanels();
            f();
        });
    }

    // The title band: Image1 with Shape1, the title, Image2.
    QWidget* BuildTitleBand(const QString& title);
    // Sets the date picker without running dtdateChange.
    void SetDateQuietly(const QDate& d);
    void dtdateChange();
    virtual void Image1Click() = 0;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;  // Escape does not close the screen

private:
    registry::Species species_;
    QString title_;
    QLabel* serverDown_ = nullptr;
    const ui::StationParts parts_;
    ControllerLink* link_ = nullptr;
    bool closing_ = false;
    int running_ = 0;                 // handlers running now (a wait inside one lets the event loop go on)
    db::ServerState ownServerState_;  // without a connection holder (a bare screen in a test)
    bool forwardingKey_ = false;  // a key seen by the handlers is on its way to its control
    // A key delivered from the filter that no control took, and the next parent Qt's own walk
    // brings it to (the walk has nothing more to do there).
    const QEvent* passedKey_ = nullptr;
    const QWidget* passedNext_ = nullptr;
};
