// The station's server state: what it says for each pair of inputs, and its change signal,
// emitted once for each change and on the state's own thread, also when the answer is noted
// by the database thread.
#include "db/ServerState.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <thread>

using db::Server;
using db::ServerState;

Q_DECLARE_METATYPE(db::Server)

namespace {

const char* name(Server s)
{
    switch (s) {
    case Server::Answering:
        return "Answering";
    case Server::NotAnswering:
        return "NotAnswering";
    case Server::Offline:
        return "Offline";
    case Server::CatchingUp:
        return "CatchingUp";
    }
    return "?";
}

QStringList names(const QList<Server>& states)
{
    QStringList out;
    for (Server s : states)
        out << QString::fromLatin1(name(s));
    return out;
}

}  // namespace

class TestServerState : public QObject {
    Q_OBJECT

private slots:
    void derive_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<Server>("state");
        QTest::addColumn<bool>("lineShown");
        QTest::newRow("answering") << true << false << Server::Answering << false;
        QTest::newRow("not answering") << false << false << Server::NotAnswering << true;
        QTest::newRow("offline with a journal") << false << true << Server::Offline << true;
        QTest::newRow("catching up") << true << true << Server::CatchingUp << true;
    }
    void derive()
    {
        QFETCH(bool, answers);
        QFETCH(bool, offline);
        QFETCH(Server, state);
        QFETCH(bool, lineShown);
        QCOMPARE(name(ServerState::Derive(answers, offline)), name(state));
        QCOMPARE(!ServerState::Text(state).isEmpty(), lineShown);
    }

    // Steps: "+" an answer, "-" a call without one, "O" working offline, "o" online again. Each
    // step is taken, and the state's events are delivered, before the next one: the emitted
    // that came, in order, and the state at the end.
    void transitions_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("fromThread");
        QTest::addColumn<QStringList>("emitted");
        QTest::addColumn<Server>("end");
        struct Row {
            const char* name;
            const char* steps;
            QStringList emitted;
            Server end;
        };
        const QList<Row> rows{
            {"an answer while answering", "+", {}, Server::Answering},
            {"no answer", "-", {"NotAnswering"}, Server::NotAnswering},
            {"no answer, twice", "--", {"NotAnswering"}, Server::NotAnswering},
            {"no answer, then an answer", "-+", {"NotAnswering", "Answering"}, Server::Answering},
            {"answers again, twice", "-++", {"NotAnswering", "Answering"}, Server::Answering},
            {"down and up twice", "-+-+", {"NotAnswering", "Answering", "NotAnswering", "Answering"},
             Server::Answering},
            {"offline after no answer", "-O", {"NotAnswering", "Offline"}, Server::Offline},
            {"offline, told twice", "-OO", {"NotAnswering", "Offline"}, Server::Offline},
            {"offline, then catching up", "-O+", {"NotAnswering", "Offline", "CatchingUp"}, Server::CatchingUp},
            {"caught up", "-O+o", {"NotAnswering", "Offline", "CatchingUp", "Answering"}, Server::Answering},
            {"lost again while catching up", "-O+-", {"NotAnswering", "Offline", "CatchingUp", "Offline"},
             Server::Offline},
            {"online again while not answering", "-Oo", {"NotAnswering", "Offline", "NotAnswering"},
             Server::NotAnswering},
        };
        for (bool fromThread : {false, true}) {
            for (const Row& r : rows) {
                QTest::addRow("%s%s", r.name, fromThread ? ", answers noted by another thread" : "")
                    << QString::fromLatin1(r.steps) << fromThread << r.emitted << r.end;
            }
        }
    }
    void transitions()
    {
        QFETCH(QString, steps);
        QFETCH(bool, fromThread);
        QFETCH(QStringList, emitted);
        QFETCH(Server, end);
        ServerState state;
        QList<Server> heard;
        bool elsewhere = false;
        connect(&state, &ServerState::changed, this, [&](Server s) {
            heard << s;
            elsewhere = elsewhere || QThread::currentThread() != state.thread();
        });
        for (const QChar step : steps) {
            if (step == u'O' || step == u'o') {
                state.SetWorkingOffline(step == u'O');
            } else if (fromThread) {
                std::thread database([&] { state.NoteAnswer(step == u'+'); });
                database.join();
            } else {
                state.NoteAnswer(step == u'+');
            }
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(names(heard), emitted);
        QVERIFY(!elsewhere);
        QCOMPARE(name(state.State()), name(end));
    }

    // The database thread notes a failure and then an answer before the state's thread gets to
    // it: the state ends where it began, and no signal says otherwise; once the failure stays,
    // one signal says so.
    void flickerUnseen()
    {
        ServerState state;
        QSignalSpy spy(&state, &ServerState::changed);
        std::thread database([&] {
            state.NoteAnswer(false);
            state.NoteAnswer(true);
        });
        database.join();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(spy.size(), 0);
        QCOMPARE(name(state.State()), name(Server::Answering));

        std::thread again([&] {
            state.NoteAnswer(false);
            state.NoteAnswer(true);
            state.NoteAnswer(false);
        });
        again.join();
        QCOMPARE(name(state.State()), name(Server::NotAnswering));  // at once, before any signal
        QCoreApplication::sendPostedEvents();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).value<Server>(), Server::NotAnswering);
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TestServerState t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_server_state.moc"
