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
    // port: the controller's port (owned by the screen); nullptr opens the real serial port.
    explicit TfrmPig_F(QWidget* parent = nullptr, IPort* port = nullptr);
    ~TfrmPig_F() override;

    // Screen-state values of the pig screen (the rest are TagScreen's).
    int MinCarcassNo = 0;
    int MaxCarcassNo = 0;
    int EntryField = 1;  // keypad target: 1 pnNo, 2 pnJiNo, 3 PnDonPi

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

    // The tag intake (its RecentTags is the screen's recent-tag memory).
    PigIntake& Intake() { return *intake_; }

    // --- Operations -------------------------------------------------------------------------
    // Receive-number field selected, status "대기", tag field and recent tags emptied.
    void ClearScreen();
    // pnjistno/pnjiedno from GetMinMaxMtNo for the date and ReceiveNo ("0" when not found).
    void CarcassRangeRefresh(const QString& ymd);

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

protected:
    void dtdateChange() override;
    void Image1Click() override;

private:
    void BuildScreen();
    void FormCreate();
    void FindStartingCarcass();
    void SetEntryField(int field);
    // The skin type of a carcass the next-carcass search found; a carcass without a shipment
    // record for it asks the operator to key it in.
    void ShowSkinType(registry::SkinType skin);
    // The register command itself (btnSavClick runs it with the intake held).
    void Register();
    void MoveToNextCarcass(const QString& ymd);

    std::unique_ptr<PigIntake> intake_;
};
