/*
 * Lists the journal entries whose transfer ended in a conflict and lets the operator register them
 * again or discard them, one at a time or all together. The buttons hand the work to the Workflow,
 * after which the table is filled again from the journal. The dialog keeps no list of its own: the
 * entry number shown in the first column is what ties a row to its entry.
 */
#include "ui/JournalDialog.h"

#include "tagging/Guard.h"
#include "tagging/Workflow.h"
#include "ui/Widgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

JournalDialog::JournalDialog(tagging::Workflow& work, QWidget* parent) : QDialog(parent), work_(work)
{
    setWindowTitle(QStringLiteral("전송 충돌"));
    setModal(true);
    resize(760, 360);
    auto* v = new QVBoxLayout(this);
    table_ = ui::Named(new QTableWidget(this), "tbConflicts");
    table_->setColumnCount(5);
    table_->setHorizontalHeaderLabels({QStringLiteral("번호"), QStringLiteral("지육"), QStringLiteral("태그"),
                                       QStringLiteral("시각"), QStringLiteral("서버에 있는 것")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    v->addWidget(table_, 1);
    auto* h = new QHBoxLayout;
    auto* retry = ui::Named(new QPushButton(QStringLiteral("다시 등록"), this), "btnRetry");
    auto* discard = ui::Named(new QPushButton(QStringLiteral("버리기"), this), "btnDiscard");
    auto* retryAll = ui::Named(new QPushButton(QStringLiteral("모두 다시 등록"), this), "btnRetryAll");
    auto* discardAll = ui::Named(new QPushButton(QStringLiteral("모두 버리기"), this), "btnDiscardAll");
    auto* close = ui::Named(new QPushButton(QStringLiteral("닫기"), this), "btnClose");
    for (QPushButton* b : {retry, discard, retryAll, discardAll, close}) {
        b->setFont(ui::KoreanFont(14));
        b->setMinimumHeight(44);
        h->addWidget(b);
    }
    v->addLayout(h);
    connect(retry, &QPushButton::clicked, this, [this] { Guarded([this] { RetrySelected(); }); });
    connect(discard, &QPushButton::clicked, this, [this] { Guarded([this] { DiscardSelected(); }); });
    // Reload stands outside the guarded call here. For a single row it is inside, after the
    // Workflow call, so a throw from that call skips it and leaves the table as it was.
    connect(retryAll, &QPushButton::clicked, this, [this] {
        Guarded([this] { work_.RetryAllConflicts(); });
        Reload();
    });
    connect(discardAll, &QPushButton::clicked, this, [this] {
        Guarded([this] { work_.DiscardAllConflicts(); });
        Reload();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    Reload();
}

void JournalDialog::Reload()
{
    // Emptied first, so that without an offline mode the table shows no rows instead of old ones.
    table_->setRowCount(0);
    tagging::Offline* off = work_.OfflineMode();
    if (!off)
        return;
    const QList<journal::Entry> conflicts = off->Journal().Entries(journal::State::Conflict);
    table_->setRowCount(int(conflicts.size()));
    for (int r = 0; r < conflicts.size(); ++r) {
        const journal::Entry& e = conflicts[r];
        // The side is left out for animalCd "2". Otherwise lrGb "2" gives 우 and any other value 좌:
        // receiveNo 3, carcassNo 12 and lrGb "2" end in "접수 3 지육 12 우".
        const QString half = e.animalCd == u"2" ? QString()
                                                : (e.lrGb == u"2" ? QStringLiteral(" 우") : QStringLiteral(" 좌"));
        // The order must match the five headers, and the id must stay first and a plain number, as
        // selectedId reads it back from there.
        const QStringList cells{
            QString::number(e.id),
            QStringLiteral("%1 접수 %2 지육 %3%4").arg(e.ymd).arg(e.receiveNo).arg(e.carcassNo).arg(half), e.tagNo,
            e.stationTime.toString(QStringLiteral("HH:mm:ss")), e.note};
        for (int c = 0; c < cells.size(); ++c)
            table_->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    // The selection starts again at the first conflict after each reload, whichever row was chosen
    // before.
    if (!conflicts.isEmpty())
        table_->selectRow(0);
}

// Returns 0 when no row is current, which the callers take as nothing to do. Text that is not a
// number would also give 0.
qint64 JournalDialog::selectedId() const
{
    const int row = table_->currentRow();
    if (row < 0 || !table_->item(row, 0))
        return 0;
    return table_->item(row, 0)->text().toLongLong();
}

void JournalDialog::RetrySelected()
{
    if (const qint64 id = selectedId())
        work_.RetryConflict(id);
    Reload();
}

void JournalDialog::DiscardSelected()
{
    if (const qint64 id = selectedId())
        work_.DiscardConflict(id);
    Reload();
}
