#include "controller/CattleIntake.h"

#include "controller/Link.h"
#include "controller/TagField.h"

#include <utility>

namespace {
constexpr colours::Rgb Green = colours::Green;
constexpr colours::Rgb Blue = colours::Blue;
constexpr colours::Rgb Yellow = colours::Yellow;
}  // namespace

CattleIntake::CattleIntake(ControllerLink* link, Screen screen) : link_(link), screen_(std::move(screen))
{
}

void CattleIntake::Attach()
{
    link_->setFrameHandler([this](const std::array<std::uint8_t, frame::BufferSize>& buffer, int length) {
        ProcessFrame(buffer, length);
    });
}

void CattleIntake::Answer(char cmd, char sub, std::uint8_t reply)
{
    link_->SendFrame(cmd, sub, QByteArray(1, char(reply)));
}

void CattleIntake::ProcessFrame(const std::array<std::uint8_t, frame::BufferSize>& buffer, int length)
{
    if (length < 3 || length > int(buffer.size()))
        return;  // the assembler never hands over less than three bytes
    const std::uint8_t reply = frame::ReplyByte(buffer.data(), std::size_t(length));
    const bool intact = reply == frame::ACK;
    const char letter = char(buffer[1]);

    if (!intact) {
        // A damaged frame is answered with 0x15 so that the controller sends it again; its
        // command is not carried out. Link and lamp frames keep their one answered length.
        switch (letter) {
        case 'a':
            if (length == 5)
                Answer('a', '0', reply);
            break;
        case 'b':
            Answer('b', '2', reply);
            break;
        case 'c':
            Answer('c', '1', reply);
            break;
        case 'd':
            if (length == 5)
                Answer('d', '3', reply);
            break;
        default:
            break;  // an error report or another letter: nothing to answer
        }
        return;
    }

    switch (letter) {
    case 'a':  // link frame
        if (length == 5) {
            link_->SetStatusColour(Green);
            Answer('a', '0', reply);
        }
        break;
    case 'b':  // register request
        RegisterRequest(reply);
        break;
    case 'c':  // tag read
        TagRead(buffer, length, reply);
        break;
    case 'd':  // lamp frame
        if (length == 5)
            Answer('d', '3', reply);
        break;
    case 'e':  // controller error
        link_->ShowMessage(QStringLiteral("컨트롤러 원인불명, 에러발생. 컨트롤러를 점검하십시요!"));
        break;
    default:
        break;  // other letters are ignored
    }
}

void CattleIntake::TagRead(const std::array<std::uint8_t, frame::BufferSize>& buffer, int length, std::uint8_t reply)
{
    const std::optional<QString> field = frame::TagField(buffer, length);
    if (!field)
        return;  // malformed tag field: ignored, nothing answered
    link_->SetStatusColour(Yellow);
    if (!screen_.tagRead(*field))
        return;  // both halves wait: the read is dropped, unanswered, the circle stays yellow
    link_->SetStatusColour(Blue);
    link_->LampStart('2');
    Answer('c', '1', reply);
}

void CattleIntake::RegisterRequest(std::uint8_t reply)
{
    Answer('b', '2', reply);
    const bool registered = screen_.registerWaitingHalf();
    link_->SetStatusColour(Blue);
    link_->LampStart(registered ? '2' : '1');
    link_->ClearRxBuffer();
}
