/*
 * Builds a demonstration database: users, code names, a day's pig and cattle carcasses, and the
 * tags already bound that morning. MakeDatabase creates the SQLite file and its tables, then calls
 * FillDay, which also works on a database that is already open and runs fill in one transaction.
 * Users and codes are added only where missing, while carcasses, bindings and audit rows are
 * inserted without a check. The bindings name carcasses by receive and number, so they have to
 * agree with the receive tables at the top.
 */
#include "db/DemoData.h"

#include "config/Errors.h"
#include "db/Schema.h"
#include "db/Sql.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QUuid>

namespace demo {
namespace {

struct Receive {
    int receiveNo;
    int count;
};

// The day's pig receive numbers with the number of carcasses under each; carcass numbers
// run on through the day from 1. Receive 8 carries numbers from 8001 up.
const Receive kPigReceives[] = {{1, 12}, {2, 10}, {3, 15}, {4, 8}, {5, 6}, {6, 14}, {7, 9}};
// The counts add up to 20, the length of kCattleKinds and kCattleSexes, which fill indexes by
// carcass; a larger sum here would read past their ends.
const Receive kCattleReceives[] = {{1, 3}, {2, 2}, {3, 4}, {4, 1}, {5, 3}, {6, 2}, {7, 5}};
// Breed and sex of the cattle carcasses 1..20, in order.
const char* const kCattleKinds[] = {"11", "11", "14", "11", "12", "11", "13", "11", "11", "21",
                                    "11", "14", "11", "19", "11", "12", "11", "11", "13", "11"};
const char* const kCattleSexes[] = {"3", "1", "2", "4", "3", "1", "1", "3", "2", "4",
                                    "3", "3", "1", "2", "4", "2", "3", "1", "1", "3"};

struct Code {
    const char* group;
    const char* code;
    const char* name;
};
const Code kCodes[] = {
    {"18", "11", "한우"}, {"18", "12", "육우"}, {"18", "13", "젖소"},     {"18", "14", "교잡우"}, {"18", "19", "기타"},
    {"18", "21", "흑우"}, {"18", "22", "칡소"}, {"18", "23", "제주흑우"}, {"18", "24", "수입우"}, {"12", "1", "암"},
    {"12", "2", "수"},    {"12", "3", "거세"},  {"12", "4", "미경산"},
};

QString ymd(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

void insertMeat(QSqlDatabase db, int onlineCode, const QDate& day, const char* animal, int receiveNo, int mtNo,
                const char* ioGb, const char* donpi, const char* kind, const char* sex)
{
    SqlQuery q(
        db,
        QStringLiteral(
            "insert into aucmeat (online_cd, kill_ymd, animal_cd, receive_no, mt_no, io_gb, donpi, kind_cd, sex_cd) "
            "values (:oncd, :ymd, :ancd, :rvno, :mtno, :iogb, :donpi, :kind, :sex)"));
    // A null pointer becomes SQL null: the pigs get no breed or sex, the cattle no donpi, and one
    // pig has no donpi either.
    auto textOrNull = [&q](const char* name, const char* v) {
        if (v)
            q.bindText(QString::fromLatin1(name), QString::fromLatin1(v));
        else
            q.bindNullText(QString::fromLatin1(name));
    };
    q.bindInt(QStringLiteral("oncd"), onlineCode);
    q.bindText(QStringLiteral("ymd"), ymd(day));
    q.bindText(QStringLiteral("ancd"), QString::fromLatin1(animal));
    q.bindInt(QStringLiteral("rvno"), receiveNo);
    q.bindInt(QStringLiteral("mtno"), mtNo);
    textOrNull("iogb", ioGb);
    textOrNull("donpi", donpi);
    textOrNull("kind", kind);
    textOrNull("sex", sex);
    q.exec();
}

struct Binding {
    QString tag;
    QDate day;  // null for a cleared binding
    QString animal;
    int receiveNo = 0;  // 0 with a null day
    int mtNo = 0;
    QString side;
    QDateTime at;
    QString note;  // the audit row's operation note
};

void insertBinding(QSqlDatabase db, int onlineCode, const Binding& b, const User& by)
{
    SqlQuery t(
        db,
        QStringLiteral(
            "insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, receive_no, mt_no, lr_gb, weight, trans_dt, "
            "trans_gb, oper_dt, oper_nm, input_gb, true_mt_no, err_text) "
            "values (:oncd, :tag, :ymd, :ancd, :rvno, :mtno, :lrgb, 0, null, '0', :opdt, :opnm, 'I', :truemt, null)"));
    t.bindInt(QStringLiteral("oncd"), onlineCode);
    t.bindText(QStringLiteral("tag"), b.tag);
    t.bindText(QStringLiteral("ancd"), b.animal);
    t.bindText(QStringLiteral("lrgb"), b.side);
    t.bind(QStringLiteral("opdt"), b.at);
    t.bindText(QStringLiteral("opnm"), by.name);
    // Bound before the branch on the day, so a cleared row has null in mt_no but still its carcass
    // number in true_mt_no.
    t.bindInt(QStringLiteral("truemt"), b.mtNo);
    if (b.day.isValid()) {
        t.bindText(QStringLiteral("ymd"), ymd(b.day));
        t.bindInt(QStringLiteral("rvno"), b.receiveNo);
        t.bindInt(QStringLiteral("mtno"), b.mtNo);
    } else {
        // A binding cleared when its carcass took another tag: it keeps its tag only.
        t.bindNullText(QStringLiteral("ymd"));
        t.bind(QStringLiteral("rvno"), QVariant(QMetaType::fromType<int>()));
        t.bind(QStringLiteral("mtno"), QVariant(QMetaType::fromType<int>()));
    }
    t.exec();
}

// Writes the log row that goes with a binding. There is no null case for the day, so callers pass
// a real one even for a cleared binding. The operator stands here by number, in auctag by name.
void insertAudit(QSqlDatabase db, int onlineCode, const QString& tag, const QDate& day, const QString& animal,
                 int receiveNo, int mtNo, const QString& side, const QDateTime& at, const QString& note, const User& by)
{
    SqlQuery a(
        db, QStringLiteral(
                "insert into auclogtag (online_cd, tag_no, trans_dt, kill_ymd, mt_no, receive_no, animal_cd, lr_gb, "
                "oper_id, "
                "input_gb, log_gb, true_mt_no, err_text) "
                "values (:oncd, :tag, :trsdt, :ymd, :mtno, :rvno, :ancd, :lrgb, :operid, 'I', 'I', :mtno, :errtxt)"));
    a.bindInt(QStringLiteral("oncd"), onlineCode);
    a.bindText(QStringLiteral("tag"), tag);
    a.bind(QStringLiteral("trsdt"), at);
    a.bindText(QStringLiteral("ymd"), ymd(day));
    a.bindInt(QStringLiteral("mtno"), mtNo);
    a.bindInt(QStringLiteral("rvno"), receiveNo);
    a.bindText(QStringLiteral("ancd"), animal);
    a.bindText(QStringLiteral("lrgb"), side);
    a.bindText(QStringLiteral("operid"), by.number);
    a.bindText(QStringLiteral("errtxt"), note);
    a.exec();
}

// Inserts a row unless the probe finds one; a row already there keeps its values, even where they
// differ. All values are bound to both statements, although the probe uses only the key names, so
// bindText has to accept a name the statement lacks.
void insertOnce(QSqlDatabase db, const QString& insert, const QString& exists,
                const QList<QPair<QString, QString>>& values)
{
    {
        // The probe's rows are let go before the insert runs: one result at a time.
        SqlQuery probe(db, exists);
        for (const auto& [k, v] : values)
            probe.bindText(k, v);
        probe.exec();
        if (probe.next())
            return;
    }
    SqlQuery q(db, insert);
    for (const auto& [k, v] : values)
        q.bindText(k, v);
    q.exec();
}

void fill(QSqlDatabase db, const QDate& day, int onlineCode)
{
    const QList<User>& users = Users();
    for (const User& u : users)
        insertOnce(db,
                   QStringLiteral(
                       "insert into aucperson (per_cd, per_nm, per_sec, per_class) values (:cd, :nm, :sec, :cls)"),
                   QStringLiteral("select per_cd from aucperson where per_cd = :cd"),
                   {{QStringLiteral("cd"), u.number},
                    {QStringLiteral("nm"), u.name},
                    {QStringLiteral("sec"), u.password},
                    {QStringLiteral("cls"), u.userClass}});
    for (const Code& c : kCodes)
        insertOnce(db, QStringLiteral("insert into auccommon (main_cd, sub_cd, desc1) values (:m, :s, :d)"),
                   QStringLiteral("select desc1 from auccommon where main_cd = :m and sub_cd = :s"),
                   {{QStringLiteral("m"), QString::fromLatin1(c.group)},
                    {QStringLiteral("s"), QString::fromLatin1(c.code)},
                    {QStringLiteral("d"), QString::fromUtf8(c.name)}});

    // Pigs: skin types 2 (scalded) mostly, receive 3 skinned, receive 5 mixed, one carcass
    // without a skin type; three carcasses outside the day's work (io_gb 32).
    int mt = 0;
    for (const Receive& r : kPigReceives) {
        for (int i = 1; i <= r.count; ++i) {
            ++mt;
            const char* donpi = "2";
            // Receive 5 holds carcasses 46 to 51; the odd i give 46, 48 and 50 donpi 1 and leave
            // the others at 2.
            if (r.receiveNo == 3 || (r.receiveNo == 5 && i % 2 == 1))
                donpi = "1";
            if (r.receiveNo == 4 && i == 1)
                donpi = nullptr;
            // In running numbers these are carcasses 54 and 55 of receive 6, which starts at 52,
            // and carcass 22, the last of receive 2.
            const bool outside = (r.receiveNo == 6 && (i == 3 || i == 4)) || (r.receiveNo == 2 && i == r.count);
            insertMeat(db, onlineCode, day, "2", r.receiveNo, mt, outside ? "32" : "10", donpi, nullptr, nullptr);
        }
    }
    for (int n = 8001; n <= 8003; ++n)
        insertMeat(db, onlineCode, day, "2", 8, n, "10", "2", nullptr, nullptr);

    // Cattle: breeds and sexes named in auccommon; carcass 9 outside the day's work.
    mt = 0;
    for (const Receive& r : kCattleReceives) {
        for (int i = 1; i <= r.count; ++i) {
            // index is the place in the breed and sex tables, from 0, and mt the carcass number,
            // from 1: the first turn has index 0 and mt 1. Number 9 is the last carcass of receive
            // 3.
            const int index = mt++;
            insertMeat(db, onlineCode, day, "1", r.receiveNo, mt, mt == 9 ? "32" : "10", nullptr, kCattleKinds[index],
                       kCattleSexes[index]);
        }
    }
    insertMeat(db, onlineCode, day, "1", 8, 8001, "10", nullptr, "11", "3");

    // What a station bound earlier that day.
    const User& op = users.first();
    QDateTime at(day, QTime(7, 0));
    auto bind = [&](const Binding& b) {
        insertBinding(db, onlineCode, b, op);
        insertAudit(db, onlineCode, b.tag, b.day.isValid() ? b.day : day, b.animal, b.receiveNo, b.mtNo, b.side, b.at,
                    b.note, op);
    };
    // A tag bound yesterday keeps yesterday's carcass until it is read again.
    const QDate yesterday = day.addDays(-1);
    // Carcass 20 of receive 3 belongs to yesterday, for which fill writes no carcass row. The date
    // inside the tag keeps it apart from the day's own tags.
    bind({TagNo(QStringLiteral("2"), yesterday, 800), yesterday, QStringLiteral("2"), 3, 20, QStringLiteral("1"),
          QDateTime(yesterday, QTime(15, 40)), QStringLiteral("insert : 20")});
    // Pigs: all of receive 1 (carcasses 1-12), then carcasses 13-15 of receive 2.
    int seq = 0;
    for (int n = 1; n <= 15; ++n) {
        at = at.addSecs(40);
        if (n == 13) {
            // Carcass 13 first took a tag that was then replaced: that row is a cleared binding.
            Binding first{TagNo(QStringLiteral("2"), day, 900),
                          QDate(),
                          QStringLiteral("2"),
                          2,
                          13,
                          QStringLiteral("1"),
                          at,
                          QString()};
            insertBinding(db, onlineCode, first, op);
            insertAudit(db, onlineCode, first.tag, day, first.animal, 2, 13, first.side, at,
                        QStringLiteral("insert : 13"), op);
            // Carcass 13 is first bound at 07:08:40 and again at 07:09:10, so its two audit rows
            // sort in the order of events.
            at = at.addSecs(30);
        }
        // Receive 1 ends at carcass 12 in kPigReceives, and the 12 here has to follow that table.
        // The tag sequences equal the carcass numbers, 1 to 15, because the replaced tag uses 900
        // and leaves seq alone.
        bind({TagNo(QStringLiteral("2"), day, ++seq), day, QStringLiteral("2"), n <= 12 ? 1 : 2, n, QStringLiteral("1"),
              at, QStringLiteral("insert : %1").arg(n)});
    }
    // Cattle: both halves of carcasses 1 and 2, the left half of carcass 3.
    at = QDateTime(day, QTime(7, 30));
    seq = 0;
    // Carcasses 1 to 3 all lie in receive 1, whose count is 3; if kCattleReceives changes, this
    // has to follow.
    const int cattleReceive[] = {1, 1, 1};
    for (int n = 1; n <= 3; ++n) {
        for (const QString& side : {QStringLiteral("1"), QStringLiteral("2")}) {
            if (n == 3 && side == u"2")
                break;
            at = at.addSecs(75);
            bind({TagNo(QStringLiteral("1"), day, ++seq), day, QStringLiteral("1"), cattleReceive[n - 1], n, side, at,
                  QStringLiteral("Insert : %1").arg(n)});
        }
    }
}

}  // namespace

// fill takes the first user as the operator of all its bindings, so the list must not be empty and
// its order matters. The list is static, so the reference returned stays valid.
const QList<User>& Users()
{
    static const QList<User> users = {
        {QStringLiteral("1001"), QStringLiteral("김철수"), QStringLiteral("1234"), QStringLiteral("01")},
        {QStringLiteral("1002"), QStringLiteral("이영희"), QStringLiteral("5678"), QStringLiteral("01")},
        {QStringLiteral("2001"), QStringLiteral("박민수"), QStringLiteral("2001"), QStringLiteral("02")},
    };
    return users;
}

// One character of animal code, six of date and four of sequence make the 11 characters the intake
// expects; sequence 7 ends the tag in 0007. Four is only the least width: sequence 10000 would
// make 12 characters.
QString TagNo(const QString& animalCode, const QDate& day, int sequence)
{
    return animalCode + day.toString(QStringLiteral("yyMMdd"))
           + QStringLiteral("%1").arg(sequence, 4, 10, QLatin1Char('0'));
}

// Needs an open connection with no transaction running. Either everything for the day is written
// or nothing: an error from an insert rolls back and goes on to the caller.
void FillDay(QSqlDatabase db, const QDate& day, int onlineCode)
{
    if (!db.transaction())
        throw DbError(db.lastError().text());
    try {
        fill(db, day, onlineCode);
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw DbError(db.lastError().text());
}

void MakeDatabase(const QString& path, const QDate& day, int onlineCode)
{
    // This check stands before the try, so the cleanup below, which deletes the file, is not
    // reached for a file found here.
    if (QFileInfo::exists(path))
        throw ConfigError(QStringLiteral("파일이 이미 있습니다: %1").arg(path));
    // A name of its own keeps addDatabase from replacing another connection.
    const QString name = QStringLiteral("demo-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        {
            // The handle lives only in this block, because removeDatabase needs every QSqlDatabase
            // and query on the connection to be gone.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            if (!db.open())
                throw DbError(db.lastError().text());
            schema::CreateSqlite(db);
            FillDay(db, day, onlineCode);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    } catch (...) {
        // The connection is closed and removed first, because some systems will not delete a file
        // that is still open. By now unwinding has destroyed the handle made in the block above.
        if (QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
        QFile::remove(path);
        throw;
    }
}

}  // namespace demo
