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
    explicit TfrmCow_F(QWidget* parent = nullptr, IPort* port = nullptr);
    ~TfrmCow_F() override;

    // Screen state of the cattle screen (the values both screens keep are in TagScreen).
    ClickPanel* EntryField = nullptr;  // the number panel the keypad writes to
    QString Side = QStringLiteral("1");  // "1" left, "2" right: the half the next read or registration is for
    QString BreedCode = QStringLiteral("11");
    QString SexCode = QStringLiteral("1");
    QString LeftTag;   // tags read for each half, waiting for registration
    QString RightTag;
    QString TaggedHalves;  // what the last lookup found bound: "1" left, "2" right, "3" both, "4" none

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
    void dtdateChange() override;
    void Image1Click() override;

private:
    void BuildLayout();
    void ShowCarcass(const registry::Carcass& next);
    void ShowSide();  // PnLr: "좌" in blue for "1", "우" in red for "2"
    void SetLeftTag(const QString& tag);  // LeftTag and the field that shows it
    void SetRightTag(const QString& tag);
    // After the commit: the half advance and the counts. Throws DbError.
    void AfterRegistration(const registry::Day& day);

    std::unique_ptr<CattleIntake> intake_;
};
