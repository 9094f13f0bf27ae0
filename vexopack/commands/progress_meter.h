#pragma once
// The line that pack and update keep up to date on a terminal: bytes and
// files done, rate and time left. Only ever on a terminal: a redirected
// standard error gets no byte of it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// The line is drawn again at most this often, so that a tree of many small
// files is not slowed by its own progress.
constexpr int64_t MeterIntervalMs = 200;
// Bytes and seconds before a rate is worth giving: the first moments of a
// pack (opening files, starting threads) say nothing about the rest.
constexpr double MeterRateAfterSeconds = 1.0;
// The widest line drawn; shorter ones are padded to clear the last.
constexpr size_t MeterLineWidth = 79;

struct ProgressMeter {
    FILE* stream = nullptr;  // nullptr: shows nothing
    uint64_t totalBytes = 0, bytes = 0;
    uint32_t totalFiles = 0, files = 0;
    std::chrono::steady_clock::time_point start, lastDrawn;
    bool drawn = false;      // a line stands on the terminal
};

// Starts the meter; stream is where it draws (standard error), or nullptr.
void StartMeter(ProgressMeter* meter, FILE* stream, uint64_t totalBytes, uint32_t totalFiles);
// Takes the counts done so far and draws when the interval has passed.
void AdvanceMeter(ProgressMeter* meter, uint64_t bytes, uint32_t files);
// Takes the line away, so that other output starts on a clean line.
void ClearMeter(ProgressMeter* meter);

// The line for the counts after seconds: "37% 1.2 MiB of 3.3 MiB, 4 of 9
// files, 2.0 MiB/s, 1 s left"; rate and time left only after
// MeterRateAfterSeconds.
std::string FormatMeterLine(uint64_t bytes, uint64_t totalBytes, uint32_t files, uint32_t totalFiles,
                            double seconds);
