#include "updater/removal_guard.h"

namespace {

bool IsSeparator(Utf16Unit unit)
{
    return unit == '\\' || unit == '/';
}

// Length without trailing separators.
uint32_t TrimmedLength(const Utf16Unit* path)
{
    uint32_t length = TextLength(path);
    while (length > 0 && IsSeparator(path[length - 1])) --length;
    return length;
}

bool StartsWith(const Utf16Unit* path, uint32_t length, const char* prefix)
{
    uint32_t i = 0;
    for (; prefix[i] != 0; ++i) {
        if (i >= length) return false;
        Utf16Unit unit = path[i];
        if (prefix[i] == '\\' ? !IsSeparator(unit) : unit != Utf16Unit(prefix[i])) return false;
    }
    return true;
}

// Drive roots ("C:", "\\?\C:") and share roots ("\\server\share",
// "\\?\UNC\server\share"), also anything shorter than those.
bool IsRoot(const Utf16Unit* path, uint32_t length)
{
    uint32_t start = 0;
    bool share = false;
    if (StartsWith(path, length, "\\\\?\\UNC\\")) {
        start = 8;
        share = true;
    } else if (StartsWith(path, length, "\\\\?\\") || StartsWith(path, length, "\\\\.\\")) {
        start = 4;
    } else if (StartsWith(path, length, "\\\\")) {
        start = 2;
        share = true;
    }
    if (!share) {
        // "C:" and "\" (the current drive's root) and the empty path.
        uint32_t rest = length - start;
        if (rest == 0) return true;
        if (rest == 2 && path[start + 1] == ':') return true;
        for (uint32_t i = start; i < length; ++i) {
            if (IsSeparator(path[i])) return false;
        }
        // A single component without a separator after a device prefix,
        // such as "\\?\C:" or "\\.\X", names a volume.
        return start != 0;
    }
    // A share root has at most two components: server and share.
    uint32_t components = 0;
    bool inComponent = false;
    for (uint32_t i = start; i < length; ++i) {
        if (IsSeparator(path[i])) {
            inComponent = false;
        } else if (!inComponent) {
            inComponent = true;
            ++components;
        }
    }
    return components <= 2;
}

}  // namespace

bool IsProtectedRemovalTarget(const Utf16Unit* fullTarget, const Utf16Unit* fullCurrent)
{
    uint32_t targetLength = TrimmedLength(fullTarget);
    if (IsRoot(fullTarget, targetLength)) return true;

    // The target holds the current directory when the current path begins
    // with the target's and goes on with a separator or ends there.
    uint32_t currentLength = TrimmedLength(fullCurrent);
    if (currentLength < targetLength) return false;
    for (uint32_t i = 0; i < targetLength; ++i) {
        Utf16Unit a = fullTarget[i];
        Utf16Unit b = fullCurrent[i];
        if (IsSeparator(a) && IsSeparator(b)) continue;
        if (a != b) return false;
    }
    return currentLength == targetLength || IsSeparator(fullCurrent[targetLength]);
}

bool SplitLastName(const Utf16Unit* fullPath, uint32_t* parentLength, uint32_t* nameStart,
                   uint32_t* nameLength)
{
    uint32_t length = TrimmedLength(fullPath);
    if (IsRoot(fullPath, length)) return false;
    uint32_t separator = length;
    while (separator > 0 && !IsSeparator(fullPath[separator - 1])) --separator;
    if (separator == 0) return false;
    // separator is one past the last separator: the name begins there.
    *nameStart = separator;
    *nameLength = length - separator;
    *parentLength = IsRoot(fullPath, separator - 1) ? separator : separator - 1;
    return true;
}
