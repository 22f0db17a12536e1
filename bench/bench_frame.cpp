// Frame building and assembly: how many frames a second the receive side gathers.
#include "protocol/Frame.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::vector<std::uint8_t> TagRead()
{
    const std::string tag = ":41012345678:";
    return frame::Build('c', '1', reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size());
}

void BuildTagRead(benchmark::State& state)
{
    const std::string tag = ":41012345678:";
    for (auto _ : state)
        benchmark::DoNotOptimize(frame::Build('c', '1', reinterpret_cast<const std::uint8_t*>(tag.data()), tag.size()));
}
BENCHMARK(BuildTagRead);

// A receive event of `range(0)` bytes holding back-to-back tag reads and register requests.
void AssembleStream(benchmark::State& state)
{
    const auto tag = TagRead();
    const auto reg = frame::Build('b', '2');
    std::vector<std::uint8_t> stream;
    while (stream.size() < std::size_t(state.range(0))) {
        stream.insert(stream.end(), tag.begin(), tag.end());
        stream.insert(stream.end(), reg.begin(), reg.end());
    }
    frame::Assembler a;
    std::int64_t frames = 0;
    const auto count = [&](const std::array<std::uint8_t, frame::BufferSize>&, int) { ++frames; };
    for (auto _ : state)
        a.Feed(stream.data(), stream.size(), count);
    state.SetBytesProcessed(state.iterations() * std::int64_t(stream.size()));
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(AssembleStream)->Arg(64)->Arg(1024);

// Line noise without any STX: every 1024 bytes are dropped.
void AssembleNoise(benchmark::State& state)
{
    std::vector<std::uint8_t> noise(4096);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::uint8_t(0x40 + i % 0x30);
    frame::Assembler a;
    for (auto _ : state)
        a.Feed(noise.data(), noise.size(), nullptr);
    state.SetBytesProcessed(state.iterations() * std::int64_t(noise.size()));
}
BENCHMARK(AssembleNoise);

}  // namespace
