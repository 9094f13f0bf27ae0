// see file_times.h
#include "extractor/file_times.h"

uint64_t ArchiveTimeToFileTime(int32_t seconds)
{
    return uint64_t((int64_t(seconds) + 11644473600) * int64_t(FileTimeUnitsPerSecond));
}

bool FileTimeToArchiveSeconds(uint64_t fileTime, uint32_t* seconds)
{
    if (fileTime < FileTimeAt1970 || fileTime > FileTimeAt2038) return false;
    *seconds = uint32_t((fileTime - FileTimeAt1970) / FileTimeUnitsPerSecond);
    return true;
}
