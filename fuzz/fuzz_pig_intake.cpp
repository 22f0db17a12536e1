// Fuzz target for the pig screen's tag intake, driven by a sequence of controller bytes and
// frames, timer ticks, port changes and screen changes (IntakeHarness.h) against a fake screen
// (FakePigScreen.h). For every frame delivered, the intake writes exactly what it must: the
// answer a request needs (and none for a damaged frame or one that needs none), the lamp
// signal that goes with it; a tag is never longer than the field, and the register command
// runs only with an eleven-character tag that is not among the recent ones.
#include "Require.h"
#include "FakePigScreen.h"
#include "IntakeHarness.h"

using namespace intakefuzz;

namespace {

// The tag field of a tag read, written out: the first colon, the next colon exactly twelve
// places on, the characters between up to a zero byte. -1 when malformed.
int TagLength(const Buffer& b, int length, QString* tag)
{
    int first = -1, second = -1;
    for (int i = 0; i < length; ++i) {
        if (b[std::size_t(i)] != ':')
            continue;
        if (first < 0) {
            first = i;
        } else {
            second = i;
            break;
        }
    }
    if (first < 0 || second - first != 12)
        return -1;
    tag->clear();
    for (int i = first + 1; i < second && b[std::size_t(i)] != 0; ++i)
        *tag += QChar(b[std::size_t(i)]);
    return int(tag->size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EnsureApplication();

    Harness h;
    FakePigScreen screen;
    PigIntake* intakePtr = nullptr;
    RecentTags recent;
    PigIntake intake(&h.link, screen.Hooks(&intakePtr, &h.link), recent);
    intakePtr = &intake;
    intake.Attach();
    screen.whileRunning = [&] {
        h.port->inject(h.duringCommand);
        h.duringCommand.clear();
    };

    h.Install([&](const Buffer& b, int length) -> std::vector<QByteArray> {
        const QString tagBefore = screen.TagNo;
        const QStringList registeredBefore = screen.registered;
        const int messagesBefore = h.messages;
        const bool recentBefore = intake.Recent().IsRecent(tagBefore);
        intake.ProcessFrame(b, length);

        std::vector<QByteArray> expected;
        if (!Intact(b, length)) {
            // Ignored: no answer, nothing changes.
            REQUIRE(screen.TagNo == tagBefore && screen.registered == registeredBefore && h.messages == messagesBefore);
            return expected;
        }
        QString tag;
        switch (char(b[1])) {
        case 'a':
            if (length == 5)
                expected = {Answer('a', '0', frame::ACK)};
            break;
        case 'b':
            expected = {Answer('b', '2', frame::ACK)};
            if (tagBefore.size() != 11) {
                expected.push_back(Lamp('1'));
                REQUIRE(screen.registered == registeredBefore);
            } else if (!recentBefore) {
                REQUIRE(screen.registered == registeredBefore + QStringList{tagBefore});
                expected.push_back(Lamp('2'));
            } else {
                REQUIRE(screen.registered == registeredBefore && screen.status == QStringLiteral("대기"));
            }
            REQUIRE(screen.TagNo.isEmpty() && h.link.assembler().RxCount() == 0);
            break;
        case 'c': {
            const int n = TagLength(b, length, &tag);
            if (n < 0) {
                REQUIRE(screen.TagNo == tagBefore);
                break;
            }
            REQUIRE(screen.TagNo == tag);
            if (n == 11)
                expected = {Lamp('2'), Answer('c', '1', frame::ACK)};
            else if (n > 0)
                expected = {Lamp('1'), Answer('c', '1', frame::ACK)};
            break;
        }
        case 'd':
            if (length == 5)
                expected = {Answer('d', '3', frame::ACK)};
            break;
        case 'e':
            REQUIRE(h.messages == messagesBefore + 1);
            break;
        default:
            break;
        }
        if (char(b[1]) != 'e')
            REQUIRE(h.messages == messagesBefore);
        return expected;
    });

    auto screenOp = [&](std::uint8_t what, FuzzInput& in) {
        switch (what % 4) {
        case 0:  // the screen's clear
            intake.Recent().Clear();
            screen.TagNo.clear();
            break;
        case 1:  // the last registered tag is taken out of the recent ones
            if (!screen.registered.isEmpty())
                intake.Recent().Forget(screen.registered.last());
            break;
        case 2:  // the next register command writes nothing, or does
            screen.nothingWritten = !screen.nothingWritten;
            break;
        case 3:  // a frame arrives while the next register command runs
            h.duringCommand = (what & 4) ? Harness::ReadTagFrame(in) : Harness::ReadFrame(in);
            break;
        }
    };
    auto invariants = [&] {
        REQUIRE(screen.TagNo.size() <= 11);
        const RecentTags& r = intake.Recent();
        REQUIRE(r.RecentCount() >= 0 && r.RecentCount() <= 9);
        for (int i = 0; i < RecentTags::Slots; ++i) {
            const QString& t = r.Slot(i);
            REQUIRE(i < r.RecentCount() ? t.size() == 11 : t.isEmpty());
        }
        for (const QString& t : screen.registered)
            REQUIRE(t.size() == 11);
    };

    FuzzInput in(data, size);
    h.Run(in, screenOp, invariants);
    return 0;
}
