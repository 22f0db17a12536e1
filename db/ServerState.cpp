/*
 * Combines two flags, whether the server answers and whether the station works offline, into one
 * state and signals its changes. NoteAnswer stores its flag at once on the calling thread, while
 * the comparison with the last signalled state runs on the object's own thread.
 */
#include "db/ServerState.h"

#include <QMetaObject>
#include <QThread>

namespace db {

ServerState::ServerState(QObject* parent) : QObject(parent) {}

Server ServerState::Derive(bool answers, bool workingOffline)
{
    if (workingOffline)
        return answers ? Server::CatchingUp : Server::Offline;
    return answers ? Server::Answering : Server::NotAnswering;
}

QString ServerState::Text(Server s)
{
    switch (s) {
    case Server::Answering:
        return QString();
    case Server::NotAnswering:
        return QStringLiteral("데이터베이스 서버가 응답하지 않습니다 - 네트워크를 확인하십시오");
    case Server::Offline:
        return QStringLiteral("오프라인 — 서버 연결 대기 중");
    case Server::CatchingUp:
        return QStringLiteral("오프라인 — 서버에 전송 중");
    }
    return QString();
}

void ServerState::NoteAnswer(bool answered)
{
    // Only a call that flips the flag goes on, so repeated equal answers queue nothing.
    if (answers_.exchange(answered) == answered)
        return;
    if (QThread::currentThread() == thread())
        emitIfChanged();
    else
        QMetaObject::invokeMethod(this, [this] { emitIfChanged(); }, Qt::QueuedConnection);
}

void ServerState::SetWorkingOffline(bool offline)
{
    workingOffline_ = offline;
    emitIfChanged();
}

void ServerState::emitIfChanged()
{
    // Read when the queued call runs: a loss already made good by then emits nothing.
    const Server now = State();
    if (now == shown_)
        return;
    shown_ = now;
    emit changed(now);
}

}  // namespace db
