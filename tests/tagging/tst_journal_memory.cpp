// The station's memory over a day of registrations with offline=journal: 10,000 pig
// registrations online through the workflow (the day's copy brought up to date by each and
// read again from the server now and then, as the catch-up timer does), the resident set
// sampled every thousand. It stays flat after the first thousand, as it does with the journal off.
#include "db/Journal.h"
#include "db/RunValues.h"
#include "tagging/Workflow.h"
#include "tests/common/TestOperator.h"
#include "tests/common/ScriptedMessages.h"
#include "tests/common/TestDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <malloc.h>
#include <unistd.h>

namespace {

const QString Day = QStringLiteral("2026-03-02");
constexpr int Office = 101;
constexpr int Receives = 10;
constexpr int PerReceive = 1000;

qint64 RssKb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The resident set after every thousand of `Receives * PerReceive` pig registrations made online
// through the workflow, with the journal or without.
QList<qint64> ResidentOverADay(bool journal)
{
    TestDb db;
    ScriptedMessages msgs;
    QTemporaryDir dir;
    ResetRunValues();
    {
        QSqlDatabase d = db.db();
        d.transaction();
        for (int rv = 1; rv <= Receives; ++rv)
            for (int mt = 1; mt <= PerReceive; ++mt)
                db.addMeat(Office, Day, QStringLiteral("2"), rv, mt);
        d.commit();
    }
    std::shared_ptr<tagging::Offline> offline;
    if (journal) {
        offline = std::make_shared<tagging::Offline>(dir.filePath(QStringLiteral("tagstation-journal.sqlite")));
        offline->SetCopyMaxAge(0);
    }
    tagging::Env e;
    e.onlineCode = [] { return QString::number(Office); };
    e.date = [] { return Day; };
    e.paint = [] {};
    e.oper = TestOperator;
    e.database = [](const std::function<void()>& job) { job(); };
    e.offline = offline;
    e.background = [](std::function<void()> work, std::function<void(std::exception_ptr)> done) {
        tagging::RunNow(work, done);
    };
    tagging::PigWorkflow w(e);
    w.Reset(QDate::fromString(Day, Qt::ISODate));
    w.OpenDay();
    w.CountRefresh();
    QList<qint64> rss;
    const int total = Receives * PerReceive;
    for (int n = 1; n <= total; ++n) {
        w.P.tag = QStringLiteral("41%1").arg(n, 9, 10, QLatin1Char('0'));
        w.Register();
        // The copy read again from the server, as the catch-up timer has it read when it is
        // older than its age limit.
        if (n % 100 == 0)
            w.CatchUp();
        if (n % 1000 == 0) {
            // What is free goes back to the system: the figure is what is held.
            malloc_trim(0);
            rss << RssKb();
        }
    }
    if (db.scalar(QStringLiteral("select count(*) from auctag")).toInt() != total)
        return {};
    return rss;
}

}  // namespace

class TestJournalMemory : public QObject {
    Q_OBJECT
private slots:
    void flatOverADay();
};

// After the first thousand registrations the station with the journal grows by no more than
// the day's own rows (a binding of the copy: its tag and place) beyond what it grows without the
// journal: no copy of the day's text held, no tree of it built at each save, no cache that
// grows with the file.
void TestJournalMemory::flatOverADay()
{
    const QList<qint64> off = ResidentOverADay(false);
    const QList<qint64> on = ResidentOverADay(true);
    QCOMPARE(off.size(), Receives);
    QCOMPARE(on.size(), Receives);
    QStringList figures;
    for (int i = 0; i < Receives; ++i)
        figures << QStringLiteral("%1: %2 KB / %3 KB").arg((i + 1) * 1000).arg(on[i]).arg(off[i]);
    qInfo("resident set with the journal / without: %s", qPrintable(figures.join(QStringLiteral(", "))));
    const int after = (Receives - 1) * PerReceive;
    const double perOn = double(on.last() - on.first()) * 1024.0 / after;
    const double perOff = double(off.last() - off.first()) * 1024.0 / after;
    qInfo("growth after the first thousand, bytes a registration: %.0f with the journal, %.0f without", perOn, perOff);
    QVERIFY2(perOn - perOff < 256, qPrintable(QStringLiteral("%1 bytes a registration").arg(perOn - perOff)));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tagstation.register.info=false"));
    TestJournalMemory t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_journal_memory.moc"
