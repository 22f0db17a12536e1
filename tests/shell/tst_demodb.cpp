// The demo database maker: what it makes can be logged in to and holds the day a station
// needs; it never overwrites a file unless told to.
#include "db/RunValues.h"
#include "db/TchLib.h"
#include "tests/shell/Fixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the demo database program as a separate process, then reads its result through the
// station's own connection, so a check covers both the exit code and the data as the station sees
// it. mkdemodb() hands back a Run, and a DemoFixture is then connected to the finished file.
// QueryToList returns the number of rows and leaves their values in the shared ResultList, so a
// test must read that list before its next query. The refusal cases open no connection and compare
// the file's bytes instead.
struct Run {
    int exitCode = -1;
    QString output;
};

// A crashed process has no usable exit code and is reported as -1. Standard output and standard
// error are joined, so a failed check can print the reason whichever stream carried it.
Run mkdemodb(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(MKDEMODB), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError())};
}

// A file that can't be opened gives an empty array, which fails both comparisons made in
// refusals().
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Expects a "select count(*)" with :oncd and :ymd in it. Such a query yields one row even when
// nothing matches, so 0 is a real count, while -1 means the query gave no single row and fails the
// ">=" checks as well as the "equals 0" ones.
int count(const QString& statement, const QString& day)
{
    return QueryToList(statement, {{QStringLiteral("oncd"), 1}, {QStringLiteral("ymd"), day}}) == 1
               ? ResultList.first().toInt()
               : -1;
}

}  // namespace

class TestDemoDb : public QObject {
    Q_OBJECT

private slots:
    void makesADayToLogInTo();
    void defaultDateIsToday();
    void refusals_data();
    void refusals();
};

void TestDemoDb::makesADayToLogInTo()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.db"));
    // 29 February is a real day in 2024, so it must be accepted; refusals() has 2024-02-30 as its
    // counterpart.
    const Run r = mkdemodb({path, QStringLiteral("--date"), QStringLiteral("2024-02-29")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));

    // The fixture first makes and opens its own database for 2024-05-01. connect() then drops that
    // connection and opens the program's file, and the queries below ask for 2024-02-29.
    DemoFixture fx;
    fx.connect(path);
    const demo::User& u = demo::Users().first();
    QCOMPARE(u.number, QStringLiteral("1001"));
    QVERIFY(UserExists(u.number));
    QVERIFY(CheckUserPassword(u.number, u.password));
    // Compared before the wrong password is tried, so the name belongs to the accepted login.
    QCOMPARE(LoginUserName, u.name);
    // The right password with one more character must fail, which a comparison of the beginning
    // alone would let through.
    QVERIFY(!CheckUserPassword(u.number, u.password + u'0'));

    const QString day = QStringLiteral("2024-02-29");
    // The day's pig work, with what stays outside it.
    const QString pigs = QStringLiteral(
        "select count(*) from aucmeat where online_cd = :oncd and kill_ymd = :ymd and animal_cd = '2'");
    // Each condition is appended to the where clause in pigs, hence the leading " and". This count
    // leaves out the two groups the next checks ask for: io_gb '32' and mt_no from 8000 up.
    QVERIFY(count(pigs + QStringLiteral(" and mt_no < 8000 and io_gb <> '32'"), day) >= 30);
    QVERIFY(count(pigs + QStringLiteral(" and io_gb = '32'"), day) >= 2);
    QVERIFY(count(pigs + QStringLiteral(" and mt_no >= 8000"), day) >= 2);
    QVERIFY(count(pigs + QStringLiteral(" and donpi = '1'"), day) >= 1);
    QVERIFY(count(pigs + QStringLiteral(" and donpi = '2'"), day) >= 1);
    // Null needs its own test, because "not in" is not true for a null donpi and would skip those
    // rows.
    QVERIFY(count(pigs + QStringLiteral(" and (donpi is null or donpi not in ('1', '2'))"), day) >= 1);
    // Calls QueryToList directly since the number of rows is the answer here, one for each
    // distinct receive_no.
    QVERIFY(QueryToList(QStringLiteral(
                            "select distinct receive_no from aucmeat where online_cd = :oncd and kill_ymd = :ymd "
                            "and animal_cd = '2' and mt_no < 8000"),
                        {{QStringLiteral("oncd"), 1}, {QStringLiteral("ymd"), day}})
            >= 3);
    // Every breed and sex of the cattle carcasses has its name, and so does every code the
    // cattle screen steps through.
    QCOMPARE(count(QStringLiteral(
                       "select count(*) from aucmeat m where online_cd = :oncd and kill_ymd = :ymd and animal_cd = '1' "
                       "and (not exists (select 1 from auccommon where main_cd = '18' and sub_cd = m.kind_cd) "
                       "or not exists (select 1 from auccommon where main_cd = '12' and sub_cd = m.sex_cd))"),
                   day),
             0);
    // Without cattle rows the zero above would prove nothing.
    QVERIFY(count(QStringLiteral(
                      "select count(*) from aucmeat where online_cd = :oncd and kill_ymd = :ymd and animal_cd = '1'"),
                  day)
            >= 10);
    QCOMPARE(
        QueryToList(QStringLiteral("select sub_cd, desc1 from auccommon where main_cd = '18' order by sub_cd"), {}), 9);
    // ResultList is flat, row after row: nine rows of two columns give 18 entries, and the first
    // eight are four code and name pairs.
    QCOMPARE(ResultList.mid(0, 8), (QStringList{"11", "한우", "12", "육우", "13", "젖소", "14", "교잡우"}));
    QStringList breedCodes;
    // Steps by two to pick the codes at 0, 2, 4 and so on. It must run before the next query
    // refills ResultList.
    for (int i = 0; i < ResultList.size(); i += 2)
        breedCodes << ResultList[i];
    QCOMPARE(breedCodes, (QStringList{"11", "12", "13", "14", "19", "21", "22", "23", "24"}));
    QCOMPARE(QueryToList(QStringLiteral("select desc1 from auccommon where main_cd = '12' order by sub_cd"), {}), 4);
    QCOMPARE(ResultList, (QStringList{"암", "수", "거세", "미경산"}));

    // Bindings made earlier that day, each with its audit row, pig and cattle halves.
    QVERIFY(count(QStringLiteral(
                      "select count(*) from auctag where online_cd = :oncd and kill_ymd = :ymd and animal_cd = '2'"),
                  day)
            >= 3);
    QVERIFY(count(QStringLiteral("select count(*) from auctag where online_cd = :oncd and kill_ymd = :ymd and "
                                 "animal_cd = '1' and lr_gb = '2'"),
                  day)
            >= 1);
    // Counts bindings without an audit row that agrees in all four columns; the two checks above
    // make sure there are bindings to count.
    QCOMPARE(count(QStringLiteral(
                       "select count(*) from auctag t where online_cd = :oncd and kill_ymd = :ymd and not exists "
                       "(select 1 from auclogtag l where l.online_cd = t.online_cd and l.tag_no = t.tag_no "
                       "and l.mt_no = t.mt_no and l.kill_ymd = t.kill_ymd)"),
                   day),
             0);
    // The server clock the bindings use answers on the embedded database too.
    QVERIFY(GetServerDate().isValid());
}

void TestDemoDb::defaultDateIsToday()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("today.db"));
    // The date is taken on both sides of the run because midnight may pass in between; either day
    // is then right.
    const QDate before = QDate::currentDate();
    const Run r = mkdemodb({path});
    const QDate after = QDate::currentDate();
    QVERIFY2(r.exitCode == 0, qPrintable(r.output));
    DemoFixture fx;
    fx.connect(path);
    QCOMPARE(QueryToList(QStringLiteral("select distinct kill_ymd from aucmeat"), {}), 1);
    // A date stored in another form parses to an invalid QDate, which equals neither day.
    const QDate day = QDate::fromString(ResultList.first(), QStringLiteral("yyyy-MM-dd"));
    QVERIFY2(day == before || day == after, qPrintable(ResultList.first()));
}

void TestDemoDb::refusals_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<bool>("made");
    QTest::newRow("existing file kept") << QStringList() << true << false;
    QTest::newRow("existing file replaced with --force") << QStringList{QStringLiteral("--force")} << true << true;
    // Right form but no such day; the next row is a real day in the wrong form. Neither may leave
    // a file behind.
    QTest::newRow("impossible date") << QStringList{QStringLiteral("--date"), QStringLiteral("2024-02-30")} << false
                                     << false;
    QTest::newRow("date in another form")
        << QStringList{QStringLiteral("--date"), QStringLiteral("01.05.2024")} << false << false;
}

void TestDemoDb::refusals()
{
    QFETCH(QStringList, extra);
    QFETCH(bool, existing);
    QFETCH(bool, made);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("demo.db"));
    const QByteArray old("not a database, but someone's file");
    if (existing) {
        // The file closes at the end of this block, so the old bytes are on disk before the
        // program starts.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    const Run r = mkdemodb(QStringList{path} + extra);
    // Success must agree with made in both directions: an unexpected success fails just as an
    // unexpected refusal does.
    QVERIFY2((r.exitCode == 0) == made, qPrintable(r.output));
    if (made) {
        // Every SQLite 3 database begins with this text and the old content does not, so it shows
        // that the file was replaced.
        QVERIFY(fileBytes(path).startsWith("SQLite format 3"));
    } else {
        QVERIFY(!r.output.isEmpty());  // says why
        // A refusal leaves things as they were: no file where there was none, and the old one
        // otherwise.
        QCOMPARE(QFile::exists(path), existing);
        if (existing)
            QCOMPARE(fileBytes(path), old);
    }
}

QTEST_MAIN(TestDemoDb)
#include "tst_demodb.moc"
