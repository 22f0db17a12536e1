/*
 * Turns each controller frame into changes on the pig screen and, for most letters, an answer on
 * the link. Attach hands ProcessFrame to the link, which then calls it for each frame. Reading and
 * registering are two steps: a c frame leaves the tag in TagNo, and a later b frame takes it from
 * there, registers it and empties TagNo. RecentTags stands between the two and keeps a tag it
 * still holds from being registered again.
 */
#include "controller/PigIntake.h"

#include "controller/Link.h"
#include "controller/TagField.h"

#include <utility>

namespace {
// The status circle's colours (blue and red are also the status words' colours).
constexpr colours::Rgb Green = colours::Green;
constexpr colours::Rgb Blue = colours::Blue;
constexpr colours::Rgb Red = colours::Red;
constexpr colours::Rgb Yellow = colours::Yellow;
constexpr int TagLength = 11;
}  // namespace

// --- RecentTags --------------------------------------------------------------------------------

bool RecentTags::IsRecent(const QString& tag) const
{
    // Slot count_ is the free one after the last tag and stays empty, so an empty tag is found
    // here and counts as recent.
    for (int i = 0; i <= count_ && i < Slots; ++i) {
        if (slots_[std::size_t(i)] == tag)
            return true;
    }
    return false;
}

void RecentTags::FiFo(const QString& tag)
{
    if (IsRecent(tag))
        return;
    slots_[std::size_t(count_)] = tag;
    ++count_;
    // With nine tags held, the new one went into slot 9 and count_ became 10: slot 0 drops out,
    // the rest move down one, and count_ returns to 9, leaving slot 9 free for the next call.
    if (count_ > Slots - 1) {
        for (int i = 1; i < Slots; ++i)
            slots_[std::size_t(i - 1)] = slots_[std::size_t(i)];
        slots_[Slots - 1].clear();
        count_ = Slots - 1;
    }
}

void RecentTags::Forget(const QString& tag)
{
    for (int i = 0; i < count_ && i < Slots; ++i) {
        if (slots_[std::size_t(i)] != tag)
            continue;
        // Closing the gap keeps the order by age and the free slot at count_. FiFo admits no
        // duplicates, so one removal is enough.
        for (int j = i + 1; j < Slots; ++j)
            slots_[std::size_t(j - 1)] = slots_[std::size_t(j)];
        slots_[Slots - 1].clear();
        --count_;
        return;
    }
}

void RecentTags::Clear()
{
    for (int i = 0; i <= count_ && i < Slots; ++i)
        slots_[std::size_t(i)].clear();
    count_ = 0;
}

// --- PigIntake ---------------------------------------------------------------------------------

PigIntake::PigIntake(ControllerLink* link, Screen screen, RecentTags& recent)
    : link_(link), screen_(std::move(screen)), recent_(recent)
{
}

void PigIntake::Attach()
{
    link_->setFrameHandler([this](const std::array<std::uint8_t, frame::BufferSize>& buffer, int length) {
        ProcessFrame(buffer, length);
    });
}

void PigIntake::Answer(char cmd, char sub)
{
    // The pig screen answers only frames whose check byte matched.
    link_->SendFrame(cmd, sub, QByteArray(1, char(frame::ACK)));
}

void PigIntake::ProcessFrame(const std::array<std::uint8_t, frame::BufferSize>& buffer, int length)
{
    if (length < 3 || length > int(buffer.size()))
        return;  // the assembler never hands over less than three bytes
    if (frame::ReplyByte(buffer.data(), std::size_t(length)) != frame::ACK)
        return;  // a damaged frame: no answer, nothing changes

    switch (buffer[1]) {
    case 'a':  // link frame
        if (length == 5) {
            link_->SetStatusColour(Green);
            Answer('a', '0');
        }
        break;

    case 'b': {  // register request
        // Answered before the tag is looked at, so the reply is the same whether the tag
        // registers, repeats or has the wrong length.
        Answer('b', '2');
        const QString tag = screen_.tagNo();
        if (tag.size() != TagLength) {
            link_->SetStatusColour(Red);
            link_->LampStart('1');
        } else if (!recent_.IsRecent(tag)) {
            // The tag is remembered before the command runs, whatever its outcome.
            recent_.FiFo(tag);
            screen_.registerCommand();
            link_->SetStatusColour(Blue);
            link_->LampStart('2');
        } else {
            screen_.status(QStringLiteral("대기"), Blue);
        }
        // Emptied on every path, so a second b frame without a new read finds no 11-character tag
        // and turns the circle red.
        screen_.setTagNo(QString());
        link_->ClearRxBuffer();
        break;
    }

    case 'c': {  // tag read
        const std::optional<QString> field = frame::TagField(buffer, length);
        if (!field)
            return;  // malformed tag field: ignored, nothing answered
        screen_.setTagNo(*field);
        if (field->size() == TagLength) {
            link_->SetStatusColour(Yellow);
            screen_.status(QStringLiteral("읽음"), Red);
            link_->LampStart('2');
        } else if (!field->isEmpty()) {
            screen_.status(QStringLiteral("태그오류"), Red);
            link_->LampStart('1');
        } else {
            // A field that starts with a zero byte comes back empty: TagNo has been emptied by
            // now, and no answer is sent.
            return;
        }
        Answer('c', '1');
        break;
    }

    case 'd':  // lamp frame
        if (length == 5)
            Answer('d', '3');
        break;

    case 'e':  // controller error
        link_->ShowMessage(QStringLiteral("컨트롤러 원인불명, 에러발생. 컨트롤러를 점검하십시요!"));
        break;

    default:
        break;  // other letters are ignored
    }
}
