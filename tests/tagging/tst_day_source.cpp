// The day's questions against both of their sources on the same rows: the registry's
// statements on the server, and the station's copy of the day read from that server. Each case
// gives the answer the rules of the day's set give (the 8000s and io_gb "32" outside it,
// cleared bindings, another receive number, office, date or species, both halves, a day with
// nothing left); a rule changed in one source alone fails its row.
#include "tagging/DaySource.h"
#include "tagging/Offline.h"
#include "tests/common/TestDb.h"

#include <QTest>
#include <functional>
#include <memory>

using registry::Binding;
using registry::Day;
using registry::Half;
using registry::Species;
using tagging::DaySource;

namespace {

// The office is text in a Day but a plain number in the addMeat and addTag calls, so "101" here
// and 101 in Ship have to stay the same office.
const QString Date = QStringLiteral("2026-03-02");
const QString Office = QStringLiteral("101");
const QString Pig = QStringLiteral("2");
const QString Cow = QStringLiteral("1");

// The pig questions are put for this day. It differs from CowDay in the species alone, so the rows
// of the two species lie side by side in one office and date and must be kept apart by each
// source.
Day PigDay()
{
    return Day{Office, Date, Species::Pig};
}
Day CowDay()
{
    return Day{Office, Date, Species::Cattle};
}

// The day both sources read: office 101 on 2026-03-02, with rows around it that must not count.
void Ship(TestDb& db)
{
    // Pig, receive 1: carcasses 1..3 (skinned, scalded, another code), 4 sent back (io_gb 32),
    // 8001 outside the counted numbers; receive 2: carcasses 1 and 2; receive 3: carcass 1.
    db.addMeat(101, Date, Pig, 1, 1, QStringLiteral("11"), QStringLiteral("1"));
    // The lowest pig carcass without a valid binding, since the only row that ever named it is
    // cleared below. Its code "2" is what makes the expected answer "1/2 탕박".
    db.addMeat(101, Date, Pig, 1, 2, QStringLiteral("11"), QStringLiteral("2"));
    // Bound by office 102 alone, so for office 101 it is free. It is also the upper end of receive
    // 1's range, 1..3.
    db.addMeat(101, Date, Pig, 1, 3, QStringLiteral("11"), QStringLiteral("7"));
    // If io_gb "32" were let in, receive 1 would range 1..4 and the pig total would be 4 instead
    // of 3.
    db.addMeat(101, Date, Pig, 1, 4, QStringLiteral("32"), QStringLiteral("1"));
    // If it were counted, the range of receive 1 would end at 8001 and the pig total would rise to
    // 4.
    db.addMeat(101, Date, Pig, 1, 8001, QStringLiteral("11"), QStringLiteral("1"));
    // Repeats carcass number 1 under another receive number. The six pig rows inside the day's set
    // hold only the numbers 1, 2 and 3, so the total is 3; a count of rows would give 6.
    db.addMeat(101, Date, Pig, 2, 1, QStringLiteral("11"), QStringLiteral("2"));
    db.addMeat(101, Date, Pig, 2, 2, QStringLiteral("11"), QStringLiteral("1"));
    // Receive 3 has one carcass and no binding. It sets the top of the receive range at 3 while
    // the highest bound receive number stays 2, which tells GetMinMaxRvNo and GetMaxRvNo apart.
    db.addMeat(101, Date, Pig, 3, 1, QStringLiteral("11"), QStringLiteral("1"));
    // Not this day: another office, another date.
    db.addMeat(102, Date, Pig, 9, 1);
    // Receive 9 is used only for rows outside the day, so a source that ignores office or date
    // shows it at once as a range of 1..9.
    db.addMeat(101, QStringLiteral("2026-03-03"), Pig, 9, 1);
    // Cattle: carcasses 10 and 11 of receive 1, 12 of receive 2, 13 sent back, 8002 not counted.
    db.addMeat(101, Date, Cow, 1, 10, QStringLiteral("11"), QVariant(), QStringLiteral("11"), QStringLiteral("1"));
    // Breed "12" and sex "2" differ from those of carcass 10, so the lookup of 11, "1 12 2",
    // cannot be met by the neighbouring row.
    db.addMeat(101, Date, Cow, 1, 11, QStringLiteral("11"), QVariant(), QStringLiteral("12"), QStringLiteral("2"));
    // The only counted cattle carcass without a binding, and so the answer to the search from the
    // start: "2/12 11 2 한우 수".
    db.addMeat(101, Date, Cow, 2, 12, QStringLiteral("11"), QVariant(), QStringLiteral("11"), QStringLiteral("2"));
    db.addMeat(101, Date, Cow, 2, 13, QStringLiteral("32"), QVariant(), QStringLiteral("11"), QStringLiteral("1"));
    // Receive 3 occurs on no other cattle row of the day. If this carcass were counted, the cattle
    // receive range would be 1..3 instead of 1..2.
    db.addMeat(101, Date, Cow, 3, 8002, QStringLiteral("11"), QVariant(), QStringLiteral("11"), QStringLiteral("1"));

    // Pig bindings: receive 1 carcass 1; receive 2 carcass 1; a cleared row that once bound
    // receive 1 carcass 2; another office's binding of receive 1 carcass 3; an 8000s binding.
    db.addTag(101, QStringLiteral("P0000000011"), Date, Pig, 1, 1);
    // Binds carcass number 1 a second time, under receive 2. The bound count goes by distinct
    // carcass number and stays 1, while the highest bound receive number becomes 2.
    db.addTag(101, QStringLiteral("P0000000021"), Date, Pig, 2, 1);
    // A cleared row keeps its tag number and loses date, receive and carcass number. Both sources
    // must cope with the nulls: the tag counts as unbound, has no place, and carcass 1/2 is
    // offered again.
    db.addTag(101, QStringLiteral("P0000000012"), QVariant(), Pig, QVariant(), QVariant());
    // Without the office in the condition, carcass 1/3 would read as bound and the pig input count
    // would be 2.
    db.addTag(102, QStringLiteral("P0000000013"), Date, Pig, 1, 3);
    db.addTag(101, QStringLiteral("P0000008001"), Date, Pig, 1, 8001);
    // A tag bound on another date.
    db.addTag(101, QStringLiteral("P0000000091"), QStringLiteral("2026-03-03"), Pig, 9, 1);
    // Cattle bindings: carcass 10 both halves, carcass 11 the right half only.
    db.addTag(101, QStringLiteral("C0000000101"), Date, Cow, 1, 10, QStringLiteral("1"));
    // The second half of carcass 10 adds a row but no carcass: three cattle bindings on two
    // carcasses give an input count of 2.
    db.addTag(101, QStringLiteral("C0000000102"), Date, Cow, 1, 10, QStringLiteral("2"));
    // Leaves the left half of 11 free for the cattle checks, yet 11 is passed over as the next
    // carcass because one bound half is enough. The tag must also count when asked for the pig
    // day, so a copy read for pigs has to know the tags of the other species on that date.
    db.addTag(101, QStringLiteral("C0000000112"), Date, Cow, 1, 11, QStringLiteral("2"));

    // Group "18" holds the breed names and group "12" the sex names. Code "99" is left out of both
    // on purpose: the names case asks for it and expects empty text.
    db.addCommon(QStringLiteral("18"), QStringLiteral("11"), QStringLiteral("한우"));
    db.addCommon(QStringLiteral("18"), QStringLiteral("12"), QStringLiteral("육우"));
    db.addCommon(QStringLiteral("12"), QStringLiteral("1"), QStringLiteral("암"));
    db.addCommon(QStringLiteral("12"), QStringLiteral("2"), QStringLiteral("수"));
}

// The Text overloads turn each kind of answer into one string, so that all cases share a single
// expected column and a failing row prints both answers readably. An answer that was not found
// becomes "none", and its other fields are not looked at.
QString Text(const registry::Range& r)
{
    return r.found ? QStringLiteral("%1..%2").arg(r.min).arg(r.max) : QStringLiteral("none");
}
QString Text(const registry::MaxBound& m)
{
    return m.found ? QString::number(m.value) : QStringLiteral("none");
}
// One text for both species: cattle show codes and names, as in "2/12 11 2 한우 수", pigs the skin
// type, as in "1/2 탕박".
QString Text(const registry::Carcass& c)
{
    if (!c.found)
        return QStringLiteral("none");
    QString t = QStringLiteral("%1/%2").arg(c.receiveNo).arg(c.carcassNo);
    // The attributes decide the form, not the species. A carcass without them is written with its
    // skin type, and a missing skin type gets a "?" so that it cannot pass for a known one.
    if (c.attributesFound)
        t += QStringLiteral(" %1 %2 %3 %4").arg(c.breedCode, c.sexCode, c.breedName, c.sexName);
    else
        t += QStringLiteral(" ") + registry::SkinTypeText(c.skin) + (c.skin == registry::SkinType::Missing ? "?" : "");
    return t;
}
QString Text(const registry::ExBinding& e)
{
    return e.found ? QStringLiteral("%1/%2").arg(e.receiveNo).arg(e.carcassNo) : QStringLiteral("none");
}
QString Text(registry::TaggedHalves h)
{
    switch (h) {
    case registry::TaggedHalves::LeftOnly:
        return QStringLiteral("left");
    case registry::TaggedHalves::RightOnly:
        return QStringLiteral("right");
    case registry::TaggedHalves::Both:
        return QStringLiteral("both");
    case registry::TaggedHalves::None:
        return QStringLiteral("none");
    }
    // Reached only by a value outside the enumerators. The empty text matches none of the expected
    // answers, so such a row fails. The switch has no default, which lets the compiler warn when
    // an enumerator is added.
    return QString();
}
// Receive number, breed code, sex code: carcass 11 reads "1 12 2".
QString Text(const std::optional<registry::Shipment>& s)
{
    return s ? QStringLiteral("%1 %2 %3").arg(s->receiveNo, s->kindCd, s->sexCd) : QStringLiteral("none");
}
// Date, species code, receive/carcass, half: the tag on the right half of carcass 11 reads
// "2026-03-02 1 1/11 2".
QString Text(const std::optional<registry::TagPlace>& p)
{
    return p ? QStringLiteral("%1 %2 %3/%4 %5").arg(p->ymd, p->animalCd).arg(p->receiveNo).arg(p->carcassNo).arg(p->lrGb)
             : QStringLiteral("none");
}

// Builds the argument for the checks that take a whole Binding. The pig cases leave side and tag
// at their defaults; the cattle cases name the half, because there each half has a binding of its
// own.
Binding At(const Day& day, int receiveNo, int carcassNo, Half side = Half::Left, const QString& tag = QString())
{
    Binding b;
    b.day = day;
    b.receiveNo = receiveNo;
    b.carcassNo = carcassNo;
    b.side = side;
    b.tagNo = tag;
    return b;
}

struct Case {
    const char* name;
    Species species;  // the day the copy is read for
    // Takes the base class, so the very same question runs against the server and against the
    // copy.
    std::function<QString(const DaySource&)> ask;
    QString expected;
};

// The list is built once, on the first call, and never changes. sameAnswers_data can therefore
// hand over an index, and sameAnswers finds the same case under it.
const QList<Case>& Cases()
{
    static const QList<Case> cases = {
        // Counts of distinct carcass numbers: the 8000s and the sent-back carcass are not in
        // the day's set; a binding of the 8000s is not counted; another office's binding is
        // not either (pig: carcass number 1 bound under two receive numbers counts once).
        {"pig counts", Species::Pig,
         [](const DaySource& s) {
             const auto c = s.Counts(PigDay());
             return QStringLiteral("%1/%2").arg(c.total).arg(c.input);
         },
         "3/1"},
        {"cattle counts", Species::Cattle,
         [](const DaySource& s) {
             // Carcasses 10, 11 and 12 make the total of 3, and 10 and 11 are bound. A carcass
             // with only one half tagged already counts as input.
             const auto c = s.Counts(CowDay());
             return QStringLiteral("%1/%2").arg(c.total).arg(c.input);
         },
         "3/2"},
        {"pig receive range", Species::Pig, [](const DaySource& s) { return Text(s.GetMinMaxRvNo(PigDay())); }, "1..3"},
        {"cattle receive range (8002's receive outside)", Species::Cattle,
         [](const DaySource& s) { return Text(s.GetMinMaxRvNo(CowDay())); }, "1..2"},
        {"pig carcass range without 4 and 8001", Species::Pig,
         [](const DaySource& s) { return Text(s.GetMinMaxMtNo(PigDay(), 1)); }, "1..3"},
        {"pig carcass range of another receive number", Species::Pig,
         [](const DaySource& s) { return Text(s.GetMinMaxMtNo(PigDay(), 2)); }, "1..2"},
        {"pig carcass range of a receive number without carcasses", Species::Pig,
         [](const DaySource& s) { return Text(s.GetMinMaxMtNo(PigDay(), 7)); }, "none"},
        {"pig highest bound receive number", Species::Pig, [](const DaySource& s) { return Text(s.GetMaxRvNo(PigDay())); },
         "2"},
        {"cattle highest bound carcass number", Species::Cattle,
         [](const DaySource& s) { return Text(s.GetMaxRvNo(CowDay())); }, "11"},
        // The next untagged carcass: the cleared row frees its carcass; another office's
        // binding does not take one; the search goes on to the next receive number.
        {"pig next from the start", Species::Pig, [](const DaySource& s) { return Text(s.GetRvMtNo(PigDay(), 0)); },
         "1/2 탕박"},
        {"pig next from receive 2", Species::Pig, [](const DaySource& s) { return Text(s.GetRvMtNo(PigDay(), 2)); },
         "2/2 박피"},
        {"pig next past the last", Species::Pig, [](const DaySource& s) { return Text(s.GetRvMtNo(PigDay(), 4)); },
         "none"},
        {"cattle next from the start skips both bound carcasses", Species::Cattle,
         [](const DaySource& s) { return Text(s.GetRvMtNo(CowDay(), 0)); }, "2/12 11 2 한우 수"},
        {"cattle next past the last (8002 not counted)", Species::Cattle,
         [](const DaySource& s) { return Text(s.GetRvMtNo(CowDay(), 13)); }, "none"},
        {"pig lowest untagged of receive 1", Species::Pig, [](const DaySource& s) { return Text(s.GetMtNo(PigDay(), 1)); },
         "1/2 탕박"},
        {"pig lowest untagged of receive 3", Species::Pig, [](const DaySource& s) { return Text(s.GetMtNo(PigDay(), 3)); },
         "3/1 박피"},
        // Cattle lookups.
        {"cattle existing binding", Species::Cattle, [](const DaySource& s) { return Text(s.AucTagGetExMtNo(CowDay(), 11)); },
         "1/11"},
        {"cattle no binding", Species::Cattle, [](const DaySource& s) { return Text(s.AucTagGetExMtNo(CowDay(), 12)); },
         "none"},
        {"cattle both halves", Species::Cattle, [](const DaySource& s) { return Text(s.LeftRightCheck(CowDay(), 10)); },
         "both"},
        {"cattle right half only", Species::Cattle, [](const DaySource& s) { return Text(s.LeftRightCheck(CowDay(), 11)); },
         "right"},
        {"cattle no half", Species::Cattle, [](const DaySource& s) { return Text(s.LeftRightCheck(CowDay(), 12)); },
         "none"},
        {"cattle lookup", Species::Cattle, [](const DaySource& s) { return Text(s.CarcassLookup(CowDay(), 11)); },
         "1 12 2"},
        {"cattle lookup of a carcass sent back", Species::Cattle,
         [](const DaySource& s) { return Text(s.CarcassLookup(CowDay(), 13)); }, "none"},
        {"names", Species::Cattle,
         [](const DaySource& s) {
             // The text ends in a slash because the unknown breed code "99" has to give an empty
             // name, not an error.
             const auto n = s.BreedAndSex(QStringLiteral("12"), QStringLiteral("1"));
             return n.breed + "/" + n.sex + "/" + s.getCommon(registry::CodeGroup::Breed, QStringLiteral("99"));
         },
         "육우/암/"},
        // The register command's checks.
        {"pig carcass bound", Species::Pig, [](const DaySource& s) { return QString::number(s.CarcassBoundCount(PigDay(), 1, 1)); },
         "1"},
        {"pig carcass of another office's binding", Species::Pig,
         [](const DaySource& s) { return QString::number(s.CarcassBoundCount(PigDay(), 1, 3)); }, "0"},
        {"pig carcass of the cleared row", Species::Pig,
         [](const DaySource& s) { return QString::number(s.CarcassBoundCount(PigDay(), 1, 2)); }, "0"},
        {"tag bound on the date", Species::Pig,
         [](const DaySource& s) { return QString::number(s.TagBoundCount(PigDay(), QStringLiteral("P0000000021"))); }, "1"},
        {"tag bound on another date", Species::Pig,
         [](const DaySource& s) { return QString::number(s.TagBoundCount(PigDay(), QStringLiteral("P0000000091"))); }, "0"},
        {"tag of another species counts on the date", Species::Pig,
         [](const DaySource& s) { return QString::number(s.TagBoundCount(PigDay(), QStringLiteral("C0000000112"))); }, "1"},
        {"cleared tag", Species::Pig,
         [](const DaySource& s) { return QString::number(s.TagBoundCount(PigDay(), QStringLiteral("P0000000012"))); }, "0"},
        {"cattle checks: the left half of 11 free, the tag bound", Species::Cattle,
         [](const DaySource& s) {
             // The tag sits on the left half of carcass 10, so it is found once although the
             // binding asked about is on carcass 11. The half itself is free: "1 0".
             const auto c = s.CattleChecks(At(CowDay(), 1, 11, Half::Left, QStringLiteral("C0000000101")));
             return QStringLiteral("%1 %2").arg(c.tagRows).arg(c.halfBound);
         },
         "1 0"},
        {"cattle checks: the right half of 11 bound", Species::Cattle,
         [](const DaySource& s) {
             // The opposite mix: no row has this tag, but the right half of 11 is held by
             // C0000000112, giving "0 1". Together the two cases show that the two checks do not
             // depend on each other.
             const auto c = s.CattleChecks(At(CowDay(), 1, 11, Half::Right, QStringLiteral("C0000000999")));
             return QStringLiteral("%1 %2").arg(c.tagRows).arg(c.halfBound);
         },
         "0 1"},
        {"pig bound and its tag", Species::Pig,
         [](const DaySource& s) {
             const Binding b = At(PigDay(), 2, 1);
             return QStringLiteral("%1 %2").arg(s.IsBound(b)).arg(s.BoundTag(b));
         },
         "1 P0000000021"},
        {"pig free carcass", Species::Pig,
         [](const DaySource& s) {
             // The brackets make an empty tag visible in the result: a free carcass gives "0 []".
             const Binding b = At(PigDay(), 2, 2);
             return QStringLiteral("%1 [%2]").arg(s.IsBound(b)).arg(s.BoundTag(b));
         },
         "0 []"},
        {"cattle half's tag", Species::Cattle,
         [](const DaySource& s) { return s.BoundTag(At(CowDay(), 1, 10, Half::Right)); }, "C0000000102"},
        {"where a tag is bound", Species::Cattle,
         [](const DaySource& s) { return Text(s.FindTagPlace(CowDay(), QStringLiteral("C0000000112"))); },
         "2026-03-02 1 1/11 2"},
        {"where a cleared tag is bound", Species::Pig,
         [](const DaySource& s) { return Text(s.FindTagPlace(PigDay(), QStringLiteral("P0000000012"))); }, "none"},
    };
    return cases;
}

}  // namespace

class TestDaySource : public QObject {
    Q_OBJECT
private slots:
    void sameAnswers_data();
    void sameAnswers();
    void dayWithNothingLeft_data();
    void dayWithNothingLeft();
    void stationDayFallsBackToTheCopy();
};

// Makes two rows of each case, one for each source. The source stands in the row's name, so a
// failure shows at once which side departs from the expected answer.
void TestDaySource::sameAnswers_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("fromCopy");
    for (int i = 0; i < Cases().size(); ++i) {
        QTest::addRow("%s [server]", Cases()[i].name) << i << false;
        QTest::addRow("%s [copy]", Cases()[i].name) << i << true;
    }
}

void TestDaySource::sameAnswers()
{
    QFETCH(int, index);
    QFETCH(bool, fromCopy);
    const Case& c = Cases()[index];
    // Each row gets a database of its own. The rows have to be in place before LoadDayCopy runs,
    // since that is when the copy is taken from them.
    TestDb db;
    Ship(db);
    // The copy is loaded for one species only, so a case's species has to agree with the day its
    // question passes in.
    const Day day = c.species == Species::Pig ? PigDay() : CowDay();
    tagging::DayView view;
    view.Reset(registry::LoadDayCopy(day));
    const tagging::ServerDay server;
    const tagging::CopyDay copy(view);
    // CopyDay and ServerDay are siblings, so the conditional needs one side cast to the base to
    // find a common type. The result is a reference to the chosen object, not a copy of it.
    const DaySource& source = fromCopy ? static_cast<const DaySource&>(copy) : server;
    QCOMPARE(c.ask(source), c.expected);
}

void TestDaySource::dayWithNothingLeft_data()
{
    QTest::addColumn<bool>("fromCopy");
    QTest::newRow("server") << false;
    QTest::newRow("copy") << true;
}

// Every carcass of the day bound: no next carcass, on either source, from any start.
void TestDaySource::dayWithNothingLeft()
{
    QFETCH(bool, fromCopy);
    TestDb db;
    db.addMeat(101, Date, Pig, 5, 1);
    db.addMeat(101, Date, Pig, 5, 2);
    // Left unbound on purpose. If the 8000s were not excluded, this would be the next carcass and
    // the total would exceed the input by one.
    db.addMeat(101, Date, Pig, 5, 8003);
    db.addTag(101, QStringLiteral("P0000000051"), Date, Pig, 5, 1);
    db.addTag(101, QStringLiteral("P0000000052"), Date, Pig, 5, 2);
    tagging::DayView view;
    view.Reset(registry::LoadDayCopy(PigDay()));
    const tagging::ServerDay server;
    const tagging::CopyDay copy(view);
    const DaySource& s = fromCopy ? static_cast<const DaySource&>(copy) : server;
    QCOMPARE(Text(s.GetRvMtNo(PigDay(), 0)), QStringLiteral("none"));
    QCOMPARE(Text(s.GetMtNo(PigDay(), 5)), QStringLiteral("none"));
    const auto counts = s.Counts(PigDay());
    // Two carcasses and two bindings: the number left to tag is zero, in step with the searches
    // that find nothing.
    QCOMPARE(counts.total - counts.input, 0);
}

namespace {

// A server that does not answer (or answers with a plain error), for the chooser.
class FailingServer final : public DaySource {
public:
    // The fault is what the chooser decides by: NoAnswer leads to the copy, Statement goes to the
    // caller.
    explicit FailingServer(DbFault fault) : fault_(fault) {}
    // Because it never returns, the overrides can call it in place of a return value, whatever
    // their type. As every question throws, an answer from a StationDay built on this server can
    // only have come from the copy.
    [[noreturn]] void fail() const { throw DbError(QStringLiteral("no answer"), fault_); }
    tagging::DayCounts Counts(const Day&) const override { fail(); }
    registry::Range GetMinMaxRvNo(const Day&) const override { fail(); }
    registry::Range GetMinMaxMtNo(const Day&, int) const override { fail(); }
    registry::MaxBound GetMaxRvNo(const Day&) const override { fail(); }
    registry::Carcass GetRvMtNo(const Day&, int) const override { fail(); }
    registry::Carcass GetMtNo(const Day&, int) const override { fail(); }
    registry::ExBinding AucTagGetExMtNo(const Day&, int) const override { fail(); }
    registry::TaggedHalves LeftRightCheck(const Day&, int) const override { fail(); }
    QString getCommon(registry::CodeGroup, const QString&) const override { fail(); }
    tagging::Names BreedAndSex(const QString&, const QString&) const override { fail(); }
    int CarcassBoundCount(const Day&, int, int) const override { fail(); }
    int TagBoundCount(const Day&, const QString&) const override { fail(); }
    tagging::HalfChecks CattleChecks(const Binding&) const override { fail(); }
    bool IsBound(const Binding&) const override { fail(); }
    std::optional<registry::Shipment> CarcassLookup(const Day&, int) const override { fail(); }
    QString BoundTag(const Binding&) const override { fail(); }
    std::optional<registry::TagPlace> FindTagPlace(const Day&, const QString&) const override { fail(); }

private:
    DbFault fault_;
};

}  // namespace

// The chooser: a server that stops answering puts the station offline (one state says so) and
// the copy answers; a refused statement is the caller's to show, and does not.
void TestDaySource::stationDayFallsBackToTheCopy()
{
    TestDb db;
    Ship(db);
    // The directory and the state are declared before the Offline object that is given the
    // journal's path and the state's address, so they are destroyed after it and after the
    // StationDay objects that share it.
    QTemporaryDir dir;
    db::ServerState state;
    auto offline = std::make_shared<tagging::Offline>(dir.filePath(QStringLiteral("journal.sqlite")), &state);
    // The view is filled while the database can still be read. The answers expected from the copy
    // below are therefore those of the pig cases: "1/2 탕박" and 3/1.
    offline->ResetView(registry::LoadDayCopy(PigDay()));

    // Both choosers below raise this one counter when they report that the station went offline.
    int told = 0;
    const tagging::StationDay refused(std::make_shared<FailingServer>(DbFault::Statement), offline, [&] { ++told; });
    // The error must come through even though a filled copy is at hand: a refused statement says
    // nothing about whether the server can be reached.
    QVERIFY_THROWS_EXCEPTION(DbError, refused.Counts(PigDay()));
    QCOMPARE(state.State(), db::Server::Answering);

    const tagging::StationDay away(std::make_shared<FailingServer>(DbFault::NoAnswer), offline, [&] { ++told; });
    // The first question meets the silent server and is still answered: the switch to the copy
    // happens within the call, and the caller sees no exception.
    QCOMPARE(Text(away.GetRvMtNo(PigDay(), 0)), QStringLiteral("1/2 탕박"));
    // One report for the one change of state. As the counter is shared, it also shows that the
    // refused statement reported nothing.
    QCOMPARE(told, 1);
    QCOMPARE(state.State(), db::Server::Offline);
    // Offline, the copy answers without asking the server again.
    QCOMPARE(away.Counts(PigDay()), (tagging::DayCounts{3, 1}));
    // A second question while offline must not repeat the report.
    QCOMPARE(told, 1);

    // Without the journal the server's silence is the caller's.
    const tagging::StationDay noJournal(std::make_shared<FailingServer>(DbFault::NoAnswer), nullptr);
    // With no Offline object there is no copy to turn to, so even NoAnswer reaches the caller as a
    // DbError. The report callback is left out here as well.
    QVERIFY_THROWS_EXCEPTION(DbError, noJournal.Counts(PigDay()));
}

// Runs with a QCoreApplication only: nothing here opens a window, so the test needs no display.
QTEST_GUILESS_MAIN(TestDaySource)
#include "tst_day_source.moc"
