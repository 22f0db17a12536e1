// Fuzz target for the day's copy as the journal file keeps it: what a station started while
// the server is away reads back from its disk, which a bad sector or another program may have
// changed. A text that reads as a copy writes back to the same text; the station's questions
// about the day (the next untagged carcass, the counts, the tag's place, a lookup) all answer
// from it, with carcass numbers of the day; and a registration laid over it is found there.
//
// Input: a selector byte (a receive or carcass number to ask about), then the copy's text.
#include "FuzzInput.h"
#include "Require.h"
#include "tagging/Offline.h"

#include <QByteArray>
#include <cstdint>

namespace {

bool isDayCarcass(const registry::DayCopy& copy, int receiveNo, int carcassNo)
{
    for (const registry::CopiedCarcass& c : copy.carcasses)
        if (c.receiveNo == receiveNo && c.carcassNo == carcassNo)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const int asked = in.byte();
    const std::string text = in.rest();
    const std::optional<registry::DayCopy> copy = tagging::CopyFromData(QByteArray::fromStdString(text));
    if (!copy)
        return 0;
    const QByteArray again = tagging::CopyData(*copy);
    const std::optional<registry::DayCopy> reread = tagging::CopyFromData(again);
    REQUIRE(reread.has_value());
    REQUIRE(tagging::CopyData(*reread) == again);

    tagging::DayView view;
    view.Reset(*copy);
    const registry::Day day = copy->day;
    REQUIRE(view.Covers(day));
    REQUIRE(view.GetInputCnt(day) <= copy->bindings.size());
    const registry::Carcass next = view.GetRvMtNo(day, asked);
    if (next.found)
        REQUIRE(isDayCarcass(*copy, next.receiveNo, next.carcassNo));
    const registry::Carcass first = view.GetMtNo(day, asked);
    if (first.found)
        REQUIRE(isDayCarcass(*copy, first.receiveNo, first.carcassNo) && first.receiveNo == asked);
    const registry::Range range = view.GetMinMaxMtNo(day, asked);
    if (range.found)
        REQUIRE(range.min <= range.max);
    view.GetMinMaxRvNo(day);
    view.GetMaxRvNo(day);
    view.LeftRightCheck(day, asked);
    view.CarcassLookup(day, asked);
    view.AucTagGetExMtNo(day, asked);

    // A registration on the next carcass (or the asked one) is in the view afterwards, once.
    journal::Entry e;
    e.onlineCode = day.onlineCode;
    e.ymd = day.ymd;
    e.animalCd = registry::AnimalCode(day.species);
    e.receiveNo = next.found ? next.receiveNo : asked;
    e.carcassNo = next.found ? next.carcassNo : asked;
    e.lrGb = QStringLiteral("1");
    e.tagNo = QStringLiteral("41000000001");
    view.Apply(e);
    registry::Binding b = tagging::BindingOf(e);
    REQUIRE(view.BoundTag(b) == e.tagNo);
    REQUIRE(view.TagBoundCount(day, e.tagNo) == 1);
    const std::optional<registry::TagPlace> place = view.FindTagPlace(day, e.tagNo);
    REQUIRE(place && place->receiveNo == e.receiveNo && place->carcassNo == e.carcassNo);
    return 0;
}
