// Paths of the loaded directory's folders and files, as list, verify,
// extract, info and update show or compare them, and their times and
// attributes as list and info show them. See entry_text.h.
#include <cstdio>
#include <string>

#include "extractor/archive/directory_reader.h"
#include "vexopack/commands/entry_text.h"
#include "vexopack/tree/stored_names.h"

// Names in the system's form (vexopack/tree/stored_names.h), each followed by separator.
std::string FolderPath(uint16_t index, char separator)
{
    std::string path;
    for (uint16_t i = index; i != NoFolder; i = LoadedDirectory().folderParents[i]) {
        FolderRecord record;
        GetFolderRecord(i, &record);
        path = SystemName(record.nameRef) + (separator + path);
    }
    return path;
}

std::string EntryPath(const FileRecord& f, char separator)
{
    std::string path = f.folderId == 0 ? "" : FolderPath(FindFolderIndex(f.folderId), separator);
    return path + SystemName(f.nameRef);
}

std::string FormatTime(int32_t seconds)
{
    // Civil date from days since 1970 (proleptic Gregorian), so that times
    // before 1970 print the same on every system.
    int64_t s = seconds, days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    int64_t rest = s - days * 86400;
    int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char text[96];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", int(y), int(m), int(d),
             int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return text;
}

std::string FormatAttributes(uint16_t a)
{
    std::string s = "----";
    if (a & 0x01) s[0] = 'R';
    if (a & 0x02) s[1] = 'H';
    if (a & 0x04) s[2] = 'S';
    if (a & 0x20) s[3] = 'A';
    return s;
}
