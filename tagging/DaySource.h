#pragma once
// The questions the workflow asks about the day, in one interface: bound or not, the next
// untagged carcass, the counts and ranges, the cattle lookups, the code names. Two sources
// answer them: the registry's statements on the server (ServerDay, through the database road
// that does not freeze the screen) and the station's copy of the day with its journal laid over
// it (CopyDay). StationDay decides which one answers, in one place: the copy while the station
// works offline, otherwise the server, and the copy again when the server stops answering and
// the market chose [database] offline=journal. The two sources give the same answers on the
// same rows (the day source tests hold them to one table of cases).
#include "config/Errors.h"
#include "registry/Registry.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tagging {

class DayView;
class Offline;

struct DayCounts {
    int total = 0;  // GetTotalCnt
    int input = 0;  // GetInputCnt
    bool operator==(const DayCounts&) const = default;
};

// The cattle register command's two checks, asked together.
struct HalfChecks {
    int tagRows = 0;         // TagBoundCount
    bool halfBound = false;  // IsBound
    bool operator==(const HalfChecks&) const = default;
};

struct Names {
    QString breed, sex;
    bool operator==(const Names&) const = default;
};

class DaySource {
public:
    virtual ~DaySource() = default;

    virtual DayCounts Counts(const registry::Day& day) const = 0;
    virtual registry::Range GetMinMaxRvNo(const registry::Day& day) const = 0;
    virtual registry::Range GetMinMaxMtNo(const registry::Day& day, int receiveNo) const = 0;
    virtual registry::MaxBound GetMaxRvNo(const registry::Day& day) const = 0;
    // The next untagged carcass from `start` on.
    virtual registry::Carcass GetRvMtNo(const registry::Day& day, int start) const = 0;
    virtual registry::Carcass GetMtNo(const registry::Day& day, int receiveNo) const = 0;
    virtual registry::ExBinding AucTagGetExMtNo(const registry::Day& day, int carcassNo) const = 0;
    virtual registry::TaggedHalves LeftRightCheck(const registry::Day& day, int carcassNo) const = 0;
    virtual QString getCommon(registry::CodeGroup group, const QString& subCd) const = 0;
    virtual Names BreedAndSex(const QString& breedCd, const QString& sexCd) const = 0;
    virtual int CarcassBoundCount(const registry::Day& day, int receiveNo, int carcassNo) const = 0;
    virtual int TagBoundCount(const registry::Day& day, const QString& tagNo) const = 0;
    virtual HalfChecks CattleChecks(const registry::Binding& b) const = 0;
    virtual bool IsBound(const registry::Binding& b) const = 0;
    virtual std::optional<registry::Shipment> CarcassLookup(const registry::Day& day, int carcassNo) const = 0;
    virtual QString BoundTag(const registry::Binding& b) const = 0;
    virtual std::optional<registry::TagPlace> FindTagPlace(const registry::Day& day, const QString& tagNo) const = 0;
};

// How database work reaches the connection: the screen's wait on the database thread, or
// unset (the work runs at once).
using DatabaseRoad = std::function<void(const std::function<void()>&)>;

// Runs `f` on the road and gives back what it returned; rethrows what it threw.
template <typename F>
auto OnRoad(const DatabaseRoad& road, F&& f) -> decltype(f())
{
    using R = decltype(f());
    if (!road)
        return f();
    if constexpr (std::is_void_v<R>) {
        road([&] { f(); });
    } else {
        std::optional<R> r;
        road([&] { r.emplace(f()); });
        return std::move(*r);
    }
}

// The registry's statements on the server, each question one trip on the road.
class ServerDay final : public DaySource {
public:
    explicit ServerDay(DatabaseRoad road = {}) : road_(std::move(road)) {}

    DayCounts Counts(const registry::Day& day) const override;
    registry::Range GetMinMaxRvNo(const registry::Day& day) const override;
    registry::Range GetMinMaxMtNo(const registry::Day& day, int receiveNo) const override;
    registry::MaxBound GetMaxRvNo(const registry::Day& day) const override;
    registry::Carcass GetRvMtNo(const registry::Day& day, int start) const override;
    registry::Carcass GetMtNo(const registry::Day& day, int receiveNo) const override;
    registry::ExBinding AucTagGetExMtNo(const registry::Day& day, int carcassNo) const override;
    registry::TaggedHalves LeftRightCheck(const registry::Day& day, int carcassNo) const override;
    QString getCommon(registry::CodeGroup group, const QString& subCd) const override;
    Names BreedAndSex(const QString& breedCd, const QString& sexCd) const override;
    int CarcassBoundCount(const registry::Day& day, int receiveNo, int carcassNo) const override;
    int TagBoundCount(const registry::Day& day, const QString& tagNo) const override;
    HalfChecks CattleChecks(const registry::Binding& b) const override;
    bool IsBound(const registry::Binding& b) const override;
    std::optional<registry::Shipment> CarcassLookup(const registry::Day& day, int carcassNo) const override;
    QString BoundTag(const registry::Binding& b) const override;
    std::optional<registry::TagPlace> FindTagPlace(const registry::Day& day, const QString& tagNo) const override;

private:
    DatabaseRoad road_;
};

// The station's copy of the day with its own registrations laid over it.
class CopyDay final : public DaySource {
public:
    explicit CopyDay(const DayView& view) : v_(view) {}

    DayCounts Counts(const registry::Day& day) const override;
    registry::Range GetMinMaxRvNo(const registry::Day& day) const override;
    registry::Range GetMinMaxMtNo(const registry::Day& day, int receiveNo) const override;
    registry::MaxBound GetMaxRvNo(const registry::Day& day) const override;
    registry::Carcass GetRvMtNo(const registry::Day& day, int start) const override;
    registry::Carcass GetMtNo(const registry::Day& day, int receiveNo) const override;
    registry::ExBinding AucTagGetExMtNo(const registry::Day& day, int carcassNo) const override;
    registry::TaggedHalves LeftRightCheck(const registry::Day& day, int carcassNo) const override;
    QString getCommon(registry::CodeGroup group, const QString& subCd) const override;
    Names BreedAndSex(const QString& breedCd, const QString& sexCd) const override;
    int CarcassBoundCount(const registry::Day& day, int receiveNo, int carcassNo) const override;
    int TagBoundCount(const registry::Day& day, const QString& tagNo) const override;
    HalfChecks CattleChecks(const registry::Binding& b) const override;
    bool IsBound(const registry::Binding& b) const override;
    std::optional<registry::Shipment> CarcassLookup(const registry::Day& day, int carcassNo) const override;
    QString BoundTag(const registry::Binding& b) const override;
    std::optional<registry::TagPlace> FindTagPlace(const registry::Day& day, const QString& tagNo) const override;

private:
    const DayView& v_;
};

// The one place that decides who answers. `offline` is null when the market did not choose
// the journal: the server then answers everything, and its failures reach the caller.
// `goneOffline` hears of a question the server did not answer that put the station offline.
class StationDay final : public DaySource {
public:
    StationDay(std::shared_ptr<const DaySource> server, std::shared_ptr<Offline> offline,
               std::function<void()> goneOffline = {});

    DayCounts Counts(const registry::Day& day) const override;
    registry::Range GetMinMaxRvNo(const registry::Day& day) const override;
    registry::Range GetMinMaxMtNo(const registry::Day& day, int receiveNo) const override;
    registry::MaxBound GetMaxRvNo(const registry::Day& day) const override;
    registry::Carcass GetRvMtNo(const registry::Day& day, int start) const override;
    registry::Carcass GetMtNo(const registry::Day& day, int receiveNo) const override;
    registry::ExBinding AucTagGetExMtNo(const registry::Day& day, int carcassNo) const override;
    registry::TaggedHalves LeftRightCheck(const registry::Day& day, int carcassNo) const override;
    QString getCommon(registry::CodeGroup group, const QString& subCd) const override;
    Names BreedAndSex(const QString& breedCd, const QString& sexCd) const override;
    int CarcassBoundCount(const registry::Day& day, int receiveNo, int carcassNo) const override;
    int TagBoundCount(const registry::Day& day, const QString& tagNo) const override;
    HalfChecks CattleChecks(const registry::Binding& b) const override;
    bool IsBound(const registry::Binding& b) const override;
    std::optional<registry::Shipment> CarcassLookup(const registry::Day& day, int carcassNo) const override;
    QString BoundTag(const registry::Binding& b) const override;
    std::optional<registry::TagPlace> FindTagPlace(const registry::Day& day, const QString& tagNo) const override;

private:
    template <typename Q>
    auto Ask(Q&& q) const -> decltype(q(std::declval<const DaySource&>()));
    std::shared_ptr<const DaySource> server_;
    std::shared_ptr<Offline> offline_;
    std::function<void()> goneOffline_;
};

}  // namespace tagging
