// Block codec throughput in bytes of decoded (or encoded) output per
// second, on a 2 MiB text-like and a 2 MiB machine-code-like sequence of
// 32768-byte blocks. With VEXO_BENCH_DATA set to a folder, the two
// sequences are also written there (codec_text.bin, codec_binary.bin) so
// that other tools can be timed on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "extractor/archive/block_decoder.h"
#include "tests/codec/sample_data.h"
#include "vexopack/writer/frame_writer.h"

namespace {

constexpr uint32_t SampleSize = 64 * FrameOutputLimit;

struct Sample {
    std::vector<uint8_t> data;
    std::vector<uint8_t> frames;  // the frames one after another
    uint32_t storedFrames = 0;
    uint32_t literals = 0;  // bytes of the compressed frames coded one by one
};

void SaveSample(const char* name, const std::vector<uint8_t>& data)
{
    const char* folder = getenv("VEXO_BENCH_DATA");
    if (!folder) return;
    std::string path = std::string(folder) + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

Sample MakeSample(bool text)
{
    Sample s;
    s.data = text ? MakeText(SampleSize, 2024) : MakeBinary(SampleSize, 2024);
    SaveSample(text ? "codec_text.bin" : "codec_binary.bin", s.data);
    std::vector<uint8_t> frame(FrameSizeLimit);
    FrameEncoder* encoder = NewFrameEncoder();
    for (uint32_t at = 0; at < SampleSize; at += FrameOutputLimit) {
        uint32_t size = WriteFrameWith(encoder, &s.data[at], FrameOutputLimit, FrameCompressOrStore, frame.data());
        if (frame[0] & 0x80) ++s.storedFrames;
        else s.literals += EncodedLiterals(encoder);
        s.frames.insert(s.frames.end(), frame.begin(), frame.begin() + size);
    }
    DeleteFrameEncoder(encoder);
    return s;
}

const Sample& GetSample(bool text)
{
    static const Sample textSample = MakeSample(true);
    static const Sample binarySample = MakeSample(false);
    return text ? textSample : binarySample;
}

void DecodeBlocks(benchmark::State& state, bool text)
{
    if (SetUpBlockDecoder() != 0) {
        state.SkipWithError("decoder set-up failed");
        return;
    }
    const Sample& s = GetSample(text);
    std::vector<uint8_t> output(FrameOutputLimit);
    for (auto _ : state) {
        for (size_t at = 0; at < s.frames.size();) {
            uint16_t header = ReadFrameHeader(&s.frames[at]);
            uint32_t length = FramePayloadLength(header);
            uint16_t produced = 0;
            if (DecodeFrame(&s.frames[at + FrameHeaderSize], output.data(), uint16_t(length),
                            &produced, header & FrameStoredBit) != 0) {
                state.SkipWithError("frame does not decode");
                return;
            }
            benchmark::DoNotOptimize(output.data());
            at += FrameHeaderSize + length;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SampleSize);
    state.counters["ratio"] = double(s.frames.size()) / SampleSize;
    state.counters["stored"] = s.storedFrames;
    state.counters["literals"] = s.literals;  // per iteration: time per iteration / literals = ns per literal
}

void EncodeBlocks(benchmark::State& state, bool text)
{
    const Sample& s = GetSample(text);
    std::vector<uint8_t> frame(FrameSizeLimit);
    for (auto _ : state) {
        for (uint32_t at = 0; at < SampleSize; at += FrameOutputLimit) {
            WriteFrame(&s.data[at], FrameOutputLimit, FrameCompressOrStore, frame.data());
            benchmark::DoNotOptimize(frame.data());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SampleSize);
}

void BM_DecodeText(benchmark::State& state) { DecodeBlocks(state, true); }
void BM_DecodeBinary(benchmark::State& state) { DecodeBlocks(state, false); }
void BM_EncodeText(benchmark::State& state) { EncodeBlocks(state, true); }
void BM_EncodeBinary(benchmark::State& state) { EncodeBlocks(state, false); }

}  // namespace

BENCHMARK(BM_DecodeText);
BENCHMARK(BM_DecodeBinary);
BENCHMARK(BM_EncodeText);
BENCHMARK(BM_EncodeBinary);
