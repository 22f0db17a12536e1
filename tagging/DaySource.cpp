/*
 * Answers questions about a day's carcasses and tags from the registry, from the copy held in
 * memory, or from whichever of the two is in charge at that moment. A call enters StationDay,
 * which wraps the question in a lambda and passes it to Ask. Ask runs the lambda on a copy source
 * while the shared offline state says so, otherwise on the server source. When a server failure
 * switches that state, the same lambda runs a second time on the copy, so a question must only
 * read.
 */
#include "tagging/DaySource.h"

#include "tagging/Offline.h"

namespace tagging {

using registry::Binding;
using registry::Carcass;
using registry::CodeGroup;
using registry::Day;
using registry::ExBinding;
using registry::MaxBound;
using registry::Range;
using registry::Shipment;
using registry::TaggedHalves;
using registry::TagPlace;

// --- The server --------------------------------------------------------------------------------

DayCounts ServerDay::Counts(const Day& day) const
{
    // Both counts share one trip, so the caller waits on the road once. The braces fill DayCounts
    // by position, total first.
    return OnRoad(road_, [&] { return DayCounts{registry::GetTotalCnt(day), registry::GetInputCnt(day)}; });
}
Range ServerDay::GetMinMaxRvNo(const Day& day) const
{
    return OnRoad(road_, [&] { return registry::GetMinMaxRvNo(day); });
}
Range ServerDay::GetMinMaxMtNo(const Day& day, int receiveNo) const
{
    return OnRoad(road_, [&] { return registry::GetMinMaxMtNo(day, receiveNo); });
}
MaxBound ServerDay::GetMaxRvNo(const Day& day) const
{
    return OnRoad(road_, [&] { return registry::GetMaxRvNo(day); });
}
Carcass ServerDay::GetRvMtNo(const Day& day, int start) const
{
    // The registry's counterpart of DayView::GetRvMtNo has a name of its own; the two must keep
    // the same rule for choosing the carcass.
    return OnRoad(road_, [&] { return registry::NextUntaggedCarcass(day, start); });
}
Carcass ServerDay::GetMtNo(const Day& day, int receiveNo) const
{
    return OnRoad(road_, [&] { return registry::GetMtNo(day, receiveNo); });
}
ExBinding ServerDay::AucTagGetExMtNo(const Day& day, int carcassNo) const
{
    return OnRoad(road_, [&] { return registry::AucTagGetExMtNo(day, carcassNo); });
}
TaggedHalves ServerDay::LeftRightCheck(const Day& day, int carcassNo) const
{
    return OnRoad(road_, [&] { return registry::LeftRightCheck(day, carcassNo); });
}
QString ServerDay::getCommon(CodeGroup group, const QString& subCd) const
{
    return OnRoad(road_, [&] { return registry::getCommon(group, subCd); });
}
Names ServerDay::BreedAndSex(const QString& breedCd, const QString& sexCd) const
{
    return OnRoad(road_, [&] {
        // Two code lookups in one trip. Names is filled by position and both members are QString,
        // so swapped arguments would still compile.
        return Names{registry::getCommon(CodeGroup::Breed, breedCd), registry::getCommon(CodeGroup::Sex, sexCd)};
    });
}
int ServerDay::CarcassBoundCount(const Day& day, int receiveNo, int carcassNo) const
{
    return OnRoad(road_, [&] { return registry::CarcassBoundCount(day, receiveNo, carcassNo); });
}
int ServerDay::TagBoundCount(const Day& day, const QString& tagNo) const
{
    return OnRoad(road_, [&] { return registry::TagBoundCount(day, tagNo); });
}
HalfChecks ServerDay::CattleChecks(const Binding& b) const
{
    // The first check looks for the tag anywhere in the day, the second for any tag on this half;
    // neither implies the other.
    return OnRoad(road_, [&] { return HalfChecks{registry::TagBoundCount(b.day, b.tagNo), registry::IsBound(b)}; });
}
bool ServerDay::IsBound(const Binding& b) const
{
    return OnRoad(road_, [&] { return registry::IsBound(b); });
}
std::optional<Shipment> ServerDay::CarcassLookup(const Day& day, int carcassNo) const
{
    return OnRoad(road_, [&] { return registry::CarcassLookup(day, carcassNo); });
}
QString ServerDay::BoundTag(const Binding& b) const
{
    return OnRoad(road_, [&] { return registry::BoundTag(b); });
}
std::optional<TagPlace> ServerDay::FindTagPlace(const Day& day, const QString& tagNo) const
{
    return OnRoad(road_, [&] { return registry::FindTagPlace(day, tagNo); });
}

// --- The station's copy ------------------------------------------------------------------------

DayCounts CopyDay::Counts(const Day& day) const
{
    // The copy needs no road: the view is in memory and is read on the calling thread. A day the
    // view does not cover gives 0 and 0, not an error.
    return DayCounts{v_.GetTotalCnt(day), v_.GetInputCnt(day)};
}
Range CopyDay::GetMinMaxRvNo(const Day& day) const
{
    return v_.GetMinMaxRvNo(day);
}
Range CopyDay::GetMinMaxMtNo(const Day& day, int receiveNo) const
{
    return v_.GetMinMaxMtNo(day, receiveNo);
}
MaxBound CopyDay::GetMaxRvNo(const Day& day) const
{
    return v_.GetMaxRvNo(day);
}
Carcass CopyDay::GetRvMtNo(const Day& day, int start) const
{
    return v_.GetRvMtNo(day, start);
}
Carcass CopyDay::GetMtNo(const Day& day, int receiveNo) const
{
    return v_.GetMtNo(day, receiveNo);
}
ExBinding CopyDay::AucTagGetExMtNo(const Day& day, int carcassNo) const
{
    return v_.AucTagGetExMtNo(day, carcassNo);
}
TaggedHalves CopyDay::LeftRightCheck(const Day& day, int carcassNo) const
{
    return v_.LeftRightCheck(day, carcassNo);
}
QString CopyDay::getCommon(CodeGroup group, const QString& subCd) const
{
    return v_.getCommon(group, subCd);
}
Names CopyDay::BreedAndSex(const QString& breedCd, const QString& sexCd) const
{
    return Names{v_.getCommon(CodeGroup::Breed, breedCd), v_.getCommon(CodeGroup::Sex, sexCd)};
}
int CopyDay::CarcassBoundCount(const Day& day, int receiveNo, int carcassNo) const
{
    return v_.CarcassBoundCount(day, receiveNo, carcassNo);
}
int CopyDay::TagBoundCount(const Day& day, const QString& tagNo) const
{
    return v_.TagBoundCount(day, tagNo);
}
HalfChecks CopyDay::CattleChecks(const Binding& b) const
{
    // Keeps the field order of ServerDay::CattleChecks, since HalfChecks is filled by position.
    return HalfChecks{v_.TagBoundCount(b.day, b.tagNo), v_.IsBound(b)};
}
bool CopyDay::IsBound(const Binding& b) const
{
    return v_.IsBound(b);
}
std::optional<Shipment> CopyDay::CarcassLookup(const Day& day, int carcassNo) const
{
    return v_.CarcassLookup(day, carcassNo);
}
QString CopyDay::BoundTag(const Binding& b) const
{
    return v_.BoundTag(b);
}
std::optional<TagPlace> CopyDay::FindTagPlace(const Day& day, const QString& tagNo) const
{
    return v_.FindTagPlace(day, tagNo);
}

// --- Who answers -------------------------------------------------------------------------------

StationDay::StationDay(std::shared_ptr<const DaySource> server, std::shared_ptr<Offline> offline,
                       std::function<void()> goneOffline)
    : server_(std::move(server)), offline_(std::move(offline)), goneOffline_(std::move(goneOffline))
{
}

// Runs one question on the source in charge. The return type is taken from the lambda, so one body
// serves every StationDay method. For example, if Counts fails with DbFault::NoAnswer, GoOffline
// returns true, goneOffline_ is called and the caller receives the copy's counts instead of an
// exception.
template <typename Q>
auto StationDay::Ask(Q&& q) const -> decltype(q(std::declval<const DaySource&>()))
{
    // Tested anew for each question. While it holds, the server is not tried from here, so the
    // operator does not wait for a failure every time.
    if (offline_ && offline_->IsOffline())
        return q(CopyDay(offline_->View()));
    try {
        // Only a DbError can lead to the copy; other exceptions pass through to the caller.
        return q(*server_);
    } catch (const DbError& e) {
        // GoOffline both decides and switches. It refuses faults other than NoAnswer and
        // ConnectionLost, so an error from a server that did answer is rethrown unchanged and the
        // station stays online.
        if (!offline_ || !offline_->GoOffline(e.fault(), e.text()))
            throw;
        // Calling an empty std::function would throw, and the constructor allows an empty one. By
        // now the state is already offline, so the listener sees the new state.
        if (goneOffline_)
            goneOffline_();
        // CopyDay is a temporary that refers to the view. The lambda therefore has to return a
        // value, not a reference into its source.
        return q(CopyDay(offline_->View()));
    }
}

DayCounts StationDay::Counts(const Day& day) const
{
    // Asked as one question so that both counts come from the same source. With two questions the
    // station could go offline in between and pair the server's total with the copy's input.
    return Ask([&](const DaySource& s) { return s.Counts(day); });
}
Range StationDay::GetMinMaxRvNo(const Day& day) const
{
    return Ask([&](const DaySource& s) { return s.GetMinMaxRvNo(day); });
}
Range StationDay::GetMinMaxMtNo(const Day& day, int receiveNo) const
{
    return Ask([&](const DaySource& s) { return s.GetMinMaxMtNo(day, receiveNo); });
}
MaxBound StationDay::GetMaxRvNo(const Day& day) const
{
    return Ask([&](const DaySource& s) { return s.GetMaxRvNo(day); });
}
Carcass StationDay::GetRvMtNo(const Day& day, int start) const
{
    return Ask([&](const DaySource& s) { return s.GetRvMtNo(day, start); });
}
Carcass StationDay::GetMtNo(const Day& day, int receiveNo) const
{
    return Ask([&](const DaySource& s) { return s.GetMtNo(day, receiveNo); });
}
ExBinding StationDay::AucTagGetExMtNo(const Day& day, int carcassNo) const
{
    return Ask([&](const DaySource& s) { return s.AucTagGetExMtNo(day, carcassNo); });
}
TaggedHalves StationDay::LeftRightCheck(const Day& day, int carcassNo) const
{
    return Ask([&](const DaySource& s) { return s.LeftRightCheck(day, carcassNo); });
}
QString StationDay::getCommon(CodeGroup group, const QString& subCd) const
{
    return Ask([&](const DaySource& s) { return s.getCommon(group, subCd); });
}
Names StationDay::BreedAndSex(const QString& breedCd, const QString& sexCd) const
{
    // One question for both names, so a failure on the second lookup repeats both on the copy.
    return Ask([&](const DaySource& s) { return s.BreedAndSex(breedCd, sexCd); });
}
int StationDay::CarcassBoundCount(const Day& day, int receiveNo, int carcassNo) const
{
    return Ask([&](const DaySource& s) { return s.CarcassBoundCount(day, receiveNo, carcassNo); });
}
int StationDay::TagBoundCount(const Day& day, const QString& tagNo) const
{
    return Ask([&](const DaySource& s) { return s.TagBoundCount(day, tagNo); });
}
HalfChecks StationDay::CattleChecks(const Binding& b) const
{
    // Both checks have to describe the same rows. If the server fails after the first one, its
    // result is dropped and the copy answers both.
    return Ask([&](const DaySource& s) { return s.CattleChecks(b); });
}
bool StationDay::IsBound(const Binding& b) const
{
    return Ask([&](const DaySource& s) { return s.IsBound(b); });
}
std::optional<Shipment> StationDay::CarcassLookup(const Day& day, int carcassNo) const
{
    return Ask([&](const DaySource& s) { return s.CarcassLookup(day, carcassNo); });
}
QString StationDay::BoundTag(const Binding& b) const
{
    return Ask([&](const DaySource& s) { return s.BoundTag(b); });
}
std::optional<TagPlace> StationDay::FindTagPlace(const Day& day, const QString& tagNo) const
{
    return Ask([&](const DaySource& s) { return s.FindTagPlace(day, tagNo); });
}

}  // namespace tagging
