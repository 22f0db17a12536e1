#pragma once
// The work-selection screen, the program's main window. While it is being created it shows
// the login screen; a failed or abandoned login closes it as soon as it becomes active, which
// ends the program. A touch on the pig or the cattle panel runs that tagging screen modally and
// then closes the selection: there is no way back from a tagging screen. The station's parts
// (ui/StationParts.h) are built here, once, from the login's outcome, and handed to the screen.
#include "ui/StationParts.h"

#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>

namespace ui {
class ClickPanel;
}
class QFrame;
class QLabel;

class TfrmSel_F : public QWidget {
    Q_OBJECT
public:
    // Makes a tagging screen (parented to the selection) on the station's parts. An empty
    // factory, or one that gives nothing back, means the screen is not part of this build yet.
    using ScreenFactory = std::function<QDialog*(QWidget*, const ui::StationParts&)>;

    explicit TfrmSel_F(ScreenFactory pigScreen = {}, ScreenFactory cowScreen = {}, QWidget* parent = nullptr);
    ~TfrmSel_F() override;

    void FormCreate();
    void FormActivate();
    void PnPigClick();
    void PnCowClick();
    void FormClose();

    QFrame* Panel1 = nullptr;
    QLabel* Panel2 = nullptr;
    ui::ClickPanel* PnPig = nullptr;
    ui::ClickPanel* PnCow = nullptr;

protected:
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void runScreen(const ScreenFactory& factory);
    // The station's parts for the operator logged in, built the first time they are needed.
    const ui::StationParts& parts();

    ScreenFactory pigScreen_;
    ScreenFactory cowScreen_;
    bool closeQueued_ = false;
    std::optional<ui::StationParts> parts_;
};
