// Codec throughput as a plain program, for the builds the benchmark
// library does not reach (the 32-bit Windows one, run under Wine) and for
// instruction counts under callgrind. Prints MB/s of decoded (or encoded)
// output on the benchmark's 2 MiB text-like and machine-code-like samples,
// the best of several rounds.
//   codec_timing [rounds [passes]]   (default 5 rounds of 4 passes; 1 1 for callgrind)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extractor/archive/block_decoder.h"
#include "tests/codec/sample_data.h"
#include "vexopack/writer/frame_writer.h"

namespace {

// Exactly 64 full blocks, so the encode loop in Measure never meets a short last block.
constexpr uint32_t SampleSize = 64 * FrameOutputLimit;
int passesPerRound = 4;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Encodes the sample into a chain of frames, then decodes that same chain, so the decoder is timed
// on what WriteFrame just produced. SetUpBlockDecoder must have succeeded before the call.
void Measure(const char* name, bool text, int rounds)
{
    std::vector<uint8_t> data = text ? MakeText(SampleSize, 2024) : MakeBinary(SampleSize, 2024);
    std::vector<uint8_t> frames;
    std::vector<uint8_t> frame(FrameSizeLimit);
    double bestEncode = 1e9;
    for (int r = 0; r < rounds; ++r) {
        frames.clear();
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passesPerRound; ++pass) {
            for (uint32_t at = 0; at < SampleSize; at += FrameOutputLimit) {
                uint32_t size = WriteFrame(&data[at], FrameOutputLimit, FrameCompressOrStore, frame.data());
                // Later passes encode again but drop the result, so frames holds the sample once,
                // however many passes run.
                if (pass == 0) frames.insert(frames.end(), frame.begin(), frame.begin() + size);
            }
        }
        double s = Seconds(start);
        if (s < bestEncode) bestEncode = s;
    }

    std::vector<uint8_t> output(FrameOutputLimit);
    double bestDecode = 1e9;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int pass = 0; pass < passesPerRound; ++pass) {
            uint32_t outputAt = 0;
            // The frames lie end to end with no index: the length in each header gives the step to
            // the next one.
            for (size_t at = 0; at < frames.size();) {
                uint16_t header = ReadFrameHeader(&frames[at]);
                uint32_t length = FramePayloadLength(header);
                uint16_t produced = 0;
                if (DecodeFrame(&frames[at + FrameHeaderSize], output.data(), uint16_t(length),
                                &produced, header & FrameStoredBit) != 0) {
                    printf("%s: frame at %zu does not decode\n", name, at);
                    exit(1);
                }
                // The comparison runs only in the first pass of the first round. Later rounds time
                // decoding alone, and taking the best round can then leave its cost out; with a
                // single round it is part of the time.
                for (uint32_t i = 0; pass == 0 && r == 0 && i < produced; ++i) {
                    if (output[i] != data[outputAt + i]) {
                        printf("%s: wrong output at %u\n", name, outputAt + i);
                        exit(1);
                    }
                }
                outputAt += produced;
                at += FrameHeaderSize + length;
            }
        }
        double s = Seconds(start);
        if (s < bestDecode) bestDecode = s;
    }
    // Both speeds count uncompressed bytes: 4 passes over 2097152 bytes make about 8.39 MB per
    // round.
    double megabytes = double(SampleSize) * passesPerRound / 1e6;
    // The ratio includes the 64 frame headers, not just the payloads.
    printf("%-6s ratio %.3f  decode %6.1f MB/s  encode %6.1f MB/s\n", name,
           double(frames.size()) / SampleSize, megabytes / bestDecode, megabytes / bestEncode);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    // atoi gives 0 for text that is no number, so such an argument means one round.
    if (rounds < 1) rounds = 1;
    if (argc > 2) passesPerRound = atoi(argv[2]) < 1 ? 1 : atoi(argv[2]);
    if (SetUpBlockDecoder() != 0) {
        printf("decoder set-up failed\n");
        return 1;
    }
    Measure("text", true, rounds);
    Measure("binary", false, rounds);
    return 0;
}
