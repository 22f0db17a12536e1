#include "protocol/Frame.h"

#include <algorithm>

namespace frame {

std::uint8_t CheckByte(const std::uint8_t* bytes, std::size_t count)
{
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < count; ++i)
        x ^= bytes[i];
    x |= 0x80;
    return x == 0xFF ? std::uint8_t(0x7F) : x;
}

std::vector<std::uint8_t> Build(char cmd, char sub, const std::uint8_t* data, std::size_t length)
{
    length = std::min(length, MaxData);
    std::vector<std::uint8_t> out;
    out.reserve(length + 5);
    out.push_back(STX);
    out.push_back(std::uint8_t(cmd));
    out.push_back(std::uint8_t(sub));
    if (length > 0)
        out.insert(out.end(), data, data + length);
    out.push_back(ETX);
    out.push_back(CheckByte(out.data(), out.size()));
    return out;
}

std::vector<std::uint8_t> Build(char cmd, char sub, const std::vector<std::uint8_t>& data)
{
    return Build(cmd, sub, data.data(), data.size());
}

std::uint8_t ReplyByte(const std::uint8_t* frame, std::size_t length)
{
    if (length == 0)
        return NAK;
    return CheckByte(frame, length - 1) == frame[length - 1] ? ACK : NAK;
}

std::size_t Assembler::Feed(const std::uint8_t* bytes, std::size_t count, const FrameHandler& onFrame,
                            bool stopAfterFrame)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        if (b == STX) {
            // Every STX starts the frame anew, even in the middle of one.
            rxBuffer_[0] = STX;
            rxCount_ = 1;
            continue;
        }
        rxBuffer_[std::size_t(rxCount_)] = b;
        ++rxCount_;
        if (rxCount_ >= int(BufferSize)) {
            // A full buffer without a complete frame: drop it and gather anew.
            rxCount_ = 0;
            continue;
        }
        if (b != ETX && rxCount_ > 2 && rxBuffer_[std::size_t(rxCount_ - 2)] == ETX) {
            // The byte after an ETX (the check byte) completes the frame. The handler gets a
            // copy, so clearing the buffer from inside the handler does not change its frame.
            const int length = rxCount_;
            rxCount_ = 0;
            if (onFrame) {
                const std::array<std::uint8_t, BufferSize> copy = rxBuffer_;
                onFrame(copy, length);
            }
            if (stopAfterFrame)
                return i + 1;
        }
    }
    return count;
}

void Assembler::Clear()
{
    rxBuffer_.fill(0);
    rxCount_ = 0;
}

}  // namespace frame
