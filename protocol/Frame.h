#pragma once
// The controller's frames: STX, command letter, sub-code digit, data, ETX, check byte.
// Plain C++ without Qt.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace frame {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t ACK = 0x06;  // reply byte: the check byte matched
constexpr std::uint8_t NAK = 0x15;  // reply byte: it did not
constexpr std::size_t MaxData = 251;
constexpr std::size_t BufferSize = 1024;

// XOR of the bytes, bit 7 set, 0xFF replaced by 0x7F.
std::uint8_t CheckByte(const std::uint8_t* bytes, std::size_t count);

// STX, cmd, sub, data (at most MaxData bytes; more are cut), ETX, check byte.
std::vector<std::uint8_t> Build(char cmd, char sub, const std::uint8_t* data, std::size_t length);
std::vector<std::uint8_t> Build(char cmd, char sub, const std::vector<std::uint8_t>& data = {});

// Verifies a complete frame (its last byte is the check byte over all bytes before it):
// ACK when it matches, NAK when it does not.
std::uint8_t ReplyByte(const std::uint8_t* frame, std::size_t length);

// Gathers received bytes into frames. Every STX restarts a frame; a frame is complete on the
// byte after an ETX; 1024 stored bytes without a complete frame are dropped. The buffer is
// not cleared between frames (bytes of an earlier, longer frame may stand behind a shorter one).
class Assembler {
public:
    // Called with the whole 1024-byte buffer and the length of the frame at its start.
    using FrameHandler = std::function<void(const std::array<std::uint8_t, BufferSize>& buffer, int length)>;

    // Feeds bytes one by one, calling onFrame for each frame completed. Returns the number of
    // bytes consumed: all of them, unless stopAfterFrame is set and a frame completed earlier
    // (the caller then feeds the rest later).
    std::size_t Feed(const std::uint8_t* bytes, std::size_t count, const FrameHandler& onFrame,
                     bool stopAfterFrame = false);
    // Zeroes the buffer and RxCount (after a register request).
    void Clear();

    const std::array<std::uint8_t, BufferSize>& RxBuffer() const { return rxBuffer_; }
    int RxCount() const { return rxCount_; }

private:
    std::array<std::uint8_t, BufferSize> rxBuffer_{};
    int rxCount_ = 0;
};

}  // namespace frame
