#pragma once
#include <cstdint>
#include <string>

// count and noun for a summary, the noun in the plural unless count is 1:
// "1 file", "0 files", "2 folders".
std::string Counted(uint64_t count, const char* noun);
