#include "updater/own_names.h"

void UpperCaseBySubtraction(Utf16Unit* text, LowerCaseTest isLower)
{
    for (; *text != 0; ++text) {
        if (isLower(*text)) *text = Utf16Unit(*text - 32);
    }
}

void TakeOwnName(const Utf16Unit* path, Utf16Unit* name)
{
    const Utf16Unit* start = path;
    for (const Utf16Unit* p = path; *p != 0; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') start = p + 1;
    }
    const Utf16Unit* end = nullptr;
    for (const Utf16Unit* p = start; *p != 0; ++p) {
        if (*p == '.') end = p;
    }
    if (end == nullptr) end = start + TextLength(start);
    uint32_t length = 0;
    for (const Utf16Unit* p = start; p < end && length < OwnPathSize - 1; ++p) name[length++] = *p;
    name[length] = 0;
}

void BuildLockName(const Utf16Unit* ownName, Utf16Unit* name)
{
    const Utf16Unit* suffix = VEXO_U16("#VexoUpdater#Mutex");
    uint32_t length = 0;
    for (const Utf16Unit* p = ownName; *p != 0 && length < LockNameSize - 1; ++p) name[length++] = *p;
    for (const Utf16Unit* p = suffix; *p != 0 && length < LockNameSize - 1; ++p) name[length++] = *p;
    name[length] = 0;
}

bool BuildExtractorPath(const Utf16Unit* ownName, Utf16Unit* path)
{
    path[0] = 0;
    if (AppendText(path, ExtractorPathSize, VEXO_U16("___")) &&
        AppendText(path, ExtractorPathSize, ownName) &&
        AppendText(path, ExtractorPathSize, VEXO_U16("___.exe"))) {
        return true;
    }
    path[0] = 0;
    return false;
}

bool BuildLogPath(const Utf16Unit* tempFolder, const Utf16Unit* ownName, Utf16Unit* path)
{
    path[0] = 0;
    if (AppendText(path, OwnPathSize, tempFolder) && AppendText(path, OwnPathSize, ownName) &&
        AppendText(path, OwnPathSize, VEXO_U16(".log"))) {
        return true;
    }
    path[0] = 0;
    return false;
}
