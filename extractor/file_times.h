#pragma once
#include <cstdint>

// Archive times are signed seconds since 1970-01-01 UTC; Windows file times
// count 100 ns since 1601-01-01 UTC.
constexpr uint64_t FileTimeAt1970 = 116444736000000000ull;
constexpr uint64_t FileTimeAt2038 = 137919572470000000ull;  // 2038-01-19 03:14:07 UTC
constexpr uint64_t FileTimeUnitsPerSecond = 10000000;

// The file time of archive seconds (sign-extended, any value).
uint64_t ArchiveTimeToFileTime(int32_t seconds);

// True with the whole seconds since 1970 when fileTime lies from 1970 to
// 2038-01-19 03:14:07 UTC inclusive; false outside that span.
bool FileTimeToArchiveSeconds(uint64_t fileTime, uint32_t* seconds);
