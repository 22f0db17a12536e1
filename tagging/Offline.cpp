/*
 * Lets a tagging station go on working while the database server does not answer. A read of the
 * day becomes a DayView in memory and a JSON copy in the journal file, and registrations are laid
 * over the view so that its answers include them. Registrations waiting in the journal are picked
 * by NextToSend and put on the server by SendEntry, which first checks that carcass and tag are
 * still as the entry expects. Order matters: a fresh copy replaces the view first and the waiting
 * entries go on top, and a reload opened by BeginReload ends in FinishReload or AbandonReload.
 */
#include "tagging/Offline.h"

#include "config/Errors.h"
#include "config/Log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

namespace tagging {

using registry::CopiedBinding;
using registry::CopiedCarcass;
using registry::Day;

namespace {

constexpr int NotCounted = 8000;  // carcass numbers from here on take no part in the day's set

// Carcass 7999 takes part and 8000 does not; a row with io_gb 32 stays out whatever its number.
// Bindings carry no io_gb, so GetInputCnt can apply only the number limit.
bool InDaySet(const CopiedCarcass& c)
{
    return c.carcassNo < NotCounted && c.ioGb != u"32";
}

// Receive number in the upper 32 bits, carcass number in the lower: receive 2, carcass 5 gives 2 *
// 4294967296 + 5 = 8589934597. The cast to quint32 keeps a negative carcass number from spreading
// its sign over the receive number.
qint64 CarcassKey(int receiveNo, int carcassNo)
{
    return (qint64(receiveNo) << 32) | quint32(carcassNo);
}

bool IsPig(const Day& day)
{
    return day.species == registry::Species::Pig;
}

// A pig carcass has one binding, written as the left half whatever side the caller set; cattle
// keep their side.
QString HalfOf(const registry::Binding& b)
{
    return IsPig(b.day) ? registry::LrGb(registry::Half::Left) : registry::LrGb(b.side);
}

}  // namespace

// --- The day's view ---------------------------------------------------------------------------

QString DayView::intern(const QString& code)
{
    // Returns the stored text, so that equal codes share one buffer through QString's implicit
    // sharing. Reset does not empty codes_, and the sharing carries over from one copy to the
    // next.
    const auto it = codes_.constFind(code);
    if (it != codes_.constEnd())
        return *it;
    codes_.insert(code);
    return code;
}

// Replaces the whole view. Registrations applied before are gone afterwards, so the caller has to
// apply those that still count again.
void DayView::Reset(const registry::DayCopy& copy)
{
    // The loops below write to copy_, which detaches its lists; the caller's copy keeps its texts
    // as they were read, and install saves that one.
    copy_ = copy;
    // The codes of the rows share one text each: a day's rows hold a few distinct codes, and a
    // text of their own for each would cost more than the rest of the row.
    for (CopiedBinding& b : copy_.bindings) {
        // The lookups compare with a trimmed tag number, so padding left here would keep a tag
        // from being found.
        b.tagNo = b.tagNo.trimmed();
        b.animalCd = intern(b.animalCd);
        b.lrGb = intern(b.lrGb);
    }
    for (CopiedCarcass& c : copy_.carcasses) {
        c.ioGb = intern(c.ioGb);
        c.donpi = intern(c.donpi);
        c.kindCd = intern(c.kindCd);
        c.sexCd = intern(c.sexCd);
    }
    loaded_ = true;
}

// The view holds one office, one date and one species. The day questions pass through this test
// and give an empty answer for any other day, or before the first Reset.
bool DayView::Covers(const Day& day) const
{
    return loaded_ && copy_.day.onlineCode == day.onlineCode && copy_.day.ymd == day.ymd
           && copy_.day.species == day.species;
}

// Lays one registration over the rows. Say tag A is on the left half of cattle carcass 12 and tag
// B on carcass 15: an entry binding B to 12 left removes both rows and adds one, B on 12 left.
// Applying the same entry again leaves the same bindings, so laying it over twice does no harm.
void DayView::Apply(const journal::Entry& e)
{
    // Only the office is tested here. An entry of another date must still get through, because it
    // can take its tag away from a row of this day.
    if (!loaded_ || e.onlineCode != copy_.day.onlineCode)
        return;
    const bool pig = e.animalCd == registry::AnimalCode(registry::Species::Pig);
    auto& bs = copy_.bindings;
    // DataExCheck: the carcass's (pig) or the half's (cattle) binding is cleared; the tag's
    // own row then moves to the carcass.
    bs.erase(std::remove_if(bs.begin(), bs.end(),
                            [&](const CopiedBinding& b) {
                                // Clears the place only for an entry of the copy's own date. For
                                // pigs the half is ignored, as the carcass has a single binding.
                                const bool sameCarcass = e.ymd == copy_.day.ymd && b.animalCd == e.animalCd
                                                         && b.receiveNo == e.receiveNo && b.carcassNo == e.carcassNo
                                                         && (pig || b.lrGb == e.lrGb);
                                // The tag's old row goes whatever its animal or carcass, so a tag
                                // never stands in two rows after this.
                                return sameCarcass || b.tagNo == e.tagNo.trimmed();
                            }),
             bs.end());
    // An entry of another date binds its tag outside this copy: the tag leaves, and no row comes
    // in.
    if (e.ymd == copy_.day.ymd)
        bs.append(CopiedBinding{e.tagNo.trimmed(), intern(e.animalCd), e.receiveNo, e.carcassNo, intern(e.lrGb)});
}

int DayView::GetTotalCnt(const Day& day) const
{
    if (!Covers(day))
        return 0;
    // A set, because rows that share a carcass number count once.
    QSet<int> mts;
    for (const CopiedCarcass& c : copy_.carcasses)
        if (InDaySet(c))
            mts.insert(c.carcassNo);
    return int(mts.size());
}

int DayView::GetInputCnt(const Day& day) const
{
    if (!Covers(day))
        return 0;
    const QString animal = registry::AnimalCode(day.species);
    QSet<int> mts;
    // Cattle carcass 12 with both halves tagged has two rows and adds 1, so the figure compares
    // with the total, which also counts carcass numbers.
    for (const CopiedBinding& b : copy_.bindings)
        if (b.animalCd == animal && b.carcassNo < NotCounted)
            mts.insert(b.carcassNo);
    return int(mts.size());
}

registry::Range DayView::GetMinMaxRvNo(const Day& day) const
{
    registry::Range r;
    r.found = true;  // an aggregate: one row, 0..0 on an empty day
    // Marks the first row, since found is true from the start. Without it the minimum would stick
    // at the initial 0: receives 7, 3, 9 have to give 3..9.
    bool any = false;
    if (Covers(day)) {
        for (const CopiedCarcass& c : copy_.carcasses) {
            if (!InDaySet(c))
                continue;
            r.min = any ? std::min(r.min, c.receiveNo) : c.receiveNo;
            r.max = any ? std::max(r.max, c.receiveNo) : c.receiveNo;
            any = true;
        }
    }
    return r;
}

registry::Range DayView::GetMinMaxMtNo(const Day& day, int receiveNo) const
{
    registry::Range r;
    // Unlike the receive range, this one reports found only when a row matched; a negative receive
    // number matches nothing.
    if (receiveNo < 0 || !Covers(day))
        return r;
    for (const CopiedCarcass& c : copy_.carcasses) {
        if (!InDaySet(c) || c.receiveNo != receiveNo)
            continue;
        // Here found doubles as the first-row mark, so it is set after both bounds.
        r.min = r.found ? std::min(r.min, c.carcassNo) : c.carcassNo;
        r.max = r.found ? std::max(r.max, c.carcassNo) : c.carcassNo;
        r.found = true;
    }
    return r;
}

registry::MaxBound DayView::GetMaxRvNo(const Day& day) const
{
    registry::MaxBound m;
    if (!Covers(day))
        return m;
    const QString animal = registry::AnimalCode(day.species);
    int value = 0;
    // The maximum is a receive number for pigs and a carcass number for cattle. Pig bindings at
    // receives 4 and 6 give 6.
    for (const CopiedBinding& b : copy_.bindings)
        if (b.animalCd == animal)
            value = std::max(value, IsPig(day) ? b.receiveNo : b.carcassNo);
    // Zero means no binding, or none with a positive number; both leave found false.
    if (value >= 1) {
        m.found = true;
        m.value = value;
    }
    return m;
}

bool DayView::HoldsCarcass(const Day& day, int receiveNo, int carcassNo) const
{
    if (!Covers(day))
        return false;
    return std::any_of(copy_.carcasses.cbegin(), copy_.carcasses.cend(), [&](const CopiedCarcass& c) {
        // A row that exists but is outside the day's set counts as not held.
        return InDaySet(c) && c.receiveNo == receiveNo && c.carcassNo == carcassNo;
    });
}

// Collected once per question, so that testing each carcass is a hash lookup and not a scan of all
// bindings. Whoever looks up a key must build it with the same choice of receive number or 0.
QSet<qint64> DayView::taggedCarcasses(const QString& animal, bool byReceive) const
{
    QSet<qint64> keys;
    keys.reserve(copy_.bindings.size());
    for (const CopiedBinding& b : copy_.bindings)
        if (b.animalCd == animal)
            keys.insert(CarcassKey(byReceive ? b.receiveNo : 0, b.carcassNo));
    return keys;
}

// Missing means no usable row, which includes every cattle day; None means the row is there but
// its donpi is neither 1 nor 2. The first matching row decides.
registry::SkinType DayView::skinOf(const Day& day, int receiveNo, int carcassNo) const
{
    for (const CopiedCarcass& c : copy_.carcasses) {
        if (c.carcassNo == carcassNo && c.receiveNo == receiveNo && c.ioGb != u"32" && IsPig(day)) {
            if (c.donpi == u"1")
                return registry::SkinType::Skinned;
            if (c.donpi == u"2")
                return registry::SkinType::Scalded;
            return registry::SkinType::None;
        }
    }
    return registry::SkinType::Missing;
}

// Finds the lowest untagged carcass from start on, where start is a receive number for pigs and a
// carcass number for cattle. For pigs with start 3 and untagged 2/9, 3/4 and 3/2, the answer is
// 3/2.
registry::Carcass DayView::GetRvMtNo(const Day& day, int start) const
{
    registry::Carcass found;
    if (!Covers(day))
        return found;
    const QString animal = registry::AnimalCode(day.species);
    const bool pig = IsPig(day);
    // Cattle carcass numbers are the day's own; a pig carcass is its receive and carcass number.
    const QSet<qint64> bound = taggedCarcasses(animal, pig);
    auto tagged = [&](const CopiedCarcass& c) {
        // Has to form the key as taggedCarcasses did above, with 0 for cattle, or no carcass would
        // be recognised as tagged.
        return bound.contains(CarcassKey(pig ? c.receiveNo : 0, c.carcassNo));
    };
    const CopiedCarcass* best = nullptr;
    for (const CopiedCarcass& c : copy_.carcasses) {
        if (!InDaySet(c) || (pig ? c.receiveNo < start : c.carcassNo < start) || tagged(c))
            continue;
        // Compares the receive number first, for cattle too: carcass 40 of receive 1 comes before
        // carcass 10 of receive 2.
        if (!best || std::pair(c.receiveNo, c.carcassNo) < std::pair(best->receiveNo, best->carcassNo))
            best = &c;
    }
    if (!best)
        return found;
    found.found = true;
    found.receiveNo = best->receiveNo;
    found.carcassNo = best->carcassNo;
    if (pig) {
        found.skin = skinOf(day, found.receiveNo, found.carcassNo);
        return found;
    }
    // Breed and sex: the first row of the carcass number, whatever its io_gb.
    for (const CopiedCarcass& c : copy_.carcasses) {
        if (c.carcassNo != found.carcassNo)
            continue;
        found.attributesFound = true;
        found.breedCode = c.kindCd;
        found.sexCode = c.sexCd;
        // A code without a name in the copy gives an empty name, while the code itself is still
        // returned.
        found.breedName = copy_.breedNames.value(c.kindCd);
        found.sexName = copy_.sexNames.value(c.sexCd);
        break;
    }
    return found;
}

registry::Carcass DayView::GetMtNo(const Day& day, int receiveNo) const
{
    registry::Carcass found;
    if (!Covers(day))
        return found;
    // Keyed by receive number for both species, unlike GetRvMtNo, because the question is about
    // one receive.
    const QSet<qint64> bound = taggedCarcasses(registry::AnimalCode(day.species), true);
    int lowest = 0;
    for (const CopiedCarcass& c : copy_.carcasses) {
        if (!InDaySet(c) || c.receiveNo != receiveNo)
            continue;
        const bool tagged = bound.contains(CarcassKey(c.receiveNo, c.carcassNo));
        // Zero stands for none found yet. With carcasses 3, 1 and 2 in the receive and 1 tagged,
        // lowest goes from 3 to 2.
        if (!tagged && (lowest == 0 || c.carcassNo < lowest))
            lowest = c.carcassNo;
    }
    if (lowest < 1)
        return found;
    found.found = true;
    found.receiveNo = receiveNo;
    found.carcassNo = lowest;
    found.skin = skinOf(day, receiveNo, lowest);
    return found;
}

registry::ExBinding DayView::AucTagGetExMtNo(const Day& day, int carcassNo) const
{
    registry::ExBinding e;
    if (!Covers(day))
        return e;
    const QString animal = registry::AnimalCode(day.species);
    for (const CopiedBinding& b : copy_.bindings) {
        // The first row with the carcass number answers, whatever its receive number or half.
        if (b.animalCd == animal && b.carcassNo == carcassNo) {
            e.found = true;
            e.receiveNo = b.receiveNo;
            e.carcassNo = b.carcassNo;
            break;
        }
    }
    return e;
}

registry::TaggedHalves DayView::LeftRightCheck(const Day& day, int carcassNo) const
{
    bool left = false, right = false;
    if (Covers(day)) {
        const QString animal = registry::AnimalCode(day.species);
        for (const CopiedBinding& b : copy_.bindings) {
            if (b.animalCd != animal || b.carcassNo != carcassNo)
                continue;
            // Each flag stays set once a row has set it, so the order of the rows does not matter.
            // A half code other than 1 or 2 sets neither.
            left = left || b.lrGb == u"1";
            right = right || b.lrGb == u"2";
        }
    }
    if (left && !right)
        return registry::TaggedHalves::LeftOnly;
    if (!left && right)
        return registry::TaggedHalves::RightOnly;
    if (left && right)
        return registry::TaggedHalves::Both;
    return registry::TaggedHalves::None;
}

QString DayView::getCommon(registry::CodeGroup group, const QString& subCd) const
{
    // Does not ask Covers, since the names belong to no day. An unknown code, or a view without a
    // copy, gives an empty text.
    return (group == registry::CodeGroup::Breed ? copy_.breedNames : copy_.sexNames).value(subCd);
}

int DayView::CarcassBoundCount(const Day& day, int receiveNo, int carcassNo) const
{
    if (!Covers(day))
        return 0;
    const QString animal = registry::AnimalCode(day.species);
    return int(std::count_if(copy_.bindings.begin(), copy_.bindings.end(), [&](const CopiedBinding& b) {
        // Counts rows, not carcasses: cattle with both halves tagged give 2.
        return b.animalCd == animal && b.receiveNo == receiveNo && b.carcassNo == carcassNo;
    }));
}

int DayView::TagBoundCount(const Day& day, const QString& tagNo) const
{
    if (!Covers(day))
        return 0;
    // The animal is not compared, so a tag on either species counts.
    return int(std::count_if(copy_.bindings.begin(), copy_.bindings.end(),
                             [&](const CopiedBinding& b) { return b.tagNo == tagNo.trimmed(); }));
}

// Returns the tag on the carcass (pig) or on the half (cattle). An empty text means nothing is
// bound there or the day is not covered.
QString DayView::BoundTag(const registry::Binding& b) const
{
    if (!Covers(b.day))
        return QString();
    const QString animal = registry::AnimalCode(b.day.species);
    const QString half = HalfOf(b);
    for (const CopiedBinding& c : copy_.bindings)
        if (c.animalCd == animal && c.receiveNo == b.receiveNo && c.carcassNo == b.carcassNo
            && (IsPig(b.day) || c.lrGb == half))
            return c.tagNo;
    return QString();
}

bool DayView::IsBound(const registry::Binding& b) const
{
    // A row whose tag number is empty reads as not bound.
    return !BoundTag(b).isEmpty();
}

std::optional<registry::Shipment> DayView::CarcassLookup(const Day& day, int carcassNo) const
{
    if (!Covers(day))
        return std::nullopt;
    for (const CopiedCarcass& c : copy_.carcasses)
        if (c.carcassNo == carcassNo && c.ioGb != u"32")
            return registry::Shipment{QString::number(c.receiveNo), c.kindCd, c.sexCd};
    return std::nullopt;
}

std::optional<registry::TagPlace> DayView::FindTagPlace(const Day& day, const QString& tagNo) const
{
    if (!Covers(day))
        return std::nullopt;
    for (const CopiedBinding& b : copy_.bindings)
        if (b.tagNo == tagNo.trimmed())
            return registry::TagPlace{copy_.day.ymd, b.animalCd, b.receiveNo, b.carcassNo, b.lrGb};
    return std::nullopt;
}

// --- Entries ------------------------------------------------------------------------------------

QString PlaceKey(const registry::TagPlace& p)
{
    // SendEntry compares this text with an entry's tagWas, so a changed format would turn
    // unchanged places into conflicts. Receive 3, carcass 12, left half ends in 3/12/1. Passing
    // two texts to one arg call fills both marks in one pass, and a percent sign in the date
    // cannot be taken for the next mark.
    return QStringLiteral("%1/%2/%3/%4/%5").arg(p.ymd, p.animalCd).arg(p.receiveNo).arg(p.carcassNo).arg(p.lrGb);
}

QString PlaceText(const registry::TagPlace& p)
{
    // For the operator, not for comparing: pigs show no half, and a cattle code other than 2 reads
    // as left.
    const QString half = p.animalCd == registry::AnimalCode(registry::Species::Pig)
                             ? QString()
                             : (p.lrGb == u"2" ? QStringLiteral(" 우") : QStringLiteral(" 좌"));
    return QStringLiteral("%1 접수 %2 지육 %3%4").arg(p.ymd).arg(p.receiveNo).arg(p.carcassNo).arg(half);
}

// Turns a binding into a journal entry stamped with the station's clock. It does not fill id,
// replaces or tagWas.
journal::Entry EntryOf(const registry::Binding& b)
{
    journal::Entry e;
    e.onlineCode = b.day.onlineCode;
    e.ymd = b.day.ymd;
    e.animalCd = registry::AnimalCode(b.day.species);
    e.receiveNo = b.receiveNo;
    e.carcassNo = b.carcassNo;
    // Goes through HalfOf so that a pig entry carries the left code, the same value NextToSend
    // builds its place key from.
    e.lrGb = HalfOf(b);
    e.tagNo = b.tagNo.trimmed();
    e.operId = b.operId;
    e.operName = b.operName;
    e.carcassText = b.carcassText;
    e.stationTime = QDateTime::currentDateTime();
    return e;
}

// The way back from entry to binding. An animal code other than the pig's gives cattle, and a half
// code other than 2 gives the left half.
registry::Binding BindingOf(const journal::Entry& e)
{
    registry::Binding b;
    const bool pig = e.animalCd == registry::AnimalCode(registry::Species::Pig);
    b.day = Day{e.onlineCode, e.ymd, pig ? registry::Species::Pig : registry::Species::Cattle};
    b.receiveNo = e.receiveNo;
    b.carcassNo = e.carcassNo;
    b.tagNo = e.tagNo;
    b.side = e.lrGb == u"2" ? registry::Half::Right : registry::Half::Left;
    b.operId = e.operId;
    b.operName = e.operName;
    b.carcassText = e.carcassText;
    // Taken from the entry, so a registration sent late is not dated by the moment of sending.
    b.registeredAt = e.ServerTime();
    return b;
}

// Sends one waiting entry and reports the result instead of throwing on database and standard
// errors. It reads what the carcass holds, then where the tag is, and registers only if both agree
// with what the entry was made on; a disagreement becomes a Conflict that names the tag held and
// the tag's place.
SendResult SendEntry(const journal::Entry& e)
{
    SendResult r;
    registry::Binding b = BindingOf(e);
    auto conflict = [&](const QString& held, const QString& note) {
        r.outcome = SendResult::Outcome::Conflict;
        r.heldTag = held;
        // This lookup can fail as well. The call sits inside the try block below, so the catch
        // then changes the outcome from Conflict to Failed.
        const std::optional<registry::TagPlace> place = registry::FindTagPlace(b.day, e.tagNo);
        r.tagPlace = place ? PlaceKey(*place) : QString();
        r.note = note;
        return r;
    };
    try {
        const QString held = registry::BoundTag(b);
        // Makes sending repeatable: if an earlier attempt was committed but its answer was lost,
        // the entry is recognised here and not registered twice.
        if (held == e.tagNo.trimmed()) {
            r.outcome = SendResult::Outcome::AlreadyThere;
            r.note = QStringLiteral("already on the server");
            return r;
        }
        // The tag the entry was meant to replace may still be there. With replaces set to A, a
        // held A goes on and a held C is a conflict.
        if (!held.isEmpty() && held != e.replaces)
            return conflict(held, QStringLiteral("지육에 다른 태그 %1 이(가) 등록되어 있습니다").arg(held));
        const std::optional<registry::TagPlace> place = registry::FindTagPlace(b.day, e.tagNo);
        // A tag bound on another date may move. On the entry's own date it may be only where the
        // entry recorded it in tagWas.
        if (place && place->ymd == e.ymd && PlaceKey(*place) != e.tagWas)
            return conflict(held, QStringLiteral("태그가 %1 에 등록되어 있습니다").arg(PlaceText(*place)));
        // States what was read above. A binding made by someone else between that read and the
        // registration comes back as TakenElsewhere.
        b.expectFree = held.isEmpty();
        const registry::RegisterResult result = registry::Register(b);
        switch (result.outcome) {
        case registry::RegisterResult::Outcome::Committed:
            r.outcome = SendResult::Outcome::Sent;
            r.note = result.logText;
            return r;
        case registry::RegisterResult::Outcome::TakenElsewhere: {
            // Read again, because held is from before the other registration and would not name
            // the new tag.
            const QString now = registry::BoundTag(b);
            return conflict(now, QStringLiteral("지육에 다른 태그 %1 이(가) 방금 등록되었습니다").arg(now));
        }
        case registry::RegisterResult::Outcome::DatabaseError:
        case registry::RegisterResult::Outcome::OtherError:
            r.outcome = SendResult::Outcome::Failed;
            r.note = result.error;
            // The fault goes along with the text, so the caller can tell a server that is away
            // from a refused statement.
            r.fault = result.fault;
            return r;
        }
    } catch (const DbError& err) {
        r.outcome = SendResult::Outcome::Failed;
        r.note = err.text();
        r.fault = err.fault();
    } catch (const std::exception& err) {
        // Not a database error, so no fault is set.
        r.outcome = SendResult::Outcome::Failed;
        r.note = QString::fromUtf8(err.what());
    }
    return r;
}

// --- The copy in the journal file ------------------------------------------------------------

namespace {

// CopyFromData accepts only this number. It has to change with the layout of the rows, or an old
// file would be read by the wrong positions.
constexpr int CopyFormat = 1;

// On false the map may already hold some names; CopyFromData then throws the whole copy away.
bool readNames(const QJsonValue& v, QMap<QString, QString>* names)
{
    if (!v.isObject())
        return false;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString())
            return false;
        names->insert(it.key(), it.value().toString());
    }
    return true;
}

// A whole number that fits the columns (receive and carcass numbers).
bool readNumber(const QJsonValue& v, int* out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // 12.0 passes, 12.5 fails because its whole part differs, and 2147483648 is too large for int.
    // The range is tested first, since converting a double outside qint64's range is undefined.
    if (d < 0 || d > 2147483647.0 || d != double(qint64(d)))
        return false;
    *out = int(d);
    return true;
}

bool readTexts(const QJsonArray& a, std::initializer_list<std::pair<int, QString*>> fields)
{
    for (const auto& [index, out] : fields) {
        // An index past the end gives an undefined value, which is not a string, so a short row
        // fails here too.
        if (!a.at(index).isString())
            return false;
        *out = a.at(index).toString();
    }
    return true;
}

}  // namespace

namespace {

// A JSON string, written straight into the text.
void putText(QByteArray& out, const QString& s)
{
    out += '"';
    const QByteArray utf8 = s.toUtf8();
    for (const char c : utf8) {
        // UTF-8 bytes of Korean text are negative where char is signed. Without the cast they
        // would pass for control characters below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            // Control characters get four hex digits: a line feed, 0x0a, has high digit 0 and low
            // digit a, so it is written as u000a after the backslash.
            out += "\\u00";
            out += "0123456789abcdef"[u >> 4];
            out += "0123456789abcdef"[u & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

void putNames(QByteArray& out, const QMap<QString, QString>& names)
{
    out += '{';
    // QMap runs in key order, so equal names give equal bytes, which the hash comparison in
    // install relies on.
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (it != names.begin())
            out += ',';
        putText(out, it.key());
        out += ':';
        putText(out, it.value());
    }
    out += '}';
}

}  // namespace

// Written as text, row by row: a day of ten thousand carcasses is not first built as a tree of
// JSON values (several times the size of the text) every time it is saved.
QByteArray CopyData(const registry::DayCopy& copy)
{
    // The keys go out in a fixed order and nothing variable such as a time is added, so an
    // unchanged day gives the same bytes and the same hash.
    QByteArray out;
    // An estimate that saves regrowing; longer rows still fit, as the array grows by itself.
    out.reserve(64 + copy.carcasses.size() * 32 + copy.bindings.size() * 32);
    out += "{\"animal\":";
    putText(out, registry::AnimalCode(copy.day.species));
    out += ",\"bindings\":[";
    for (qsizetype i = 0; i < copy.bindings.size(); ++i) {
        const CopiedBinding& b = copy.bindings[i];
        out += i ? ",[" : "[";
        // A binding is five values known only by position: tag, animal, receive, carcass, half.
        // CopyFromData reads them by the same indexes.
        putText(out, b.tagNo);
        out += ',';
        putText(out, b.animalCd);
        out += ',' + QByteArray::number(b.receiveNo) + ',' + QByteArray::number(b.carcassNo) + ',';
        putText(out, b.lrGb);
        out += ']';
    }
    out += "],\"breeds\":";
    putNames(out, copy.breedNames);
    out += ",\"carcasses\":[";
    for (qsizetype i = 0; i < copy.carcasses.size(); ++i) {
        const CopiedCarcass& c = copy.carcasses[i];
        out += i ? ",[" : "[";
        out += QByteArray::number(c.receiveNo) + ',' + QByteArray::number(c.carcassNo);
        // These four take positions 2 to 5 of a carcass row, after the two numbers.
        for (const QString* t : {&c.ioGb, &c.donpi, &c.kindCd, &c.sexCd}) {
            out += ',';
            putText(out, *t);
        }
        out += ']';
    }
    out += "],\"format\":" + QByteArray::number(CopyFormat) + ",\"office\":";
    putText(out, copy.day.onlineCode);
    out += ",\"sexes\":";
    putNames(out, copy.sexNames);
    out += ",\"ymd\":";
    putText(out, copy.day.ymd);
    out += '}';
    return out;
}

// All or nothing: the first value that does not fit gives nullopt, so a damaged file cannot yield
// a day with rows left out.
std::optional<registry::DayCopy> CopyFromData(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // A missing format reads as 0 and is refused like a wrong one.
    if (o.value(QStringLiteral("format")).toInt() != CopyFormat || !o.value(QStringLiteral("office")).isString()
        || !o.value(QStringLiteral("ymd")).isString() || !o.value(QStringLiteral("carcasses")).isArray()
        || !o.value(QStringLiteral("bindings")).isArray())
        return std::nullopt;
    registry::DayCopy copy;
    const QString animal = o.value(QStringLiteral("animal")).toString();
    if (animal == registry::AnimalCode(registry::Species::Pig))
        copy.day.species = registry::Species::Pig;
    else if (animal == registry::AnimalCode(registry::Species::Cattle))
        copy.day.species = registry::Species::Cattle;
    else
        return std::nullopt;
    copy.day.onlineCode = o.value(QStringLiteral("office")).toString();
    copy.day.ymd = o.value(QStringLiteral("ymd")).toString();
    for (const QJsonValue& v : o.value(QStringLiteral("carcasses")).toArray()) {
        const QJsonArray a = v.toArray();
        CopiedCarcass c;
        // A value that is not an array turns into an empty one and fails on its size.
        if (a.size() != 6 || !readNumber(a.at(0), &c.receiveNo) || !readNumber(a.at(1), &c.carcassNo)
            || !readTexts(a, {{2, &c.ioGb}, {3, &c.donpi}, {4, &c.kindCd}, {5, &c.sexCd}}))
            return std::nullopt;
        copy.carcasses.append(c);
    }
    for (const QJsonValue& v : o.value(QStringLiteral("bindings")).toArray()) {
        const QJsonArray a = v.toArray();
        CopiedBinding b;
        if (a.size() != 5 || !readNumber(a.at(2), &b.receiveNo) || !readNumber(a.at(3), &b.carcassNo)
            || !readTexts(a, {{0, &b.tagNo}, {1, &b.animalCd}, {4, &b.lrGb}}))
            return std::nullopt;
        copy.bindings.append(b);
    }
    if (!readNames(o.value(QStringLiteral("breeds")), &copy.breedNames)
        || !readNames(o.value(QStringLiteral("sexes")), &copy.sexNames))
        return std::nullopt;
    return copy;
}

// --- The offline state --------------------------------------------------------------------------

Offline::Offline(const QString& journalPath, db::ServerState* state) : journal_(journalPath)
{
    if (state)
        state_ = state;
    // Entries left from an earlier run are not on the server yet. Starting offline lets the view,
    // which has them laid over, answer instead of a server that would call their carcasses
    // untagged.
    if (journal_.Count(journal::State::Waiting) > 0)
        SetOffline(true);
    // The day as the station last knew it: a station started while the server is away works
    // on from it. A copy that cannot be read is left alone (the next read from the server
    // replaces it).
    const std::optional<journal::Journal::SavedCopy> saved = journal_.LoadCopy();
    if (!saved)
        return;
    const std::optional<registry::DayCopy> copy = CopyFromData(saved->data);
    if (!copy) {
        qCWarning(stationlog::lcRegister).noquote()
            << "the day's copy in" << journal_.path() << "cannot be read; it waits for the server";
        return;
    }
    view_.Reset(*copy);
    // Remembered so that a first server read with the same content does not rewrite the file.
    saved_ = QCryptographicHash::hash(saved->data, QCryptographicHash::Sha1);
    // First what was registered after the copy was saved, then what still waits to be sent; on the
    // same carcass or tag the later one wins.
    for (const journal::Entry& e : saved->since)
        view_.Apply(e);
    for (const journal::Entry& e : journal_.Entries(journal::State::Waiting))
        view_.Apply(e);
}

void Offline::ResetView(const registry::DayCopy& copy)
{
    // Makes the ticket of a reload under way stale, so its older rows cannot replace this copy.
    ++generation_;
    install(copy);
}

void Offline::install(const registry::DayCopy& copy)
{
    // The view comes before the file work, so a failed save still leaves the new day in use.
    view_.Reset(copy);
    readAt_.start();
    try {
        // A day nobody changed since the last read stays as the file has it (with the
        // registrations laid over it there).
        const QByteArray data = CopyData(copy);
        const QByteArray hash = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
        if (hash != saved_) {
            journal_.SaveCopy(data);
            // Set only after the save succeeded; after a failure the next read tries again even if
            // the day did not change.
            saved_ = hash;
        }
    } catch (const DbError& e) {
        // The copy in memory serves; only a restart while the server is away misses it.
        qCWarning(stationlog::lcRegister).noquote() << "the day's copy is not saved:" << e.text();
    }
    try {
        // The server's rows do not contain these registrations. Without them the view would offer
        // their carcasses again as untagged.
        for (const journal::Entry& e : journal_.Entries(journal::State::Waiting))
            view_.Apply(e);
    } catch (const DbError& e) {
        qCWarning(stationlog::lcRegister).noquote() << "the journal's waiting entries are not read:" << e.text();
    }
}

void Offline::ApplyOnline(const journal::Entry& e)
{
    // The reload may have read its rows before this registration was made, so it is kept to be
    // laid over the result.
    if (reloading_)
        takenDuringReload_.append(e);
    view_.Apply(e);
    try {
        journal_.AddToCopy(e);
    } catch (const DbError& err) {
        qCWarning(stationlog::lcRegister).noquote() << "the day's copy is not saved:" << err.text();
    }
}

// Starts a reload and returns its ticket. If the generation was 4 the ticket is 5; a ResetView in
// the meantime makes it 6, and FinishReload(5) then refuses its rows.
int Offline::BeginReload()
{
    reloading_ = true;
    takenDuringReload_.clear();
    return ++generation_;
}

bool Offline::FinishReload(int ticket, const registry::DayCopy& copy)
{
    // Emptied and closed before anything is applied, because ApplyOnline would otherwise add the
    // entries to the list again.
    const QList<journal::Entry> taken = std::exchange(takenDuringReload_, {});
    reloading_ = false;
    if (ticket != generation_)
        return false;
    install(copy);
    // Install has just reset the view to rows that may lack these registrations, so each is
    // applied to the view and added to the saved copy once more.
    for (const journal::Entry& e : taken)
        ApplyOnline(e);
    return true;
}

void Offline::AbandonReload()
{
    // For a reload that brought no rows: the view stays as it is, with the registrations made
    // meanwhile already in it.
    reloading_ = false;
    takenDuringReload_.clear();
}

bool Offline::CopyDue() const
{
    // The timer starts only in install, so a copy loaded from the file at startup is due at once.
    return !readAt_.isValid() || readAt_.elapsed() >= copyMaxAgeMs_;
}

bool Offline::GoOffline(DbFault fault, const QString& error)
{
    // With other faults the server did respond, so the caller keeps the error and the state does
    // not change.
    if (fault != DbFault::NoAnswer && fault != DbFault::ConnectionLost)
        return false;
    // Logs only the change; further failures while already offline with the server away add no
    // line.
    if (!IsOffline() || !ServerAway())
        qCWarning(stationlog::lcRegister).noquote()
            << "offline: the server does not answer (" + error + "); registrations go to the journal"
            << journal_.path();
    SetServerAway(true);
    SetOffline(true);
    return true;
}

// Returns the first waiting entry that is not paused and not behind a paused one. If entry 1
// (carcass 10, tag X) is paused, entry 2 (carcass 11, tag X) waits for the tag and entry 3
// (carcass 12, tag Y) is returned.
std::optional<journal::Entry> Offline::NextToSend() const
{
    QList<journal::Entry> waiting;
    try {
        waiting = journal_.Entries(journal::State::Waiting);
    } catch (const DbError& e) {
        // The journal cannot be read now: nothing is sent this time; the line says why.
        qCWarning(stationlog::lcRegister).noquote() << "the journal cannot be read:" << e.text();
        return std::nullopt;
    }
    QSet<QString> heldPlaces;
    QSet<QString> heldTags;
    for (const journal::Entry& e : waiting) {
        const QString place = e.onlineCode + u'/' + e.ymd + u'/' + e.animalCd + u'/' + QString::number(e.receiveNo)
                              + u'/' + QString::number(e.carcassNo) + u'/' + e.lrGb;
        // Has no date, unlike the place: one tag used on two days is still sent in order.
        const QString tag = e.onlineCode + u'/' + e.tagNo.trimmed();
        const auto p = postponed_.constFind(e.id);
        const bool paused = p != postponed_.cend() && !p->until.hasExpired();
        if (!paused && !heldPlaces.contains(place) && !heldTags.contains(tag))
            return e;
        // What this entry binds waits with it: a later entry of the same half or tag must not
        // overtake it.
        heldPlaces.insert(place);
        heldTags.insert(tag);
    }
    return std::nullopt;
}

void Offline::Postpone(qint64 id, const QString& why)
{
    Pause& p = postponed_[id];
    p.tries = std::min(p.tries + 1, 5);
    // Each failure doubles the pause up to the fifth. With a base of 1000 ms the pauses are 1000,
    // 2000, 4000, 8000 and 16000, and then stay at 16000. The base is widened before the shift so
    // that it cannot overflow int.
    p.until = QDeadlineTimer(qint64(retryPauseMs_) << (p.tries - 1));
    p.why = why;
}

// Joins the parts that apply, with a separator only where text stands before. The result is empty
// when the station is online and has neither conflicts nor a write problem.
QString Offline::StatusText() const
{
    const int waiting = journal_.Count(journal::State::Waiting);
    const int conflicts = journal_.Count(journal::State::Conflict);
    QString text;
    if (IsOffline()) {
        text = db::ServerState::Text(state_->State());
        text += QStringLiteral(" · 전송 대기 %1건").arg(waiting);
    }
    if (IsOffline() && !postponed_.isEmpty() && !ServerAway()) {
        // The server answers, but holds these back (a lock, an error): said as it is.
        text += QStringLiteral(" · 재시도 대기 %1건 (%2)").arg(postponed_.size()).arg(postponed_.cbegin()->why.section(u'\n', 0, 0));
    }
    if (conflicts > 0) {
        if (!text.isEmpty())
            text += QStringLiteral(" · ");
        text += QStringLiteral("충돌 %1건 — 눌러서 확인하십시오").arg(conflicts);
    }
    if (!journal_.WriteProblem().isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral(" · ");
        text += QStringLiteral("작업 기록 파일에 쓸 수 없습니다 (%1)").arg(journal_.WriteProblem());
    }
    return text;
}

QString Offline::JournalNotice() const
{
    const QString notice = journal_.Notice();
    // Compares texts, so a notice comes back until it is marked as shown, and a different one
    // appears even after that.
    return notice == noticeShown_ ? QString() : notice;
}

void Offline::JournalNoticeShown()
{
    // To be called after the notice was displayed; called earlier, it would suppress the text the
    // operator has not seen.
    noticeShown_ = journal_.Notice();
}

}  // namespace tagging
