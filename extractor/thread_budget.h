#pragma once
#include <cstdint>

// How many threads the program's workers may take: one per core, or fewer
// when the environment variable TOLVEX_THREADS holds a smaller number
// (tests run an archive on one thread and on several and compare the two;
// TOLVEX_THREADS=1 keeps every step on the main thread). Read once.
constexpr const char* ThreadBudgetVariable = "TOLVEX_THREADS";
uint32_t ThreadBudget();
