// see file_times.h
#include "extractor/file_times.h"

uint64_t ArchiveTimeToFileTime(int32_t seconds)
{
    return uint64_t((int64_t(seconds) + 11644473600) * int64_t(FileTimeUnitsPerSecond));
}

bool FileTimeToArchiveSeconds(uint64_t fileTime, uint32_t* seconds)
{
    if (fileTime < FileTimeAt1970 || fileTime > FileTimeAt2038) return false;
    // 10^7 = 2^7 * 78125, then long division in 15-bit digits: a remainder
    // below 78125 and one digit fit 32 bits. A 64-bit division would bring
    // the compiler's helper for it, and its unwind table, into Tolvex.exe.
    constexpr uint32_t OddFactor = 78125, DigitBits = 15;
    uint64_t units = (fileTime - FileTimeAt1970) >> 7;  // below 2^48
    uint32_t quotient = 0, remainder = 0;
    for (int shift = 3 * DigitBits; shift >= 0; shift -= DigitBits) {
        uint32_t value = remainder << DigitBits | (uint32_t(units >> shift) & ((1u << DigitBits) - 1));
        quotient = quotient << DigitBits | value / OddFactor;
        remainder = value % OddFactor;
    }
    *seconds = quotient;
    return true;
}
