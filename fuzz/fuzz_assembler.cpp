// Fuzz target for the frame assembler. The first input byte chooses how the rest is cut into
// receive events; the frames must not depend on the cuts, and every frame must end with
// ETX and a check byte.
#include "protocol/Frame.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;

Frames Gather(const std::uint8_t* data, std::size_t size, std::size_t step, bool stopAfterFrame)
{
    frame::Assembler a;
    Frames out;
    const auto take = [&](const std::array<std::uint8_t, frame::BufferSize>& buf, int len) {
        if (len < 3 || len >= int(frame::BufferSize))
            std::abort();
        const std::uint8_t last = buf[std::size_t(len - 1)];
        if (buf[std::size_t(len - 2)] != frame::ETX || last == frame::ETX || last == frame::STX)
            std::abort();
        out.emplace_back(buf.begin(), buf.begin() + len);
    };
    std::size_t done = 0;
    while (done < size) {
        const std::size_t chunk = std::min(step, size - done);
        std::size_t used = 0;
        while (used < chunk)
            used += a.Feed(data + done + used, chunk - used, take, stopAfterFrame);
        done += chunk;
        if (a.RxCount() < 0 || a.RxCount() >= int(frame::BufferSize))
            std::abort();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t step = std::size_t(data[0] % 64) + 1;
    const Frames whole = Gather(data + 1, size - 1, size, false);
    if (Gather(data + 1, size - 1, step, true) != whole)
        std::abort();
    if (Gather(data + 1, size - 1, 1, false) != whole)
        std::abort();
    // Every frame the station builds comes back out of the assembler as it went in.
    if (size >= 3) {
        const auto built = frame::Build(char(data[1]), char(data[2]), data + 3, std::min(size - 3, frame::MaxData));
        bool clean = true;
        for (std::size_t i = 1; i + 2 < built.size(); ++i)
            clean = clean && built[i] != frame::STX && built[i] != frame::ETX;
        if (clean) {
            const Frames back = Gather(built.data(), built.size(), step, false);
            if (back.size() != 1 || back[0] != built || frame::ReplyByte(back[0].data(), back[0].size()) != frame::ACK)
                std::abort();
        }
    }
    return 0;
}
