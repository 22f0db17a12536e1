#pragma once
// The cattle tagging screen. A cattle carcass is split into two halves and each half takes its
// own tag, so the screen works per carcass in two steps, left half (좌) first, right half (우)
// second. The operator keys receive and carcass numbers on the keypad, steps the breed, sex
// and side selectors, registers the tag waiting in the left or the right tag field, and looks
// carcasses up; the controller's reads fill the two tag fields and its register requests
// perform the register command (controller/CattleIntake).
#include "controller/CattleIntake.h"
#include "ui/TagScreen.h"

#include <QLineEdit>
#include <memory>

class TfrmCow_F : public TagScreen {
    Q_OBJECT
public:
    // parts: the station's parts, built once after the login. port: the controller's port (owned
    // by the screen); nullptr opens the real serial port.
    TfrmCow_F(const ui::StationParts& parts, QWidget* parent = nullptr, IPort* port = nullptr);
    ~TfrmCow_F() override;

    // The workflow the screen runs: its state values, what it shows.
    tagging::CattleWorkflow& Work() { return *work_; }

    // Controls of the cattle screen.
    QLineEdit* edLTagNo = nullptr;
    QLineEdit* edrTagno = nullptr;
    QList<QPushButton*> keypad;  // btn1..btn9, btn0
    QPushButton* btnPum = nullptr;
    ClickPanel* PnPum = nullptr;
    QPushButton* btnSex = nullptr;
    ClickPanel* PnSex = nullptr;
    QPushButton* btnLr = nullptr;
    ClickPanel* PnLr = nullptr;
    ClickPanel* pnMsg4 = nullptr;

    // Resets the entry state: keypad target, status words, breed, sex, side, tags.
    void ClearScreen();

    // Handlers.
    void FormCreate();
    void btn1Click(const QString& digit);
    void pnNoClick();
    void pnJiNoClick();
    void btnPumClick();
    void btnSexClick();
    void btnLrClick();
    void btnClrClick();
    // The register command: binds the tag waiting in the left (first) or the right tag field
    // to the carcass the number panels show, for that half, and moves on to the other half or
    // to the next carcass without a tag.
    void btnSavClick();
    // The lookup: loads a carcass by its carcass number and, when it holds tags, asks which
    // half to work on.
    void btnSchClick();
    // The hidden reset of the left tag field: ten double-clicks on "태그좌".
    void Panel12DblClick();
    void Panel12Exit();

    CattleIntake& intake() { return *intake_; }

protected:
    void Image1Click() override;
    tagging::Workflow& work() override { return *work_; }
    void ReadPanels() override;
    void Paint() override;

private:
    void BuildLayout();

    std::unique_ptr<tagging::CattleWorkflow> work_;
    std::unique_ptr<CattleIntake> intake_;
};
