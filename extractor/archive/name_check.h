#pragma once
#include <cstdint>

#include "extractor/archive/case_forms.h"

// A name in the archive is one path component of a folder or file below the
// extraction root. It is refused when it is empty, when it consists of dots
// and blanks only (".", ".." and what Windows trims to them), when it ends
// in a dot or a blank (Windows drops those and writes the file under
// another name: "Setup.exe." becomes "Setup.exe"), when it holds a
// backslash, a slash or a colon (stepping over double-byte characters, see
// IsCodePageLeadByte), when it ends inside a double-byte character or has
// a lead byte whose second byte no double-byte code page uses, or when
// Windows would open it as a device (see device_names.h).
bool IsSafeEntryName(const char* name, uint32_t length);

// What a name is to a file system that ignores letter case: its UTF-16
// units in upper case (FoldNameCase of archive_host.h, in the code page of
// the archive's names), where a few characters more are taken for one:
// those that one system's folding joins and the other's keeps apart
// (JoinCaseForms). Writes into folded (FoldedNameLimit units) and returns
// the count. Two names of one folder with the same folded form are one
// file on Windows.
uint32_t FoldEntryName(const char* name, uint32_t length, uint16_t* folded);
