#pragma once
#include <cstdint>

// The bar of ten "*" per file, on the console only (program_host.h).
constexpr int32_t ProgressStars = 10;

// Starts the bar of a new file; writes nothing.
void ProgressBegin(uint32_t total);

// done of total is finished: writes the stars now due. done at or above
// total, or a total below 10, completes the bar. ProgressAdvance itself is
// declared in extractor/archive/archive_host.h.
void ProgressAdvance(uint32_t done);
