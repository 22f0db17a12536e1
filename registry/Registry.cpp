#include "registry/Registry.h"

#include "db/Dm_F.h"
#include "config/Errors.h"
#include "config/Log.h"
#include "db/Sql.h"
#include "db/TchLib.h"
#include "db/OdbcDiag.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlError>

#include <functional>

// Statement texts are plain SQL that the embedded database, PostgreSQL and SQL Server all
// take unchanged (string literals in single quotes, "<>"), except where a dialect says so: the
// row limit of the next-carcass search, the registration's locks and the choice of one row of
// a tag. Every value is a bound parameter.

namespace registry {

namespace {

const QString kPigCode = QStringLiteral("2");
const QString kCattleCode = QStringLiteral("1");
const QString kInputMark = QStringLiteral("I");  // input_gb of every binding and audit row
const QString kLogMark = QStringLiteral("I");    // log_gb of every audit row

bool isPig(const Day& day)
{
    return day.species == Species::Pig;
}

// The office code as the integer most statements bind; a text that is no number throws
// ConversionError before the statement runs.
int officeCode(const Day& day)
{
    return StrToInt(day.onlineCode);
}

TDm_Grd& station()
{
    if (!Dm_Grd)
        throw DbError(QStringLiteral("데이터베이스에 연결되어 있지 않습니다"));
    return *Dm_Grd;
}

Dialect stationDialect()
{
    return DialectOf(station());
}

// The day's three conditions, bound the usual way (office code as integer).
void bindDay(SqlQuery& q, const Day& day)
{
    q.bindInt(QStringLiteral("oncd"), officeCode(day));
    q.bindText(QStringLiteral("ymd"), day.ymd);
    q.bindText(QStringLiteral("ancd"), AnimalCode(day.species));
}

// The first row's value of an aggregate as an integer (NULL and no row as 0).
int firstInt(SqlQuery& q, const QString& column)
{
    q.exec();
    return q.next() ? q.intValue(column) : 0;
}

// --- Work range and progress counts ---

const QString kTotalCnt = QStringLiteral("select count(distinct mt_no) as cnt from aucmeat "
                                         "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                         "and mt_no < 8000 and io_gb <> '32'");

const QString kInputCnt = QStringLiteral(
    "select count(distinct mt_no) as cnt from auctag "
    "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no < 8000");

const QString kMinMaxRvNo = QStringLiteral(
    "select min(receive_no) as min_rv_no, max(receive_no) as max_rv_no from aucmeat "
    "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
    "and mt_no < 8000 and io_gb <> '32'");

const QString kMinMaxMtNo = QStringLiteral("select min(mt_no) as min_mt_no, max(mt_no) as max_mt_no from aucmeat "
                                           "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                           "and mt_no < 8000 and io_gb <> '32' and receive_no = :rvno "
                                           "group by receive_no");

// Pig: where the bound receive numbers stand; cattle: the highest bound carcass number.
const QString kMaxRvNoPig = QStringLiteral("select max(receive_no) as rvno from auctag "
                                           "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd");
const QString kMaxRvNoCattle = QStringLiteral("select max(mt_no) as mtno from auctag "
                                              "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd");

// --- Next-carcass search ---

// The searches ask "no binding exists" with NOT EXISTS, which the servers run as an anti-join
// on auctag's index; the rows are those of the NOT IN form (mt_no not in (select mt_no from
// auctag where ...)): in the first two the sub-select is tied to the carcass by mt_no =
// a.mt_no and so never yields a NULL; in GetMtNo's it is not, and a binding row of the receive
// number with no carcass number (mt_no NULL) would leave NOT IN with no row at all, so that
// row counts here as well.

// Pig: a carcass counts as tagged only by a binding under its own receive number.
const QString kRvMtNoPig = QStringLiteral(
    "select a.receive_no as rvno, a.mt_no as mtno from aucmeat a "
    "where a.online_cd = :oncd and a.kill_ymd = :ymd and a.mt_no < 8000 and a.receive_no >= :rvno "
    "and not exists (select 1 from auctag t where t.online_cd = a.online_cd "
    "and t.kill_ymd = a.kill_ymd and t.receive_no = a.receive_no and t.mt_no = a.mt_no "
    "and t.animal_cd = a.animal_cd) "
    "and a.animal_cd = :ancd and a.io_gb <> '32' "
    "group by a.receive_no, a.mt_no order by a.receive_no, a.mt_no");

// Cattle: from a carcass number on; any binding of the carcass number counts.
const QString kRvMtNoCattle = QStringLiteral(
    "select a.receive_no as rvno, a.mt_no as mtno from aucmeat a "
    "where a.online_cd = :oncd and a.kill_ymd = :ymd and a.mt_no < 8000 and a.mt_no >= :mtno "
    "and not exists (select 1 from auctag t where t.online_cd = a.online_cd "
    "and t.kill_ymd = a.kill_ymd and t.mt_no = a.mt_no and t.animal_cd = a.animal_cd) "
    "and a.animal_cd = :ancd and a.io_gb <> '32' "
    "group by a.receive_no, a.mt_no order by a.receive_no, a.mt_no");

const QString kMtNo = QStringLiteral(
    "select min(a.mt_no) as mtno from aucmeat a "
    "where a.online_cd = :oncd and a.kill_ymd = :ymd and a.receive_no = :rvno and a.mt_no < 8000 "
    "and not exists (select 1 from auctag t where t.online_cd = a.online_cd "
    "and t.kill_ymd = a.kill_ymd and t.receive_no = a.receive_no and t.animal_cd = a.animal_cd "
    "and (t.mt_no = a.mt_no or t.mt_no is null)) "
    "and a.animal_cd = :ancd and a.io_gb <> '32'");

const QString kDonPi = QStringLiteral(
    "select donpi from aucmeat "
    "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = '2' and mt_no = :mtno "
    "and io_gb <> '32' and receive_no = :rvno");

const QString kKindSex = QStringLiteral(
    "select receive_no, kind_cd, sex_cd from aucmeat "
    "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no = :mtno");

const QString kExMtNo = QStringLiteral(
    "select receive_no, mt_no from auctag "
    "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no = :mtno");

// Every parameter occurs three times and carries one value.
const QString kLeftRight = QStringLiteral(
    "select (select lr_gb from auctag where online_cd = :oncd and kill_ymd = :ymd "
    "and animal_cd = :ancd and mt_no = :mtno and lr_gb = '1') as lrgb1, "
    "(select lr_gb from auctag where online_cd = :oncd and kill_ymd = :ymd "
    "and animal_cd = :ancd and mt_no = :mtno and lr_gb = '2') as lrgb2 "
    "from auctag where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
    "and mt_no = :mtno group by mt_no, animal_cd, receive_no");

const QString kCommon = QStringLiteral("select desc1 from auccommon where main_cd = :main_cd and sub_cd = :sub_cd");

// --- The register command's questions ---

const QString kCarcassBound = QStringLiteral("select mt_no from auctag "
                                             "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                             "and receive_no = :rvno and mt_no = :mtno");

const QString kTagBound = QStringLiteral(
    "select tag_no from auctag where online_cd = :oncd and tag_no = :tagno and kill_ymd = :ymd");

const QString kCarcassLookup = QStringLiteral("select receive_no, kind_cd, sex_cd from aucmeat "
                                              "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                              "and io_gb <> '32' and mt_no = :mtno");

// --- Binding and audit ---

// The existing binding of the carcass (pig) or of the carcass half (cattle).
const QString kExCheckPig = QStringLiteral("select kill_ymd, receive_no, mt_no from auctag "
                                           "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                           "and receive_no = :rvno and mt_no = :mtno");
const QString kExCheckCattle = QStringLiteral("select kill_ymd, receive_no, mt_no from auctag "
                                              "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                              "and receive_no = :rvno and mt_no = :mtno and lr_gb = :lrgb");

// Clearing: the row keeps its tag and matches no carcass any more. Cattle clears only the
// half being registered.
const QString kClearPig = QStringLiteral("update auctag set kill_ymd = NULL, receive_no = NULL, mt_no = NULL "
                                         "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                         "and receive_no = :rvno and mt_no = :mtno");
const QString kClearCattle = QStringLiteral("update auctag set kill_ymd = NULL, receive_no = NULL, mt_no = NULL "
                                            "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                            "and receive_no = :rvno and mt_no = :mtno and lr_gb = :lrgb");

// The office's row for a tag, whatever its day, species or half. The station keeps one row per
// office and tag, but a server without the key on the tag may hold several (rows of an earlier
// day and cleared ones): the first in this order is the one re-bound, a live binding before a
// cleared one, the latest day first.
const QString kTagRowOrder = QStringLiteral(
    "order by case when kill_ymd is null then 1 else 0 end, kill_ymd desc, receive_no desc, mt_no desc");
const QString kTagRowWhere = QStringLiteral("where online_cd = :oncd and tag_no = :tagno ");

const QString kInsertTagPig = QStringLiteral(
    "insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, mt_no, receive_no, lr_gb, "
    "oper_dt, oper_nm, input_gb, weight, trans_dt, trans_gb, true_mt_no, err_text) "
    "values (:oncd, :tagno, :ymd, :ancd, :mtno, :rvno, '1', "
    ":operdt, :opernm, :inpgb, 0, NULL, '0', :mtno, NULL)");
const QString kInsertTagCattle = QStringLiteral(
    "insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, mt_no, receive_no, lr_gb, "
    "oper_dt, oper_nm, input_gb, weight, trans_dt, trans_gb, true_mt_no, err_text) "
    "values (:oncd, :tagno, :ymd, :ancd, :mtno, :rvno, :lrgb, "
    ":operdt, :opernm, :inpgb, 0, NULL, '0', :mtno, NULL)");

// A pig re-binding makes the row a pig binding whatever it was before.
const QString kRebindSetPig = QStringLiteral(
    "set kill_ymd = :ymd, animal_cd = '2', mt_no = :mtno, receive_no = :rvno, "
    "lr_gb = '1', weight = 0, trans_dt = NULL, trans_gb = '0', oper_dt = :operdt, "
    "oper_nm = :opernm, input_gb = :inpgb, true_mt_no = :mtno, err_text = NULL ");
const QString kRebindSetCattle = QStringLiteral(
    "set kill_ymd = :ymd, animal_cd = :ancd, mt_no = :mtno, receive_no = :rvno, "
    "lr_gb = :lrgb, weight = 0, trans_dt = NULL, trans_gb = '0', oper_dt = :operdt, "
    "oper_nm = :opernm, input_gb = :inpgb, true_mt_no = :mtno, err_text = NULL ");

// Further rows of the tag that still bind a carcass, once the first one binds the new one: they
// are cleared, so the tag ends bound once. (Only on a server without the key on the tag.)
const QString kClearOtherTagRows = QStringLiteral(
    "update auctag set kill_ymd = NULL, receive_no = NULL, mt_no = NULL "
    "where online_cd = :oncd and tag_no = :tagno and kill_ymd is not null "
    "and not (kill_ymd = :ymd and animal_cd = :ancd and receive_no = :rvno and mt_no = :mtno and lr_gb = :lrgb)");

// The lock on the carcass a registration binds, taken before its checks: a second station
// registering the same carcass (half) waits until the first has committed or rolled back, and
// then finds its binding. PostgreSQL locks the carcass's aucmeat row; SQL Server holds an update
// lock on its key range (there even a carcass without a row is covered). The embedded database
// needs none: its transactions start with the write lock (begin immediate).
const QString kLockCarcassWhere = QStringLiteral(
    "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and receive_no = :rvno and mt_no = :mtno");
const QString kLockCarcassPg = QStringLiteral("select mt_no from aucmeat ") + kLockCarcassWhere
                               + QStringLiteral(" for update");
const QString kLockCarcassTsql = QStringLiteral("select mt_no from aucmeat with (updlock, holdlock) ")
                                 + kLockCarcassWhere;

// Another tag's live binding of the carcass (pig) or the carcass half (cattle).
const QString kOtherLivePig = QStringLiteral("select tag_no from auctag "
                                             "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                             "and receive_no = :rvno and mt_no = :mtno and tag_no <> :tagno");
const QString kOtherLiveCattle = QStringLiteral(
    "select tag_no from auctag "
    "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
    "and receive_no = :rvno and mt_no = :mtno and lr_gb = :lrgb and tag_no <> :tagno");

// The tag's row lookup in the dialect: the rows of the tag in their order, locked on the servers
// (update locks on SQL Server, held to the end of the transaction).
QString tagRowStatement(Dialect d)
{
    const QString from = d == Dialect::TransactSql ? QStringLiteral("from auctag with (updlock, holdlock) ")
                                                    : QStringLiteral("from auctag ");
    QString s = QStringLiteral("select online_cd, tag_no, mt_no ") + from + kTagRowWhere + kTagRowOrder;
    if (d == Dialect::Postgres)
        s += QStringLiteral(" for update");
    return s;
}

// The re-binding of the tag's first row (in the lookup's order), whatever other rows it has.
QString rebindStatement(bool pig, Dialect d)
{
    const QString set = pig ? kRebindSetPig : kRebindSetCattle;
    switch (d) {
    case Dialect::TransactSql:
        return QStringLiteral("with r as (select top 1 * from auctag ") + kTagRowWhere + kTagRowOrder
               + QStringLiteral(") update r ") + set;
    case Dialect::Postgres:
        return QStringLiteral("update auctag ") + set + QStringLiteral("where ctid = (select ctid from auctag ")
               + kTagRowWhere + kTagRowOrder + QStringLiteral(" limit 1)");
    case Dialect::Sqlite:
        return QStringLiteral("update auctag ") + set + QStringLiteral("where rowid = (select rowid from auctag ")
               + kTagRowWhere + kTagRowOrder + QStringLiteral(" limit 1)");
    case Dialect::Other:
        break;
    }
    // A server of unknown dialect: every row of the tag, as a station that keeps one row per tag
    // writes it.
    return QStringLiteral("update auctag ") + set + QStringLiteral("where online_cd = :oncd and tag_no = :tagno");
}

// A search's first row only, in the same order.
QString firstRowOnly(const QString& select, Dialect d)
{
    switch (d) {
    case Dialect::TransactSql:
        return QStringLiteral("select top 1 ") + select.mid(7);
    case Dialect::Postgres:
    case Dialect::Sqlite:
        return select + QStringLiteral(" limit 1");
    case Dialect::Other:
        break;
    }
    return select;
}

const QString kInsertLog = QStringLiteral(
    "insert into auclogtag (online_cd, tag_no, trans_dt, kill_ymd, mt_no, receive_no, animal_cd, "
    "lr_gb, oper_id, input_gb, log_gb, true_mt_no, err_text) "
    "values (:oncd, :tagno, :trsdt, :ymd, :mtno, :rvno, :ancd, "
    ":lrgb, :operid, :inpgb, :loggb, :mtno, :err_txt)");

// lr_gb written for a binding: pig bindings are always the left ("1").
QString halfOf(const Binding& b)
{
    return isPig(b.day) ? LrGb(Half::Left) : LrGb(b.side);
}

SkinType skinFromCode(const QString& donpi)
{
    if (donpi == u"1")
        return SkinType::Skinned;
    if (donpi == u"2")
        return SkinType::Scalded;
    return SkinType::None;
}

}  // namespace

QString LrGb(Half h)
{
    return h == Half::Left ? QStringLiteral("1") : QStringLiteral("2");
}

Half Other(Half h)
{
    return h == Half::Left ? Half::Right : Half::Left;
}

QString MainCd(CodeGroup g)
{
    return g == CodeGroup::Breed ? QStringLiteral("18") : QStringLiteral("12");
}

QString AnimalCode(Species s)
{
    return s == Species::Pig ? kPigCode : kCattleCode;
}

QString SkinTypeText(SkinType t)
{
    switch (t) {
    case SkinType::Skinned:
        return QStringLiteral("박피");
    case SkinType::Scalded:
        return QStringLiteral("탕박");
    case SkinType::None:
    case SkinType::Missing:
        break;
    }
    return QString();
}

// --- Work range and progress counts -------------------------------------------------------

int GetTotalCnt(const Day& day)
{
    SqlQuery q(kTotalCnt);
    bindDay(q, day);
    return firstInt(q, QStringLiteral("cnt"));
}

int GetInputCnt(const Day& day)
{
    SqlQuery q(kInputCnt);
    bindDay(q, day);
    return firstInt(q, QStringLiteral("cnt"));
}

Range GetMinMaxRvNo(const Day& day)
{
    SqlQuery q(kMinMaxRvNo);
    bindDay(q, day);
    q.exec();
    Range r;
    if (!q.next())
        return r;
    r.found = true;
    r.min = q.intValue(QStringLiteral("min_rv_no"));
    r.max = q.intValue(QStringLiteral("max_rv_no"));
    return r;
}

Range GetMinMaxMtNo(const Day& day, int receiveNo)
{
    Range r;
    if (receiveNo < 0)
        return r;
    SqlQuery q(kMinMaxMtNo);
    bindDay(q, day);
    q.bindInt(QStringLiteral("rvno"), receiveNo);
    q.exec();
    if (!q.next())
        return r;
    r.found = true;
    r.min = q.intValue(QStringLiteral("min_mt_no"));
    r.max = q.intValue(QStringLiteral("max_mt_no"));
    return r;
}

MaxBound GetMaxRvNo(const Day& day)
{
    const bool pig = isPig(day);
    SqlQuery q(pig ? kMaxRvNoPig : kMaxRvNoCattle);
    bindDay(q, day);
    const int value = firstInt(q, pig ? QStringLiteral("rvno") : QStringLiteral("mtno"));
    MaxBound m;
    if (value >= 1) {
        m.found = true;
        m.value = value;
    }
    return m;
}

// --- Next-carcass search ------------------------------------------------------------------

SkinType GetSkinType(const Day& day, int receiveNo, int carcassNo)
{
    SqlQuery q(kDonPi);
    q.bindInt(QStringLiteral("oncd"), officeCode(day));
    q.bindText(QStringLiteral("ymd"), day.ymd);
    q.bindInt(QStringLiteral("mtno"), carcassNo);
    q.bindInt(QStringLiteral("rvno"), receiveNo);
    q.exec();
    if (!q.next())
        return SkinType::Missing;
    return skinFromCode(q.text(QStringLiteral("donpi")));
}

Carcass NextUntaggedCarcass(const Day& day, int start)
{
    Carcass c;
    if (isPig(day)) {
        {
            SqlQuery q(firstRowOnly(kRvMtNoPig, stationDialect()));
            bindDay(q, day);
            q.bindInt(QStringLiteral("rvno"), start);
            q.exec();
            if (!q.next())
                return c;
            c.receiveNo = q.intValue(QStringLiteral("rvno"));
            c.carcassNo = q.intValue(QStringLiteral("mtno"));
        }
        c.found = true;
        c.skin = GetSkinType(day, c.receiveNo, c.carcassNo);
        return c;
    }

    {
        SqlQuery q(firstRowOnly(kRvMtNoCattle, stationDialect()));
        bindDay(q, day);
        q.bindInt(QStringLiteral("mtno"), start);
        q.exec();
        if (!q.next())
            return c;
        c.receiveNo = q.intValue(QStringLiteral("rvno"));
        c.carcassNo = q.intValue(QStringLiteral("mtno"));
    }
    c.found = true;
    {
        SqlQuery q(kKindSex);
        bindDay(q, day);
        q.bindInt(QStringLiteral("mtno"), c.carcassNo);
        q.exec();
        if (q.next()) {
            c.attributesFound = true;
            c.breedCode = q.text(QStringLiteral("kind_cd"));
            c.sexCode = q.text(QStringLiteral("sex_cd"));
        }
    }
    // Names are asked for only once the carcass's own values have been read.
    if (c.attributesFound) {
        c.breedName = getCommon(CodeGroup::Breed, c.breedCode);
        c.sexName = getCommon(CodeGroup::Sex, c.sexCode);
    }
    return c;
}

Carcass GetMtNo(const Day& day, int receiveNo)
{
    Carcass c;
    int carcassNo = 0;
    {
        SqlQuery q(kMtNo);
        bindDay(q, day);
        q.bindInt(QStringLiteral("rvno"), receiveNo);
        carcassNo = firstInt(q, QStringLiteral("mtno"));
    }
    if (carcassNo < 1)
        return c;
    c.found = true;
    c.receiveNo = receiveNo;
    c.carcassNo = carcassNo;
    c.skin = GetSkinType(day, receiveNo, carcassNo);
    return c;
}

ExBinding AucTagGetExMtNo(const Day& day, int carcassNo)
{
    SqlQuery q(kExMtNo);
    bindDay(q, day);
    q.bindInt(QStringLiteral("mtno"), carcassNo);
    q.exec();
    ExBinding e;
    if (!q.next())
        return e;
    e.found = true;
    e.receiveNo = q.intValue(QStringLiteral("receive_no"));
    e.carcassNo = q.intValue(QStringLiteral("mt_no"));
    return e;
}

TaggedHalves LeftRightCheck(const Day& day, int carcassNo)
{
    QString left, right;
    {
        SqlQuery q(kLeftRight);
        bindDay(q, day);
        q.bindInt(QStringLiteral("mtno"), carcassNo);
        q.exec();
        if (q.next()) {
            left = q.text(QStringLiteral("lrgb1"));
            right = q.text(QStringLiteral("lrgb2"));
        }
    }
    const bool l = left == u"1";
    const bool r = right == u"2";
    if (l && !r)
        return TaggedHalves::LeftOnly;
    if (!l && r)
        return TaggedHalves::RightOnly;
    if (l && r)
        return TaggedHalves::Both;
    return TaggedHalves::None;
}

QString getCommon(CodeGroup group, const QString& subCd)
{
    SqlQuery q(kCommon);
    q.bindText(QStringLiteral("main_cd"), MainCd(group));
    q.bindText(QStringLiteral("sub_cd"), subCd);
    q.exec();
    return q.next() ? q.text(QStringLiteral("desc1")) : QString();
}

// --- The register command's own questions -------------------------------------------------

namespace {

// The number of rows a statement returns (read out: size() is not known on every driver).
int countRows(SqlQuery& q)
{
    q.exec();
    int rows = 0;
    while (q.next())
        ++rows;
    return rows;
}

}  // namespace

int CarcassBoundCount(const Day& day, int receiveNo, int carcassNo)
{
    SqlQuery q(kCarcassBound);
    bindDay(q, day);
    q.bindInt(QStringLiteral("rvno"), receiveNo);
    q.bindInt(QStringLiteral("mtno"), carcassNo);
    return countRows(q);
}

int TagBoundCount(const Day& day, const QString& tagNo)
{
    SqlQuery q(kTagBound);
    q.bindInt(QStringLiteral("oncd"), officeCode(day));
    q.bindText(QStringLiteral("tagno"), tagNo.trimmed());
    q.bindText(QStringLiteral("ymd"), day.ymd);
    return countRows(q);
}

std::optional<Shipment> CarcassLookup(const Day& day, int carcassNo)
{
    SqlQuery q(kCarcassLookup);
    bindDay(q, day);
    q.bindInt(QStringLiteral("mtno"), carcassNo);
    q.exec();
    if (!q.next())
        return std::nullopt;
    Shipment s{q.text(QStringLiteral("receive_no")), q.text(QStringLiteral("kind_cd")),
               q.text(QStringLiteral("sex_cd"))};
    while (q.next()) {
        // the first row is the one shown; the rest are read out so no result stays open
    }
    return s;
}

// --- Binding and audit --------------------------------------------------------------------

namespace {

// The carcass (pig) or the carcass half (cattle) of a binding, as the existence test and the
// clearing take it. The office code goes in as its text in these statements.
void bindCarcass(SqlQuery& q, const Binding& b)
{
    q.bindText(QStringLiteral("oncd"), b.day.onlineCode);
    q.bindText(QStringLiteral("ymd"), b.day.ymd);
    q.bindText(QStringLiteral("ancd"), AnimalCode(b.day.species));
    q.bindInt(QStringLiteral("rvno"), b.receiveNo);
    q.bindInt(QStringLiteral("mtno"), b.carcassNo);
    if (!isPig(b.day))
        q.bindText(QStringLiteral("lrgb"), halfOf(b));
}

}  // namespace

Dialect DialectOf(TDm_Grd& dm)
{
    const QString driver = dm.DriverName();
    if (driver == u"QSQLITE")
        return Dialect::Sqlite;
    if (driver == u"QPSQL")
        return Dialect::Postgres;
    dm.Database();  // the server's name comes with the open connection
    const odbc::ServerInfo& info = dm.ServerInfo();
    if (odbc::IsTransactSql(info))
        return Dialect::TransactSql;
    if (info.dbmsName.contains(QLatin1String("PostgreSQL"), Qt::CaseInsensitive))
        return Dialect::Postgres;
    return Dialect::Other;
}

void LockCarcass(const Binding& b)
{
    const Dialect d = stationDialect();
    if (d != Dialect::Postgres && d != Dialect::TransactSql)
        return;
    SqlQuery q(d == Dialect::Postgres ? kLockCarcassPg : kLockCarcassTsql);
    bindDay(q, b.day);
    q.bindInt(QStringLiteral("rvno"), b.receiveNo);
    q.bindInt(QStringLiteral("mtno"), b.carcassNo);
    q.exec();
    while (q.next()) {
        // read out: the lock is what counts
    }
}

bool OtherLiveBinding(const Binding& b)
{
    SqlQuery q(isPig(b.day) ? kOtherLivePig : kOtherLiveCattle);
    bindCarcass(q, b);
    q.bindText(QStringLiteral("tagno"), b.tagNo.trimmed());
    q.exec();
    return q.next();
}

bool IsBound(const Binding& b)
{
    SqlQuery q(isPig(b.day) ? kExCheckPig : kExCheckCattle);
    bindCarcass(q, b);
    q.exec();
    return q.next();
}

bool ClearExistingBinding(const Binding& b)
{
    if (!IsBound(b))
        return false;
    if (b.expectFree)
        return true;
    SqlQuery clear(isPig(b.day) ? kClearPig : kClearCattle);
    bindCarcass(clear, b);
    clear.exec();
    return true;
}

bool IsLiveBindingConflict(const QString& error)
{
    // PostgreSQL and SQL Server name the index; SQLite names its columns.
    return error.contains(QStringLiteral("auctag_live"), Qt::CaseInsensitive)
           || (error.contains(QStringLiteral("UNIQUE constraint failed"), Qt::CaseInsensitive)
               && error.contains(QStringLiteral("auctag.kill_ymd"), Qt::CaseInsensitive));
}

namespace {

// InsertAucTag, giving the binding time it wrote.
QString insertAucTag(const Binding& b, QDateTime* boundAt)
{
    const bool pig = isPig(b.day);
    // A registration made while the server was away is bound with the moment the operator made
    // it, on the server's clock; the server's clock is still read, so a server that does not
    // answer fails here as always.
    const QDateTime now = GetServerDate();
    const QDateTime t1 = b.registeredAt && b.registeredAt->isValid() ? *b.registeredAt : now;
    *boundAt = t1;
    const int office = officeCode(b.day);
    const QString tag = b.tagNo.trimmed();

    const Dialect dialect = stationDialect();
    int rows = 0;
    int previous = 0;
    {
        SqlQuery q(tagRowStatement(dialect));
        q.bindInt(QStringLiteral("oncd"), office);
        q.bindText(QStringLiteral("tagno"), tag);
        q.exec();
        while (q.next()) {
            if (rows++ == 0)
                previous = q.intValue(QStringLiteral("mt_no"));
        }
    }
    const bool known = rows > 0;

    if (!known) {
        SqlQuery ins(pig ? kInsertTagPig : kInsertTagCattle);
        ins.bindInt(QStringLiteral("oncd"), office);
        ins.bindText(QStringLiteral("tagno"), tag);
        ins.bindText(QStringLiteral("ymd"), b.day.ymd);
        ins.bindText(QStringLiteral("ancd"), AnimalCode(b.day.species));
        ins.bindInt(QStringLiteral("mtno"), b.carcassNo);
        ins.bindInt(QStringLiteral("rvno"), b.receiveNo);
        if (!pig)
            ins.bindText(QStringLiteral("lrgb"), halfOf(b));
        ins.bind(QStringLiteral("operdt"), t1);
        ins.bindText(QStringLiteral("opernm"), b.operName);
        ins.bindText(QStringLiteral("inpgb"), kInputMark);
        ins.exec();
        const QString carcass = b.carcassText.isEmpty() ? QString::number(b.carcassNo) : b.carcassText;
        return (pig ? QStringLiteral("insert : ") : QStringLiteral("Insert : ")) + carcass;
    }

    {
        SqlQuery upd(rebindStatement(pig, dialect));
        upd.bindText(QStringLiteral("ymd"), b.day.ymd);
        if (!pig) {
            upd.bindText(QStringLiteral("ancd"), AnimalCode(b.day.species));
            upd.bindText(QStringLiteral("lrgb"), halfOf(b));
        }
        upd.bindInt(QStringLiteral("mtno"), b.carcassNo);
        upd.bindInt(QStringLiteral("rvno"), b.receiveNo);
        upd.bind(QStringLiteral("operdt"), t1);
        upd.bindText(QStringLiteral("opernm"), b.operName);
        upd.bindText(QStringLiteral("inpgb"), kInputMark);
        upd.bindInt(QStringLiteral("oncd"), office);
        upd.bindText(QStringLiteral("tagno"), tag);
        upd.exec();
    }
    if (rows > 1 && dialect != Dialect::Other) {
        SqlQuery clear(kClearOtherTagRows);
        clear.bindInt(QStringLiteral("oncd"), office);
        clear.bindText(QStringLiteral("tagno"), tag);
        clear.bindText(QStringLiteral("ymd"), b.day.ymd);
        clear.bindText(QStringLiteral("ancd"), AnimalCode(b.day.species));
        clear.bindInt(QStringLiteral("rvno"), b.receiveNo);
        clear.bindInt(QStringLiteral("mtno"), b.carcassNo);
        clear.bindText(QStringLiteral("lrgb"), halfOf(b));
        clear.exec();
    }
    return (pig ? QStringLiteral("update : ") : QStringLiteral("Update : ")) + QString::number(previous);
}

// A time as the drivers give it back: a date and time, or the embedded database's text.
QDateTime toDateTime(const QVariant& v)
{
    if (v.metaType().id() == QMetaType::QDateTime)
        return v.toDateTime();
    return QDateTime::fromString(v.toString().trimmed().replace(u' ', u'T'), Qt::ISODateWithMs);
}

// The live binding of the carcass (pig) or the carcass half (cattle) that this registration
// wrote: its tag, by its operator, stamped with its binding time. SQL Server keeps a time to
// 1/300 s, so the time may come back a few milliseconds off.
const QString kBindingOfHalf = QStringLiteral("select tag_no, oper_nm, oper_dt from auctag "
                                              "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                              "and receive_no = :rvno and mt_no = :mtno and lr_gb = :lrgb");

bool bindingWritten(const Binding& b, const QDateTime& boundAt)
{
    SqlQuery q(kBindingOfHalf);
    q.bindInt(QStringLiteral("oncd"), officeCode(b.day));
    q.bindText(QStringLiteral("ymd"), b.day.ymd);
    q.bindText(QStringLiteral("ancd"), AnimalCode(b.day.species));
    q.bindInt(QStringLiteral("rvno"), b.receiveNo);
    q.bindInt(QStringLiteral("mtno"), b.carcassNo);
    q.bindText(QStringLiteral("lrgb"), halfOf(b));
    q.exec();
    while (q.next()) {
        const QDateTime at = toDateTime(q.value(QStringLiteral("oper_dt")));
        if (q.text(QStringLiteral("tag_no")).trimmed() == b.tagNo.trimmed()
            && q.text(QStringLiteral("oper_nm")) == b.operName && at.isValid() && qAbs(at.msecsTo(boundAt)) <= 10)
            return true;
    }
    return false;
}

}  // namespace

QString InsertAucTag(const Binding& b)
{
    QDateTime boundAt;
    return insertAucTag(b, &boundAt);
}

void InsertAucLogTag(const Binding& b, const QString& logText)
{
    const QDateTime t2 = GetServerDate();
    SqlQuery q(kInsertLog);
    q.bindInt(QStringLiteral("oncd"), officeCode(b.day));
    q.bindText(QStringLiteral("tagno"), b.tagNo.trimmed());
    q.bind(QStringLiteral("trsdt"), t2);
    q.bindText(QStringLiteral("ymd"), b.day.ymd);
    q.bindInt(QStringLiteral("mtno"), b.carcassNo);
    q.bindInt(QStringLiteral("rvno"), b.receiveNo);
    q.bindText(QStringLiteral("ancd"), AnimalCode(b.day.species));
    q.bindText(QStringLiteral("lrgb"), halfOf(b));
    q.bindText(QStringLiteral("operid"), b.operId);
    q.bindText(QStringLiteral("inpgb"), kInputMark);
    q.bindText(QStringLiteral("loggb"), kLogMark);
    q.bindText(QStringLiteral("err_txt"), logText);
    q.exec();
}

namespace {

RegisterResult afterLostCommit(const Binding& b, const QDateTime& boundAt, const QString& logText, const DbError& lost)
{
    RegisterResult r;
    r.fault = lost.fault();  // when not confirmed: the server stopped answering
    qCWarning(stationlog::lcDb).noquote()
        << "the answer to the commit was lost:" << stationlog::Redact(lost.text()) << "-- reading the binding back";
    try {
        if (bindingWritten(b, boundAt)) {
            qCWarning(stationlog::lcDb) << "the binding was written: the commit took effect";
            r.outcome = RegisterResult::Outcome::Committed;
            r.logText = logText;
            r.confirmedAfterLostAnswer = true;
            return r;
        }
        qCWarning(stationlog::lcDb) << "the binding was not written: the commit did not take effect";
        r.outcome = RegisterResult::Outcome::DatabaseError;
        r.error = lost.text();
    } catch (const std::exception& e) {
        // The binding cannot be read back either: the operator is told that the outcome is not
        // known, so the carcass is checked before anything is registered on it again.
        qCWarning(stationlog::lcDb).noquote()
            << "the binding cannot be read back:" << stationlog::Redact(QString::fromUtf8(e.what()));
        r.outcome = RegisterResult::Outcome::DatabaseError;
        r.error = QStringLiteral("커밋 중에 연결이 끊어져 등록되었는지 확인하지 못했습니다: %1")
                      .arg(QString::fromUtf8(e.what()));
    }
    return r;
}

}  // namespace

namespace {

// After a refusal by the key on live bindings (the transaction rolled back): whether another
// tag's live binding of the carcass (half) is there. A failed read counts as no.
bool lostRace(const Binding& b)
{
    try {
        return OtherLiveBinding(b);
    } catch (const std::exception& e) {
        qCWarning(stationlog::lcDb).noquote()
            << "the live binding cannot be read back:" << stationlog::Redact(QString::fromUtf8(e.what()));
        return false;
    }
}

// Register, with the guards of the registration (run after the lock; a guard that fires rolls
// the transaction back before anything is written and is named in *fired).
RegisterResult registerGuarded(const Binding& b, const std::function<Guard()>& guards, Guard* fired)
{
    RegisterResult r;
    TDm_Grd* dm = Dm_Grd;
    auto fail = [&](RegisterResult::Outcome outcome, const QString& text) {
        if (dm)
            dm->Rollback();
        r.outcome = outcome;
        r.logText.clear();
        r.error = text;
    };
    try {
        if (!dm)
            throw DbError(QStringLiteral("데이터베이스에 연결되어 있지 않습니다"));
        dm->StartTransaction();
        LockCarcass(b);
        if (guards) {
            *fired = guards();
            if (*fired != Guard::None) {
                dm->Rollback();
                return r;
            }
        }
        if (ClearExistingBinding(b) && b.expectFree) {
            fail(RegisterResult::Outcome::TakenElsewhere, QStringLiteral("지육이 다른 단말기에서 먼저 등록되었습니다"));
            return r;
        }
        QDateTime boundAt;
        const QString logText = insertAucTag(b, &boundAt);
        InsertAucLogTag(b, logText);
        try {
            dm->Commit();
        } catch (const DbError& e) {
            if (e.fault() != DbFault::ConnectionLost && e.fault() != DbFault::NoAnswer)
                throw;
            // The commit was sent and its answer never came: the server may have written the
            // registration or not. The binding itself, read back on a new connection, tells.
            dm->Rollback();
            return afterLostCommit(b, boundAt, logText, e);
        }
        r.logText = logText;
    } catch (const DbError& e) {
        fail(RegisterResult::Outcome::DatabaseError, e.text());
        r.fault = e.fault();
        // The key on live bindings refused a second binding of this carcass (half): another
        // station's registration committed first when another tag's live binding of it is there
        // now. Any other refusal is the database error it says.
        if (IsLiveBindingConflict(e.text()) && lostRace(b))
            r.outcome = RegisterResult::Outcome::TakenElsewhere;
    } catch (const ConversionError& e) {
        fail(RegisterResult::Outcome::OtherError, e.text());
    } catch (const std::exception& e) {
        fail(RegisterResult::Outcome::OtherError, QString::fromUtf8(e.what()));
    } catch (...) {
        fail(RegisterResult::Outcome::OtherError, QStringLiteral("알 수 없는 오류"));
    }
    return r;
}

}  // namespace

RegisterResult Register(const Binding& b)
{
    Guard none = Guard::None;
    return registerGuarded(b, {}, &none);
}

// --- One registration with its guards and the reads that follow ----------------------------

namespace {

// PostgreSQL: the guards and every write of a registration as one data-modifying statement,
// after the lock on the carcass (a statement of its own before it, so that this one's snapshot,
// taken once the lock is held, sees what another station committed meanwhile). The parts of a
// WITH see one snapshot and no part sees another's writes, so the statement works out what
// Register's statements would leave, in their order: the carcass (half)'s bindings cleared
// (`cl`), the tag's first row in the lookup's order once they are (`f`), re-bound, or a row
// inserted when the tag has none, the tag's other live rows cleared, the audit row with the
// note. A row is changed by one part only (a row both cleared and re-bound is only re-bound).
// The binding is written once the clearing has run (it reads the clearing's count first), so
// the key on live bindings never meets the carcass's old binding beside the new one.
// guard: 0 written, 1 the carcass (half) is bound and guarded, 2 the tag is bound on the day
// and guarded, 3 the carcass (half) is bound and was expected free (another station's binding).
const QString kWritePg = QStringLiteral(
    "with ex as (select count(*) as n from auctag "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and receive_no = :rvno and mt_no = :mtno "
    "  and (:pig = 1 or lr_gb = :lrgb)), "
    "tb as (select count(*) as n from auctag where online_cd = :oncd and tag_no = :tagno and kill_ymd = :ymd), "
    "g as (select case when (select n from ex) > 0 and :gcar = 1 then 1 "
    "  when (select n from ex) > 0 and :gcar = 2 then 3 "
    "  when (select n from tb) > 0 and :gtag = 1 then 2 else 0 end as guard), "
    "tr as (select t.ctid as rid, t.kill_ymd, t.receive_no, t.mt_no, "
    "  coalesce(t.kill_ymd = :ymd and t.animal_cd = :ancd and t.receive_no = :rvno and t.mt_no = :mtno "
    "  and (:pig = 1 or t.lr_gb = :lrgb), false) as cl "
    "  from auctag t where t.online_cd = :oncd and t.tag_no = :tagno), "
    "f as (select rid, case when cl then 0 else coalesce(mt_no, 0) end as prev from tr "
    "  order by case when cl or kill_ymd is null then 1 else 0 end, "
    "  case when cl then null else kill_ymd end desc, case when cl then null else receive_no end desc, "
    "  case when cl then null else mt_no end desc limit 1), "
    "clr as (update auctag set kill_ymd = NULL, receive_no = NULL, mt_no = NULL "
    "  where (select guard from g) = 0 "
    "  and online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and receive_no = :rvno and mt_no = :mtno "
    "  and (:pig = 1 or lr_gb = :lrgb) and ctid not in (select rid from f) returning 1), "
    "t1 as (select getdate() as t), "
    "reb as (update auctag set kill_ymd = :ymd, animal_cd = :ancd, mt_no = :mtno, receive_no = :rvno, "
    "  lr_gb = :lrgb, weight = 0, trans_dt = NULL, trans_gb = '0', oper_dt = (select t from t1), "
    "  oper_nm = :opernm, input_gb = :inpgb, true_mt_no = :mtno, err_text = NULL "
    "  where (select guard from g) = 0 and (select count(*) from clr) >= 0 and ctid in (select rid from f) "
    "  returning 1), "
    "oth as (update auctag set kill_ymd = NULL, receive_no = NULL, mt_no = NULL "
    "  where (select guard from g) = 0 and online_cd = :oncd and tag_no = :tagno and kill_ymd is not null "
    "  and ctid not in (select rid from f) and ctid not in (select rid from tr where cl) returning 1), "
    "ins as (insert into auctag (online_cd, tag_no, kill_ymd, animal_cd, mt_no, receive_no, lr_gb, "
    "  oper_dt, oper_nm, input_gb, weight, trans_dt, trans_gb, true_mt_no, err_text) "
    "  select cast(:oncd as integer), cast(:tagno as varchar), cast(:ymd as varchar), cast(:ancd as varchar), "
    "  cast(:mtno as integer), cast(:rvno as integer), cast(:lrgb as varchar), t1.t, cast(:opernm as varchar), "
    "  cast(:inpgb as varchar), 0, NULL, '0', cast(:mtno as integer), NULL "
    "  from t1 where (select guard from g) = 0 and (select count(*) from clr) >= 0 "
    "  and not exists (select 1 from f) returning 1), "
    "note as (select case when exists (select 1 from f) "
    "  then cast(:updp as varchar) || cast((select prev from f) as varchar) "
    "  else cast(:insp as varchar) || cast(:mtext as varchar) end as txt), "
    "t2 as (select getdate() as t from t1), "
    "aud as (insert into auclogtag (online_cd, tag_no, trans_dt, kill_ymd, mt_no, receive_no, animal_cd, "
    "  lr_gb, oper_id, input_gb, log_gb, true_mt_no, err_text) "
    "  select cast(:oncd as integer), cast(:tagno as varchar), t2.t, cast(:ymd as varchar), cast(:mtno as integer), "
    "  cast(:rvno as integer), cast(:ancd as varchar), cast(:lrgb as varchar), cast(:operid as varchar), "
    "  cast(:inpgb as varchar), cast(:loggb as varchar), cast(:mtno as integer), note.txt "
    "  from t2, note where (select guard from g) = 0 returning 1) "
    "select (select guard from g) as guard, (select txt from note) as note, (select t from t1) as bound_at");

// The reads after a registration, in one statement: both counts, the next untagged carcass
// (the searches of NextUntaggedCarcass, first row only) with its skin type (pig) or breed and sex
// and their names (cattle), and the pig carcass range.
const QString kReadsCountsPg = QStringLiteral(
    "select (select count(distinct mt_no) from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no < 8000 and io_gb <> '32') as total, "
    "(select count(distinct mt_no) from auctag "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no < 8000) as input, ");
const QString kReadsPigPg = kReadsCountsPg + QStringLiteral(
    "n.rvno, n.mtno, d.found as skin_found, d.donpi, r.min_mt_no, r.max_mt_no "
    "from (select 1 as one) o "
    "left join lateral (select a.receive_no as rvno, a.mt_no as mtno from aucmeat a "
    "  where a.online_cd = :oncd and a.kill_ymd = :ymd and a.mt_no < 8000 and a.receive_no >= :start "
    "  and not exists (select 1 from auctag t where t.online_cd = a.online_cd "
    "  and t.kill_ymd = a.kill_ymd and t.receive_no = a.receive_no and t.mt_no = a.mt_no "
    "  and t.animal_cd = a.animal_cd) "
    "  and a.animal_cd = :ancd and a.io_gb <> '32' "
    "  group by a.receive_no, a.mt_no order by a.receive_no, a.mt_no limit 1) n on :readnext = 1 "
    "left join lateral (select 1 as found, donpi from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = '2' and mt_no = n.mtno "
    "  and io_gb <> '32' and receive_no = n.rvno limit 1) d on true "
    "left join lateral (select min(mt_no) as min_mt_no, max(mt_no) as max_mt_no from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no < 8000 and io_gb <> '32' "
    "  and receive_no = coalesce(n.rvno, :rvno) group by receive_no) r on :readrange = 1");
const QString kReadsCattlePg = kReadsCountsPg + QStringLiteral(
    "n.rvno, n.mtno, k.found as attr_found, k.kind_cd, k.sex_cd, "
    "(select desc1 from auccommon where main_cd = '18' and sub_cd = k.kind_cd limit 1) as breed_name, "
    "(select desc1 from auccommon where main_cd = '12' and sub_cd = k.sex_cd limit 1) as sex_name "
    "from (select 1 as one) o "
    "left join lateral (select a.receive_no as rvno, a.mt_no as mtno from aucmeat a "
    "  where a.online_cd = :oncd and a.kill_ymd = :ymd and a.mt_no < 8000 and a.mt_no >= :start "
    "  and not exists (select 1 from auctag t where t.online_cd = a.online_cd "
    "  and t.kill_ymd = a.kill_ymd and t.mt_no = a.mt_no and t.animal_cd = a.animal_cd) "
    "  and a.animal_cd = :ancd and a.io_gb <> '32' "
    "  group by a.receive_no, a.mt_no order by a.receive_no, a.mt_no limit 1) n on :readnext = 1 "
    "left join lateral (select 1 as found, kind_cd, sex_cd from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no = n.mtno limit 1) k on true");

// Every parameter of the texts above, bound for one registration.
void bindRegistration(SqlQuery& q, const Registration& r)
{
    const Binding& b = r.binding;
    const bool pig = isPig(b.day);
    q.bindInt(QStringLiteral("oncd"), officeCode(b.day));
    q.bindText(QStringLiteral("ymd"), b.day.ymd);
    q.bindText(QStringLiteral("ancd"), AnimalCode(b.day.species));
    q.bindInt(QStringLiteral("rvno"), b.receiveNo);
    q.bindInt(QStringLiteral("mtno"), b.carcassNo);
    q.bindText(QStringLiteral("lrgb"), halfOf(b));
    q.bindInt(QStringLiteral("pig"), pig ? 1 : 0);
    q.bindText(QStringLiteral("tagno"), b.tagNo.trimmed());
    q.bindInt(QStringLiteral("gcar"), r.guardCarcass ? 1 : (b.expectFree ? 2 : 0));
    q.bindInt(QStringLiteral("gtag"), r.guardTag ? 1 : 0);
    q.bindText(QStringLiteral("opernm"), b.operName);
    q.bindText(QStringLiteral("operid"), b.operId);
    q.bindText(QStringLiteral("inpgb"), kInputMark);
    q.bindText(QStringLiteral("loggb"), kLogMark);
    q.bindText(QStringLiteral("insp"), pig ? QStringLiteral("insert : ") : QStringLiteral("Insert : "));
    q.bindText(QStringLiteral("updp"), pig ? QStringLiteral("update : ") : QStringLiteral("Update : "));
    q.bindText(QStringLiteral("mtext"), b.carcassText.isEmpty() ? QString::number(b.carcassNo) : b.carcassText);
}

void bindReads(SqlQuery& q, const Registration& r)
{
    q.bindInt(QStringLiteral("start"), r.nextFrom);
    q.bindInt(QStringLiteral("readnext"), r.readNext ? 1 : 0);
    if (isPig(r.binding.day))
        q.bindInt(QStringLiteral("readrange"), r.readCarcassRange ? 1 : 0);
}

// The write statement's row: the guard that fired (nothing written) or the note and the time.
struct Written {
    Guard guard = Guard::None;
    bool takenElsewhere = false;
    QString note;
    QDateTime boundAt;
};

Written readWritten(SqlQuery& q)
{
    Written w;
    if (!q.next())
        throw DbError(QStringLiteral("등록 결과를 읽을 수 없습니다 (결과 없음)"));
    switch (q.intValue(QStringLiteral("guard"))) {
    case 1:
        w.guard = Guard::CarcassBound;
        break;
    case 2:
        w.guard = Guard::TagBound;
        break;
    case 3:
        w.takenElsewhere = true;
        break;
    default:
        w.note = q.text(QStringLiteral("note"));
        w.boundAt = toDateTime(q.value(QStringLiteral("bound_at")));
        break;
    }
    return w;
}

// The next untagged carcass as a batch's reads give it (a row whose mtno is NULL: none).
Carcass nextCarcassOfRow(SqlQuery& q, bool pig)
{
    Carcass c;
    if (q.value(QStringLiteral("mtno")).isNull())
        return c;
    c.found = true;
    c.receiveNo = q.intValue(QStringLiteral("rvno"));
    c.carcassNo = q.intValue(QStringLiteral("mtno"));
    if (pig) {
        c.skin = q.value(QStringLiteral("skin_found")).isNull() ? SkinType::Missing
                                                                 : skinFromCode(q.text(QStringLiteral("donpi")));
    } else if (!q.value(QStringLiteral("attr_found")).isNull()) {
        c.attributesFound = true;
        c.breedCode = q.text(QStringLiteral("kind_cd"));
        c.sexCode = q.text(QStringLiteral("sex_cd"));
        c.breedName = q.text(QStringLiteral("breed_name"));
        c.sexName = q.text(QStringLiteral("sex_name"));
    }
    return c;
}

void readReads(SqlQuery& q, const Registration& r, RegistrationAnswer& a)
{
    if (!q.next())
        throw DbError(QStringLiteral("등록 뒤의 조회 결과가 없습니다"));
    a.totalCount = q.intValue(QStringLiteral("total"));
    a.inputCount = q.intValue(QStringLiteral("input"));
    const bool pig = isPig(r.binding.day);
    if (r.readNext)
        a.next = nextCarcassOfRow(q, pig);
    if (pig && r.readCarcassRange && !q.value(QStringLiteral("min_mt_no")).isNull()) {
        a.carcassRange.found = true;
        a.carcassRange.min = q.intValue(QStringLiteral("min_mt_no"));
        a.carcassRange.max = q.intValue(QStringLiteral("max_mt_no"));
    }
    a.readsDone = true;
}

// The reads by the statements of the registry's own operations.
void readByStatements(const Registration& r, RegistrationAnswer& a)
{
    const Day& day = r.binding.day;
    if (r.readNext)
        a.next = NextUntaggedCarcass(day, r.nextFrom);
    a.totalCount = GetTotalCnt(day);
    a.inputCount = GetInputCnt(day);
    if (isPig(day) && r.readCarcassRange)
        a.carcassRange = GetMinMaxMtNo(day, a.next.found ? a.next.receiveNo : r.binding.receiveNo);
    a.readsDone = true;
}

// A failed registration's result, as Register gives it.
void failed(RegistrationAnswer& a, const Registration& r, const DbError& e)
{
    a.result.outcome = RegisterResult::Outcome::DatabaseError;
    a.result.error = e.text();
    a.result.fault = e.fault();
    if (IsLiveBindingConflict(e.text()) && lostRace(r.binding))
        a.result.outcome = RegisterResult::Outcome::TakenElsewhere;
}

RegistrationAnswer byStatements(const Registration& r)
{
    RegistrationAnswer a;
    Binding b = r.binding;
    b.expectFree = b.expectFree || r.guardCarcass;
    a.result = registerGuarded(
        b,
        [&] {
            if (r.guardCarcass && IsBound(r.binding))
                return Guard::CarcassBound;
            if (r.guardTag && TagBoundCount(r.binding.day, r.binding.tagNo) > 0)
                return Guard::TagBound;
            return Guard::None;
        },
        &a.guard);
    if (a.guard != Guard::None || !a.result.ok())
        return a;
    try {
        readByStatements(r, a);
    } catch (const std::exception& e) {
        a.readError = QString::fromUtf8(e.what());
    }
    return a;
}

// psqlODBC: the lock, the write and the reads as one text. The server runs a text of several
// statements as one transaction (committed at its end, rolled back whole on any error), and
// psqlODBC sends it, with the values it was given, as one query.
// The one text's answer was lost with the connection: the server may have run it (and
// committed) or not. The binding of the carcass (half), read back on a new connection, tells: it
// is this registration's when it holds the tag, by the operator, bound at most the text's time
// on the way before the server's clock now. The note is read from the audit row.
const QString kAuditNote = QStringLiteral("select err_text, trans_dt from auclogtag "
                                          "where online_cd = :oncd and tag_no = :tagno and kill_ymd = :ymd "
                                          "and receive_no = :rvno and mt_no = :mtno and lr_gb = :lrgb "
                                          "order by trans_dt desc");

RegisterResult afterLostText(const Binding& b, qint64 sentMsAgo, const DbError& lost)
{
    RegisterResult r;
    r.outcome = RegisterResult::Outcome::DatabaseError;
    r.error = lost.text();
    r.fault = lost.fault();
    qCWarning(stationlog::lcDb).noquote()
        << "the answer to the registration was lost:" << stationlog::Redact(lost.text()) << "-- reading the binding back";
    try {
        const QDateTime now = GetServerDate();
        bool written = false;
        {
            SqlQuery q(kBindingOfHalf);
            q.bindInt(QStringLiteral("oncd"), officeCode(b.day));
            q.bindText(QStringLiteral("ymd"), b.day.ymd);
            q.bindText(QStringLiteral("ancd"), AnimalCode(b.day.species));
            q.bindInt(QStringLiteral("rvno"), b.receiveNo);
            q.bindInt(QStringLiteral("mtno"), b.carcassNo);
            q.bindText(QStringLiteral("lrgb"), halfOf(b));
            q.exec();
            while (q.next()) {
                const QDateTime at = toDateTime(q.value(QStringLiteral("oper_dt")));
                const qint64 age = at.isValid() ? at.msecsTo(now) : -1;
                written = written
                          || (q.text(QStringLiteral("tag_no")).trimmed() == b.tagNo.trimmed()
                              && q.text(QStringLiteral("oper_nm")) == b.operName && age >= -1000
                              && age <= sentMsAgo + 1000);
            }
        }
        if (!written) {
            qCWarning(stationlog::lcDb) << "the binding was not written: the registration did not take effect";
            return r;
        }
        SqlQuery q(kAuditNote);
        q.bindInt(QStringLiteral("oncd"), officeCode(b.day));
        q.bindText(QStringLiteral("tagno"), b.tagNo.trimmed());
        q.bindText(QStringLiteral("ymd"), b.day.ymd);
        q.bindInt(QStringLiteral("rvno"), b.receiveNo);
        q.bindInt(QStringLiteral("mtno"), b.carcassNo);
        q.bindText(QStringLiteral("lrgb"), halfOf(b));
        q.exec();
        QString note;
        if (q.next())
            note = q.text(QStringLiteral("err_text"));
        while (q.next()) {
        }
        qCWarning(stationlog::lcDb) << "the binding was written: the registration took effect";
        r = RegisterResult();
        r.logText = note;
        r.confirmedAfterLostAnswer = true;
    } catch (const std::exception& e) {
        qCWarning(stationlog::lcDb).noquote()
            << "the binding cannot be read back:" << stationlog::Redact(QString::fromUtf8(e.what()));
        r.error = QStringLiteral("커밋 중에 연결이 끊어져 등록되었는지 확인하지 못했습니다: %1")
                      .arg(QString::fromUtf8(e.what()));
    }
    return r;
}

RegistrationAnswer oneText(TDm_Grd& dm, const Registration& r)
{
    RegistrationAnswer a;
    QElapsedTimer sent;
    sent.start();
    const bool pig = isPig(r.binding.day);
    const QString text = kLockCarcassPg + QStringLiteral("; ") + kWritePg + QStringLiteral("; ")
                         + (pig ? kReadsPigPg : kReadsCattlePg);
    try {
        SqlQuery q(dm, text);
        bindRegistration(q, r);
        bindReads(q, r);
        q.exec();
        auto nextResult = [&] {
            if (!q.raw().nextResult()) {
                const QSqlError e = q.raw().lastError();
                throw e.isValid() ? dm.Failure(e, false)
                                  : DbError(QStringLiteral("등록 결과를 읽을 수 없습니다 (결과 없음)"));
            }
        };
        while (q.next()) {
            // the lock's rows
        }
        nextResult();
        const Written w = readWritten(q);
        nextResult();
        if (w.guard != Guard::None) {
            a.guard = w.guard;  // nothing was written; the reads are not needed
            return a;
        }
        if (w.takenElsewhere) {
            a.result.outcome = RegisterResult::Outcome::TakenElsewhere;
            a.result.error = QStringLiteral("지육이 다른 단말기에서 먼저 등록되었습니다");
            return a;
        }
        a.result.logText = w.note;
        readReads(q, r, a);
    } catch (const DbError& e) {
        if (e.fault() == DbFault::ConnectionLost || e.fault() == DbFault::NoAnswer) {
            a.result = afterLostText(r.binding, sent.elapsed(), e);
            if (a.result.ok())
                a.readError = QStringLiteral("the reads after the registration were lost with its answer");
            return a;
        }
        failed(a, r, e);
    } catch (const ConversionError& e) {
        a.result.outcome = RegisterResult::Outcome::OtherError;
        a.result.error = e.text();
    } catch (const std::exception& e) {
        a.result.outcome = RegisterResult::Outcome::OtherError;
        a.result.error = QString::fromUtf8(e.what());
    }
    if (!a.result.ok())
        a.result.logText.clear();
    return a;
}

// QPSQL: start, lock, the write, commit (or, when a guard fired, roll back), the reads.
RegistrationAnswer fewStatements(TDm_Grd& dm, const Registration& r)
{
    RegistrationAnswer a;
    const Binding& b = r.binding;
    auto fail = [&](RegisterResult::Outcome outcome, const QString& text) {
        dm.Rollback();
        a.result.outcome = outcome;
        a.result.logText.clear();
        a.result.error = text;
    };
    Written w;
    try {
        dm.StartTransaction();
        LockCarcass(b);
        {
            SqlQuery q(dm, kWritePg);
            bindRegistration(q, r);
            q.exec();
            w = readWritten(q);
        }
        if (w.guard != Guard::None) {
            a.guard = w.guard;
            dm.Rollback();
            return a;
        }
        if (w.takenElsewhere) {
            fail(RegisterResult::Outcome::TakenElsewhere, QStringLiteral("지육이 다른 단말기에서 먼저 등록되었습니다"));
            return a;
        }
        try {
            dm.Commit();
        } catch (const DbError& e) {
            if (e.fault() != DbFault::ConnectionLost && e.fault() != DbFault::NoAnswer)
                throw;
            dm.Rollback();
            a.result = afterLostCommit(b, w.boundAt, w.note, e);
            return a;
        }
        a.result.logText = w.note;
    } catch (const DbError& e) {
        dm.Rollback();
        failed(a, r, e);
        return a;
    } catch (const ConversionError& e) {
        fail(RegisterResult::Outcome::OtherError, e.text());
        return a;
    } catch (const std::exception& e) {
        fail(RegisterResult::Outcome::OtherError, QString::fromUtf8(e.what()));
        return a;
    }
    try {
        SqlQuery q(dm, isPig(b.day) ? kReadsPigPg : kReadsCattlePg);
        bindRegistration(q, r);
        bindReads(q, r);
        q.exec();
        readReads(q, r, a);
    } catch (const std::exception& e) {
        a.readError = QString::fromUtf8(e.what());
    }
    return a;
}

}  // namespace

RegistrationAnswer RegisterWithGuards(const Registration& r, Road road)
{
    TDm_Grd* dm = Dm_Grd;
    if (!dm || road == Road::Statements)
        return byStatements(r);
    Dialect d = Dialect::Other;
    try {
        d = DialectOf(*dm);
    } catch (const DbError& e) {
        RegistrationAnswer a;
        a.result.outcome = RegisterResult::Outcome::DatabaseError;
        a.result.error = e.text();
        a.result.fault = e.fault();
        return a;
    }
    if (d != Dialect::Postgres)
        return byStatements(r);
    return dm->DriverName() == u"QODBC" && road != Road::SeparateCommit ? oneText(*dm, r) : fewStatements(*dm, r);
}

// --- The screen's opening in one read -------------------------------------------------------

namespace {

const QString kOpeningHeadPg = QStringLiteral(
    "select (select count(distinct mt_no) from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no < 8000 and io_gb <> '32') as total, "
    "(select count(distinct mt_no) from auctag "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no < 8000) as input, "
    "m.v as max_bound, mm.min_rv_no, mm.max_rv_no, n.rvno, n.mtno, ");
const QString kOpeningRangePg = QStringLiteral(
    "cross join (select min(receive_no) as min_rv_no, max(receive_no) as max_rv_no from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no < 8000 and io_gb <> '32') mm ");
const QString kOpeningPigPg = kOpeningHeadPg + QStringLiteral(
    "d.found as skin_found, d.donpi, r.min_mt_no, r.max_mt_no "
    "from (select max(receive_no) as v from auctag "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd) m ")
    + kOpeningRangePg + QStringLiteral(
    "left join lateral (select a.receive_no as rvno, a.mt_no as mtno from aucmeat a "
    "  where a.online_cd = :oncd and a.kill_ymd = :ymd and a.mt_no < 8000 "
    "  and a.receive_no >= (case when m.v >= 1 then m.v else 0 end) "
    "  and not exists (select 1 from auctag t where t.online_cd = a.online_cd "
    "  and t.kill_ymd = a.kill_ymd and t.receive_no = a.receive_no and t.mt_no = a.mt_no "
    "  and t.animal_cd = a.animal_cd) "
    "  and a.animal_cd = :ancd and a.io_gb <> '32' "
    "  group by a.receive_no, a.mt_no order by a.receive_no, a.mt_no limit 1) n on true "
    "left join lateral (select 1 as found, donpi from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = '2' and mt_no = n.mtno "
    "  and io_gb <> '32' and receive_no = n.rvno limit 1) d on true "
    "left join lateral (select min(mt_no) as min_mt_no, max(mt_no) as max_mt_no from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no < 8000 and io_gb <> '32' "
    "  and receive_no = coalesce(n.rvno, case when m.v >= 1 then m.v else 0 end) group by receive_no) r on true");
const QString kOpeningCattlePg = kOpeningHeadPg + QStringLiteral(
    "k.found as attr_found, k.kind_cd, k.sex_cd, "
    "(select desc1 from auccommon where main_cd = '18' and sub_cd = k.kind_cd limit 1) as breed_name, "
    "(select desc1 from auccommon where main_cd = '12' and sub_cd = k.sex_cd limit 1) as sex_name "
    "from (select max(mt_no) as v from auctag "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd) m ")
    + kOpeningRangePg + QStringLiteral(
    "left join lateral (select a.receive_no as rvno, a.mt_no as mtno from aucmeat a "
    "  where a.online_cd = :oncd and a.kill_ymd = :ymd and a.mt_no < 8000 and a.mt_no >= :start "
    "  and not exists (select 1 from auctag t where t.online_cd = a.online_cd "
    "  and t.kill_ymd = a.kill_ymd and t.mt_no = a.mt_no and t.animal_cd = a.animal_cd) "
    "  and a.animal_cd = :ancd and a.io_gb <> '32' "
    "  group by a.receive_no, a.mt_no order by a.receive_no, a.mt_no limit 1) n on true "
    "left join lateral (select 1 as found, kind_cd, sex_cd from aucmeat "
    "  where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd and mt_no = n.mtno limit 1) k on true");

Opening openingByStatements(const Day& day, int cattleStart)
{
    Opening o;
    o.totalCount = GetTotalCnt(day);
    o.inputCount = GetInputCnt(day);
    o.maxBound = GetMaxRvNo(day);
    const bool pig = isPig(day);
    o.next = NextUntaggedCarcass(day, pig ? (o.maxBound.found ? o.maxBound.value : 0) : cattleStart);
    o.receiveRange = GetMinMaxRvNo(day);
    if (pig)
        o.carcassRange = GetMinMaxMtNo(day, o.next.found ? o.next.receiveNo : o.maxBound.value);
    return o;
}

}  // namespace

Opening ReadOpening(const Day& day, int cattleStart, Road road)
{
    if (road == Road::Statements || stationDialect() != Dialect::Postgres)
        return openingByStatements(day, cattleStart);
    const bool pig = isPig(day);
    SqlQuery q(pig ? kOpeningPigPg : kOpeningCattlePg);
    bindDay(q, day);
    if (!pig)
        q.bindInt(QStringLiteral("start"), cattleStart);
    q.exec();
    Opening o;
    if (!q.next())
        throw DbError(QStringLiteral("화면을 여는 조회의 결과가 없습니다"));
    o.totalCount = q.intValue(QStringLiteral("total"));
    o.inputCount = q.intValue(QStringLiteral("input"));
    const int bound = q.intValue(QStringLiteral("max_bound"));
    if (bound >= 1)
        o.maxBound = MaxBound{true, bound};
    o.receiveRange = Range{true, q.intValue(QStringLiteral("min_rv_no")), q.intValue(QStringLiteral("max_rv_no"))};
    o.next = nextCarcassOfRow(q, pig);
    if (pig && !q.value(QStringLiteral("min_mt_no")).isNull())
        o.carcassRange = Range{true, q.intValue(QStringLiteral("min_mt_no")), q.intValue(QStringLiteral("max_mt_no"))};
    return o;
}

// --- The day's copy -------------------------------------------------------------------------

namespace {

const QString kCopyCarcasses = QStringLiteral("select receive_no, mt_no, io_gb, donpi, kind_cd, sex_cd from aucmeat "
                                              "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                              "order by receive_no, mt_no");
const QString kCopyBindings = QStringLiteral("select tag_no, animal_cd, receive_no, mt_no, lr_gb from auctag "
                                             "where online_cd = :oncd and kill_ymd = :ymd order by tag_no");
const QString kCopyCommon = QStringLiteral(
    "select main_cd, sub_cd, desc1 from auccommon where main_cd = '18' or main_cd = '12'");
const QString kTagPlace = QStringLiteral("select kill_ymd, animal_cd, receive_no, mt_no, lr_gb from auctag "
                                         "where online_cd = :oncd and tag_no = :tag_no");
const QString kBoundTagPig = QStringLiteral("select tag_no from auctag "
                                            "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                            "and receive_no = :rvno and mt_no = :mtno");
const QString kBoundTagCattle = QStringLiteral("select tag_no from auctag "
                                               "where online_cd = :oncd and kill_ymd = :ymd and animal_cd = :ancd "
                                               "and receive_no = :rvno and mt_no = :mtno and lr_gb = :lrgb");

}  // namespace

DayCopy LoadDayCopy(const Day& day)
{
    DayCopy c;
    c.day = day;
    {
        SqlQuery q(kCopyCarcasses);
        bindDay(q, day);
        q.exec();
        while (q.next())
            c.carcasses.append(CopiedCarcass{q.intValue(QStringLiteral("receive_no")),
                                             q.intValue(QStringLiteral("mt_no")), q.text(QStringLiteral("io_gb")),
                                             q.text(QStringLiteral("donpi")), q.text(QStringLiteral("kind_cd")),
                                             q.text(QStringLiteral("sex_cd"))});
    }
    {
        SqlQuery q(kCopyBindings);
        q.bindInt(QStringLiteral("oncd"), officeCode(day));
        q.bindText(QStringLiteral("ymd"), day.ymd);
        q.exec();
        while (q.next())
            c.bindings.append(CopiedBinding{q.text(QStringLiteral("tag_no")).trimmed(),
                                            q.text(QStringLiteral("animal_cd")),
                                            q.intValue(QStringLiteral("receive_no")),
                                            q.intValue(QStringLiteral("mt_no")), q.text(QStringLiteral("lr_gb"))});
    }
    {
        SqlQuery q(kCopyCommon);
        q.exec();
        while (q.next()) {
            const QString main = q.text(QStringLiteral("main_cd")).trimmed();
            (main == MainCd(CodeGroup::Breed) ? c.breedNames : c.sexNames)
                .insert(q.text(QStringLiteral("sub_cd")), q.text(QStringLiteral("desc1")));
        }
    }
    return c;
}

std::optional<TagPlace> FindTagPlace(const Day& day, const QString& tagNo)
{
    SqlQuery q(kTagPlace);
    q.bindInt(QStringLiteral("oncd"), officeCode(day));
    q.bindText(QStringLiteral("tag_no"), tagNo.trimmed());
    q.exec();
    std::optional<TagPlace> place;
    while (q.next()) {
        if (place || q.value(QStringLiteral("kill_ymd")).isNull())
            continue;  // read out; a cleared binding binds nothing
        place = TagPlace{q.text(QStringLiteral("kill_ymd")), q.text(QStringLiteral("animal_cd")),
                         q.intValue(QStringLiteral("receive_no")), q.intValue(QStringLiteral("mt_no")),
                         q.text(QStringLiteral("lr_gb"))};
    }
    return place;
}

QString BoundTag(const Binding& b)
{
    SqlQuery q(isPig(b.day) ? kBoundTagPig : kBoundTagCattle);
    bindCarcass(q, b);
    q.exec();
    QString tag;
    while (q.next()) {
        if (tag.isEmpty())
            tag = q.text(QStringLiteral("tag_no")).trimmed();
    }
    return tag;
}

}  // namespace registry
