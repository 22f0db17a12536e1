#pragma once
// The pig tagging screen: binds the tags the controller reads to pig carcasses, one tag a
// carcass. The operator keys numbers on the screen's keypad and selects fields by touching
// them; the controller's register requests run the same register command as the "등  록" button.
#include "controller/PigIntake.h"
#include "ui/TagScreen.h"

#include <QLineEdit>
#include <QList>
#include <memory>

class TfrmPig_F : public TagScreen {
    Q_OBJECT
public:
    // parts: the station's parts, built once after the login. port: the controller's port (owned
    // by the screen); nullptr opens the real serial port.
    TfrmPig_F(const ui::StationParts& parts, QWidget* parent = nullptr, IPort* port = nullptr);
    ~TfrmPig_F() override;

    // The workflow the screen runs: its state values, what it shows.
    tagging::PigWorkflow& Work() { return *work_; }

    // Controls of the pig screen (the shared ones are TagScreen's).
    ClickPanel* Panel4 = nullptr;
    ClickPanel* Panel5 = nullptr;
    ClickPanel* Panel6 = nullptr;
    ClickPanel* Panel8 = nullptr;
    ClickPanel* PnDonPi = nullptr;
    QList<QPushButton*> Keypad;  // btn1..btn9, btn0
    ClickPanel* Panel11 = nullptr;
    ClickPanel* Panel13 = nullptr;
    ClickPanel* Panel15 = nullptr;
    ClickPanel* pnjistno = nullptr;
    ClickPanel* Panel17 = nullptr;
    ClickPanel* pnjiedno = nullptr;
    QLineEdit* edTagNo = nullptr;

    // The tag intake (its RecentTags is the workflow's recent-tag memory).
    PigIntake& Intake() { return *intake_; }

    // --- Handlers (each shows an error it does not handle itself and returns) ---------------
    void btn1Click(const QString& digit);
    void pnNoClick();
    void pnJiNoClick();
    void pnDonPiClick();
    void btnClrClick();
    void btnSavClick();
    void btnSchClick();
    void pnNoDblClick();
    void pnJiNoDblClick();
    void PnDonPiDblClick();
    void Panel12DblClick();
    void Panel12Exit();
    // Resets the entry state ("취 소").
    void ClearScreen();

protected:
    void Image1Click() override;
    tagging::Workflow& work() override { return *work_; }
    void ReadPanels() override;
    void Paint() override;

private:
    void BuildScreen();
    void FormCreate();

    std::unique_ptr<tagging::PigWorkflow> work_;
    std::unique_ptr<PigIntake> intake_;
};
