#pragma once
// A tagging screen with [database] offline=journal (or off) on its database thread, with the
// server's embedded file reachable through a second connection, another station's, that can
// hold the file's write lock: the server stops answering a registration for real (the
// installation's timeout is 1 s), while the screen's catch-up timer goes on trying. The
// journal is the screen's own, in the world's working directory.
#include "db/DbThread.h"
#include "db/Journal.h"
#include "tests/common/ScreenWorld.h"
#include "ui/JournalDialog.h"

#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace offlinetest {

// Enough for a few catch-up ticks, each bounded by the 1 s timeout.
constexpr int CatchUpWait = 15000;

inline QString Waiting(int n)
{
    return QStringLiteral("오프라인 — 서버 연결 대기 중 · 전송 대기 %1건").arg(n);
}
inline const QString OneConflict = QStringLiteral("충돌 1건 — 눌러서 확인하십시오");

template <typename World>
class OfflineLine {
public:
    // `ship` fills the day on the fixture's connection before the station's moves to its thread.
    OfflineLine(bool journal, const std::function<void(World&)>& ship)
    {
        ship(w);
        InstallConfig cfg = Dm_Grd->Config();
        cfg.timeoutSeconds = 1;
        cfg.offlineJournal = journal;
        Dm_Grd->CloseConnection();
        fixtureDm_ = Dm_Grd;
        dm_ = std::make_unique<TDm_Grd>(cfg);
        Dm_Grd = dm_.get();
        server_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("server"));
        server_.setDatabaseName(w.db.path());
        server_.open();
        thread_ = std::make_unique<DbThread>();
    }
    ~OfflineLine()
    {
        w.screen.reset();
        thread_.reset();
        lock_.reset();
        server_.close();
        server_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("server"));
        Dm_Grd = fixtureDm_;
        dm_.reset();
    }
    OfflineLine(const OfflineLine&) = delete;
    OfflineLine& operator=(const OfflineLine&) = delete;

    // The screen shown; its catch-up ticks faster than at the station, so the waits stay short.
    auto& open()
    {
        auto& s = w.createShown();
        if (s.tmCatchUp)
            s.tmCatchUp->setInterval(200);
        return s;
    }
    bool lineShown() const { return w.screen->pnOffline->isVisibleTo(w.screen.get()); }
    QString line() const { return w.screen->pnOffline->text(); }

    // Another program holds the write lock: the server does not answer a registration.
    bool away()
    {
        lock_ = std::make_unique<QSqlQuery>(server_);
        return lock_->exec(QStringLiteral("begin immediate"));
    }
    // The lock let go; with commit, what was written under it stays.
    bool back(bool commit = false)
    {
        const bool ok = lock_->exec(commit ? QStringLiteral("commit") : QStringLiteral("rollback"));
        lock_.reset();
        return ok;
    }
    // The catch-up held (no step on its way), so that what the test does on the server is seen
    // whole by the next step; and let go again.
    bool holdCatchUp()
    {
        w.screen->tmCatchUp->stop();
        return QTest::qWaitFor([this] { return !w.screen->Work().OfflineMode()->Busy(); }, CatchUpWait);
    }
    void resumeCatchUp() { w.screen->tmCatchUp->start(); }

    // Another station binds a tag (inside the lock while the server is away).
    bool bindElsewhere(const QString& tag, const QString& animalCd, int receiveNo, int carcassNo, const QString& lrGb)
    {
        QSqlQuery q(server_);
        q.prepare(QStringLiteral("insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, "
                                 "lr_gb, weight, trans_gb, oper_dt, oper_nm, input_gb, true_mt_no) "
                                 "values (?, ?, ?, ?, ?, ?, ?, 0, '0', '2026-03-02T09:00:00', '다른단말', 'I', ?)"));
        for (const QVariant& v :
             QVariantList{101, tag, QStringLiteral("2026-03-02"), animalCd, receiveNo, carcassNo, lrGb, carcassNo})
            q.addBindValue(v);
        return q.exec();
    }
    // "receive:carcass:half" the tag is bound to on the server, or empty.
    QString bindingOf(const QString& tag)
    {
        QSqlQuery q(server_);
        q.prepare(QStringLiteral("select receive_no || ':' || mt_no || ':' || lr_gb from auctag "
                                 "where tag_no = ? and kill_ymd is not null"));
        q.addBindValue(tag);
        q.exec();
        return q.next() ? q.value(0).toString() : QString();
    }
    int rows(const QString& sql)
    {
        QSqlQuery q(server_);
        q.exec(sql);
        return q.next() ? q.value(0).toInt() : -1;
    }
    int journaled(journal::State st) { return w.screen->Work().OfflineMode()->Journal().Count(st); }

    // A touch on the offline line; `inside` runs once the dialog it opens is shown, and the
    // dialog is closed with "닫기" afterwards, whatever `inside` found. False when no dialog
    // opened.
    bool touchLine(const std::function<void(JournalDialog&)>& inside)
    {
        bool ran = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = w.screen->template findChild<JournalDialog*>();
            if (ran || !d || !d->isVisible())
                return;
            ran = true;
            inside(*d);
            d->template findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
        });
        poll.start();
        QTest::mouseClick(w.screen->pnOffline, Qt::LeftButton);
        return ran;
    }
    // The dialog's rows, cells joined by "|".
    static QStringList Listed(const JournalDialog& d)
    {
        QStringList out;
        const QTableWidget* t = d.table();
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < t->columnCount(); ++c)
                cells << (t->item(r, c) ? t->item(r, c)->text() : QString());
            out << cells.join(u'|');
        }
        return out;
    }

    World w;

private:
    TDm_Grd* fixtureDm_ = nullptr;
    std::unique_ptr<TDm_Grd> dm_;
    QSqlDatabase server_;
    std::unique_ptr<DbThread> thread_;
    std::unique_ptr<QSqlQuery> lock_;
};

}  // namespace offlinetest
