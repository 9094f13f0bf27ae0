#pragma once
// The seal of the package being read (extractor/archive/seal_check.h):
// found in its self-extractor program by the slot's marker, checked
// against its archive before the directory is read, as Tolvex.exe checks
// its own; list, verify and extract refuse a package whose seal does not
// hold, info shows the verdict.

#include <cstdint>
#include <string>

#include "extractor/archive/seal_check.h"

// The one-line verdict of a seal that does not hold.
constexpr const char* SealDiffersText = "the package's bytes are not those that were packed";

enum SealVerdict {
    SealNone,     // no slot, or an empty one: another writer or an older program made the package
    SealHolds,    // the archive is the one sealed
    SealDiffers,  // it is not, or it cannot be found at all
};

struct SealFacts {
    SealVerdict verdict = SealNone;
    uint64_t slot = NoSealSlot;  // where the slot starts in the package
    PackageSeal sealed = {0, 0};
    PackageSeal actual = {0, 0}; // of the archive found; length 0 when none was found
};

// Checks the seal of the package that package_open.cpp opened (through
// archive_host.h). Returns "" or a one-line error when a read fails.
std::string CheckOpenSeal(const std::string& path);
const SealFacts& OpenSeal();
