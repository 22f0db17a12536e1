// The shared routines: a statement's values as a list, and the single-instance guard across
// real processes.
#include "config/Errors.h"
#include "db/RunValues.h"
#include "db/TchLib.h"
#include "tests/shell/Fixture.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A copy of the guard helper under a file name of our choosing.
QString helperCopy(const QTemporaryDir& dir, const QString& fileName)
{
    const QString path = dir.filePath(fileName);
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(GUARD_HELPER), path))
        return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Starts a helper; returns its first line ("holding" or "running").
QString startHelper(QProcess& p, const QString& program, const QStringList& args = {})
{
    p.start(program, args);
    if (!p.waitForStarted())
        return QStringLiteral("<not started>");
    while (!p.canReadLine()) {
        if (!p.waitForReadyRead(30000))
            return QStringLiteral("<no answer>");
    }
    return QString::fromLocal8Bit(p.readLine()).trimmed();
}

// Runs a helper that is expected to refuse at once.
QString runHelper(const QString& program, const QStringList& args = {})
{
    QProcess p;
    const QString first = startHelper(p, program, args);
    p.closeWriteChannel();
    p.waitForFinished();
    return first;
}

QString uniqueName(const QString& stem)
{
    return stem + QString::number(QCoreApplication::applicationPid()) + u'-'
           + QString::number(QRandomGenerator::global()->generate(), 16);
}

}  // namespace

class TestShared : public QObject {
    Q_OBJECT

private slots:
    void queryToList_data();
    void queryToList();
    void queryToListFailureIsAnError();
    void guardAcrossProcesses();
    void guardKeysOnTheWholeLongName();
};

void TestShared::queryToList_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<SqlParams>("params");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("values");

    QTest::newRow("no rows") << "select per_cd, per_nm from aucperson where per_cd = :cd"
                             << SqlParams{{QStringLiteral("cd"), QStringLiteral("0000")}} << 0 << QStringList();
    QTest::newRow("rows by columns") << "select sub_cd, desc1 from auccommon where main_cd = :grp order by sub_cd"
                                     << SqlParams{{QStringLiteral("grp"), QStringLiteral("12")}} << 4
                                     << QStringList{"1", "암", "2", "수", "3", "거세", "4", "미경산"};
    // Receive 4's first pig has no skin type.
    QTest::newRow("null as empty text")
        << "select receive_no, donpi, mt_no from aucmeat where online_cd = :oncd and kill_ymd = :ymd "
           "and animal_cd = :ancd and receive_no = :rvno order by mt_no limit 2"
        << SqlParams{{QStringLiteral("oncd"), 1},
                     {QStringLiteral("ymd"), QStringLiteral("2024-05-01")},
                     {QStringLiteral("ancd"), QStringLiteral("2")},
                     {QStringLiteral("rvno"), 4}}
        << 2 << QStringList{"4", "", "38", "4", "2", "39"};
    QTest::newRow("one parameter used twice")
        << "select count(*) as n from auctag where online_cd = :oncd and kill_ymd = :ymd and tag_no in "
           "(select tag_no from auclogtag where online_cd = :oncd and kill_ymd = :ymd)"
        << SqlParams{{QStringLiteral("oncd"), 1}, {QStringLiteral("ymd"), QStringLiteral("2024-05-01")}} << 1
        << QStringList{"20"};
}

void TestShared::queryToList()
{
    QFETCH(QString, statement);
    QFETCH(SqlParams, params);
    QFETCH(int, rows);
    QFETCH(QStringList, values);
    DemoFixture fx;
    ResultList = QStringList{QStringLiteral("from an earlier call")};
    QCOMPARE(QueryToList(statement, params), rows);
    QCOMPARE(ResultList, values);
}

void TestShared::queryToListFailureIsAnError()
{
    DemoFixture fx;
    ResultList = QStringList{QStringLiteral("from an earlier call")};
    // A failed statement must never read as "nothing found".
    QVERIFY_THROWS_EXCEPTION(DbError, QueryToList(QStringLiteral("select nothing from nowhere"), {}));
    QVERIFY(ResultList.isEmpty());
}

void TestShared::guardAcrossProcesses()
{
    QTemporaryDir a, b, c;
    const QString name = uniqueName(QStringLiteral("tagguard-"));
    const QString first = helperCopy(a, name);
    const QString sameName = helperCopy(b, name);  // another folder, same file name
    const QString otherName = helperCopy(c, name + QStringLiteral("-copy"));
    QVERIFY(!first.isEmpty() && !sameName.isEmpty() && !otherName.isEmpty());

    QProcess holder;
    QCOMPARE(startHelper(holder, first), QStringLiteral("holding"));
    QCOMPARE(runHelper(sameName), QStringLiteral("running"));
    QCOMPARE(runHelper(otherName), QStringLiteral("holding"));  // a different file name is another program
    QCOMPARE(runHelper(sameName), QStringLiteral("running"));   // the holder is undisturbed

    // A holder that is killed leaves its lock behind; the next start takes it over.
    holder.kill();  // SIGKILL: no clean-up in the holder
    QVERIFY(holder.waitForFinished());
    QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
    QProcess next;
    QCOMPARE(startHelper(next, sameName), QStringLiteral("holding"));
    QCOMPARE(runHelper(first), QStringLiteral("running"));
    next.closeWriteChannel();
    QVERIFY(next.waitForFinished());
    QCOMPARE(next.exitCode(), 0);
}

void TestShared::guardKeysOnTheWholeLongName()
{
    // Names longer than 60 characters are kept whole: two names that differ only after the
    // 60th character guard two different programs.
    const QString stem = uniqueName(QStringLiteral("tagguard-long-")).leftJustified(60, u'x');
    const QString one = stem + QStringLiteral("-station-one");
    const QString two = stem + QStringLiteral("-station-two");
    QProcess holder;
    QCOMPARE(startHelper(holder, QStringLiteral(GUARD_HELPER), {one}), QStringLiteral("holding"));
    QCOMPARE(runHelper(QStringLiteral(GUARD_HELPER), {two}), QStringLiteral("holding"));
    QCOMPARE(runHelper(QStringLiteral(GUARD_HELPER), {one}), QStringLiteral("running"));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished());
}

QTEST_MAIN(TestShared)
#include "tst_shared.moc"
