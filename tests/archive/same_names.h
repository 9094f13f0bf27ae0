#pragma once
// Packages that hold in Disk1 a harmless Setup.exe and a second, newer
// entry that Windows may take for it, for the reader's suite and the runs
// of Tolvex.exe and the packing tool.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/archive/tiny_archive.h"

// Disk1\first and, written later, Disk1\second; both hold small programs'
// stand-ins ("harmless" and "other") so that a test sees which one won.
Tiny::Archive TwoNamesInDisk1(const std::string& first, const std::string& second);

// Second names after Setup.exe that Windows writes as Setup.exe.
extern const char* const SetupLookAlikes[4];

// Two names in one code page, and whether Windows or glibc takes them for one.
struct CodePageNames {
    uint32_t codePage;
    const char* first;
    const char* second;
    bool one;
    const char* what;
};
extern const CodePageNames CodePageCases[];
extern const size_t CodePageCaseCount;
