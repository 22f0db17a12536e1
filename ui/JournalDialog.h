#pragma once
// The journal's conflicts, for the operator or the office: the registrations made offline that
// the server would not take because it holds something else on the carcass half or the tag.
// Each is resolved here: "다시 등록" (the operator confirms, and the registration goes to the
// server replacing what it holds) or "버리기".
#include <QDialog>

class QTableWidget;
namespace tagging {
class Workflow;
}

class JournalDialog : public QDialog {
    Q_OBJECT
public:
    JournalDialog(tagging::Workflow& work, QWidget* parent);

    QTableWidget* table() const { return table_; }
    // Fills the list from the journal.
    void Reload();
    // "다시 등록" and "버리기" for the selected row.
    void RetrySelected();
    void DiscardSelected();

private:
    qint64 selectedId() const;
    tagging::Workflow& work_;
    QTableWidget* table_ = nullptr;
};
