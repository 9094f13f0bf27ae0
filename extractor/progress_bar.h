#pragma once
#include <cstdint>

// The bar of ten "*" per file, on the console only (program_host.h).
constexpr int32_t ProgressStars = 10;

// Starts the bar of a new file; writes nothing. With holdCompletion the
// stars that complete the bar wait for ProgressEnd or ProgressFlush, so
// that a file's last stars and its line end take one console write.
void ProgressBegin(uint32_t total, bool holdCompletion = false);

// done of total is finished: writes the stars now due. done at or above
// total, or a total below 10, completes the bar. ProgressAdvance itself is
// declared in extractor/archive/archive_host.h.
void ProgressAdvance(uint32_t done);

// Writes the stars due and held back, if any (a file that failed).
void ProgressFlush();

// Completes the bar and ends its line ("\r\n"), in one write.
void ProgressEnd();
