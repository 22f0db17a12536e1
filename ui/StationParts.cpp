/*
 * Puts together what a tagging screen needs: a waiting and a background road to the database, the
 * server state and, if configured, the offline journal. Background work runs on the database
 * thread, and its outcome is queued back to the application's thread.
 */
#include "ui/StationParts.h"

#include "config/Errors.h"
#include "db/DbThread.h"
#include "db/Dm_F.h"
#include "db/Journal.h"
#include "tagging/Messages.h"
#include "ui/DbWait.h"

#include <QCoreApplication>
#include <QPointer>

namespace ui {

void InBackground(db::ServerState* server, std::function<void()> work, std::function<void(std::exception_ptr)> done)
{
    DbThread* thread = DatabaseThread();
    if (!thread) {
        tagging::RunNow(work, done);
        return;
    }
    // The state may be gone by the time the answer comes back (the station ending).
    QPointer<db::ServerState> state(server);
    // Mutable so that `done` can be moved on into the answer below; the posted job can therefore
    // run only once.
    thread->Post([work = std::move(work), done = std::move(done), state]() mutable {
        std::exception_ptr error;
        try {
            TDm_Grd::AsOneJob(work);
        } catch (...) {
            // Kept as a pointer, since an exception cannot cross to the other thread by itself.
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            qApp,
            [done = std::move(done), error, state] {
                // Refreshed first, so `done` already meets the new server state.
                if (state)
                    state->Refresh();
                done(error);
            },
            Qt::QueuedConnection);
    });
}

StationParts MakeStationParts(TDm_Grd* dm, const tagging::Operator& oper, const QDate& workDate)
{
    StationParts parts;
    parts.server = dm ? &dm->State() : nullptr;
    parts.database = [](const std::function<void()>& job) { WaitForDatabase(job); };
    // Holds the pointer by value: a reference to the local `parts` would dangle after the return.
    parts.background = [server = parts.server](std::function<void()> work,
                                                std::function<void(std::exception_ptr)> done) {
        InBackground(server, std::move(work), std::move(done));
    };
    parts.oper = oper;
    parts.workDate = workDate;
    // Working on while the server is away, when the market chose it.
    if (dm && dm->Config().offlineJournal) {
        // On failure `offline` stays null, which the screens take as no offline work.
        try {
            parts.offline = std::make_shared<tagging::Offline>(journal::Journal::DefaultPath(), parts.server);
        } catch (const DbError& e) {
            msg::ShowMessage(QStringLiteral("작업 기록 파일을 열 수 없어 오프라인 작업을 할 수 없습니다.\n")
                             + e.text());
        }
    }
    return parts;
}

}  // namespace ui
