#pragma once
// The station's parts a tagging screen works with, built once by the application after the
// login and handed to the screen, which hands the workflow what it needs (tagging::Env): the
// server state, the two roads to the database, the offline state, the operator and the working
// date. Messages and questions go through the message service (tagging/Messages.h).
#include "db/ServerState.h"
#include "tagging/Offline.h"
#include "tagging/Workflow.h"

#include <QDate>
#include <exception>
#include <functional>
#include <memory>

class TDm_Grd;

namespace ui {

struct StationParts {
    // Whether the server answers: the connection holder's state (null: the screen keeps one of
    // its own, a screen without a connection holder).
    db::ServerState* server = nullptr;
    // Runs database work and waits for it without freezing the screens (ui/DbWait.h); rethrows
    // what it throws.
    std::function<void(const std::function<void()>&)> database;
    // Runs `work` on the database thread without a wait, then `done` on the screens' thread
    // with what the work threw (or nullptr).
    std::function<void(std::function<void()> work, std::function<void(std::exception_ptr)> done)> background;
    // With [database] offline=journal and its journal open: the station's copy of the day and
    // its journal. Null otherwise.
    std::shared_ptr<tagging::Offline> offline;
    // Who logged in.
    tagging::Operator oper;
    // The date a tagging screen opens on: the server's, or the station's own after a login
    // without the server.
    QDate workDate;
};

// The parts over the connection holder `dm` (its server state and its offline choice; null: no
// holder, no offline work) for `oper`, logged in on `workDate`. Both roads go to the database
// thread while one runs, else the work runs at once (ui::DatabaseThread decides, at each job).
// When the journal cannot be opened the station works without it, after a message saying so.
StationParts MakeStationParts(TDm_Grd* dm, const tagging::Operator& oper, const QDate& workDate);

// The background road: `work` on the database thread as one job, then the server state
// refreshed and `done` with what the work threw, on the screens' thread. Without a database
// thread both run at once.
void InBackground(db::ServerState* server, std::function<void()> work, std::function<void(std::exception_ptr)> done);

}  // namespace ui
