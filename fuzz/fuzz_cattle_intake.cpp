// Fuzz target for the cattle screen's tag intake, driven like the pig's (IntakeHarness.h)
// against a fake cattle screen (FakeCattleScreen.h). For every frame delivered, the intake
// writes exactly what it must: the answer a request needs, carrying NAK for a damaged frame
// (whose command is not carried out), and the lamp signal that goes with it; a read while
// both halves wait is dropped unanswered; no tag is longer than the field; a register
// request registers the left half's waiting tag first, then the right one's.
#include "Require.h"
#include "FakeCattleScreen.h"
#include "IntakeHarness.h"

using namespace intakefuzz;

namespace {

// The tag field of a tag read, written out (as for the pig). False when malformed.
bool TagField(const Buffer& b, int length, QString* tag)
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
        return false;
    tag->clear();
    for (int i = first + 1; i < second && b[std::size_t(i)] != 0; ++i)
        *tag += QChar(b[std::size_t(i)]);
    return true;
}

struct State {
    QString Side, LeftTag, RightTag, TagNo, leftField, rightField;
    QStringList registered;
    bool operator==(const State&) const = default;
};

State Of(const FakeCattleScreen& s)
{
    return {s.Side, s.LeftTag, s.RightTag, s.TagNo, s.leftField, s.rightField, s.registered};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EnsureApplication();

    Harness h;
    FakeCattleScreen screen;
    CattleIntake intake(&h.link, screen.Hooks(&h.link));
    intake.Attach();
    screen.whileRunning = [&] {
        h.port->inject(h.duringCommand);
        h.duringCommand.clear();
    };

    h.Install([&](const Buffer& b, int length) -> std::vector<QByteArray> {
        const State before = Of(screen);
        const int messagesBefore = h.messages;
        intake.ProcessFrame(b, length);
        const State after = Of(screen);
        const char letter = char(b[1]);

        std::vector<QByteArray> expected;
        if (!Intact(b, length)) {
            // Answered with NAK where an answer is due; nothing else happens.
            REQUIRE(after == before && h.messages == messagesBefore);
            if (((letter == 'a' || letter == 'd') && length == 5) || letter == 'b' || letter == 'c') {
                const char sub = letter == 'a' ? '0' : letter == 'b' ? '2' : letter == 'c' ? '1' : '3';
                expected = {Answer(letter, sub, frame::NAK)};
            }
            return expected;
        }
        QString tag;
        switch (letter) {
        case 'a':
            if (length == 5)
                expected = {Answer('a', '0', frame::ACK)};
            REQUIRE(after == before);
            break;
        case 'b': {
            // The left half's waiting tag first, then the right one's; the command takes the
            // tag its field shows (trimmed: a tag read with blanks around it is not taken).
            const bool left = before.LeftTag.size() == 11;
            const bool right = !left && before.RightTag.size() == 11;
            expected = {Answer('b', '2', frame::ACK), Lamp(left || right ? '2' : '1')};
            if (!left && !right) {
                REQUIRE(after.registered == before.registered);
            } else {
                const QString waiting = left ? before.LeftTag : before.RightTag;
                if (waiting.trimmed() == waiting)
                    REQUIRE(after.registered
                            == before.registered
                                   + QStringList{(left ? QStringLiteral("1:") : QStringLiteral("2:")) + waiting});
                else
                    REQUIRE(after.registered.size() <= before.registered.size() + 1);
            }
            REQUIRE(after.TagNo.isEmpty() && after.leftField.isEmpty() && after.LeftTag.isEmpty());
            REQUIRE(h.link.assembler().RxCount() == 0);
            break;
        }
        case 'c': {
            if (!TagField(b, length, &tag)) {
                REQUIRE(after == before);
                break;
            }
            REQUIRE(after.TagNo == tag);
            if (before.leftField.trimmed().size() == 11 && before.rightField.trimmed().size() == 11) {
                // Both halves wait: dropped, unanswered.
                REQUIRE(after.LeftTag == before.LeftTag && after.RightTag == before.RightTag
                        && after.Side == before.Side);
                break;
            }
            State want = before;
            want.TagNo = tag;
            if (tag != before.LeftTag && tag != before.RightTag) {
                if (before.Side == u"1" && before.LeftTag.isEmpty()) {
                    want.LeftTag = want.leftField = tag;
                    want.Side = QStringLiteral("2");
                } else if (before.Side != u"1" && before.RightTag.isEmpty()) {
                    want.RightTag = want.rightField = tag;
                    want.Side = QStringLiteral("1");
                }
            }
            REQUIRE(after == want);
            expected = {Lamp('2'), Answer('c', '1', frame::ACK)};
            break;
        }
        case 'd':
            if (length == 5)
                expected = {Answer('d', '3', frame::ACK)};
            REQUIRE(after == before);
            break;
        case 'e':
            REQUIRE(after == before && h.messages == messagesBefore + 1);
            break;
        default:
            REQUIRE(after == before);
            break;
        }
        if (letter != 'e')
            REQUIRE(h.messages == messagesBefore);
        return expected;
    });

    auto screenOp = [&](std::uint8_t what, FuzzInput& in) {
        switch (what % 6) {
        case 0:
            screen.Clear();
            break;  // the screen's clear
        case 1:
            screen.Side = screen.Side == u"1" ? QStringLiteral("2") : QStringLiteral("1");
            break;  // 좌/우
        case 2:
            screen.Register(&h.link);
            break;  // the register button
        case 3:
            screen.SetLeft(QString());
            screen.TagNo.clear();
            break;  // the left tag reset
        case 4:
            screen.nothingWritten = !screen.nothingWritten;
            break;
        case 5:
            h.duringCommand = (what & 8) ? Harness::ReadTagFrame(in) : Harness::ReadFrame(in);
            break;
        }
    };
    auto invariants = [&] {
        for (const QString* t :
             {&screen.LeftTag, &screen.RightTag, &screen.TagNo, &screen.leftField, &screen.rightField})
            REQUIRE(t->size() <= 11);
        REQUIRE(screen.Side == u"1" || screen.Side == u"2");
        for (const QString& r : screen.registered)
            REQUIRE(r.size() == 13);
    };

    FuzzInput in(data, size);
    h.Run(in, screenOp, invariants);
    return 0;
}
