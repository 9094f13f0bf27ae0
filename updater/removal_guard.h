#pragma once
#include "updater/utf16_text.h"

// The folder to remove comes from outside (command line, built-in block),
// so before anything is deleted the removal refuses a target that is the
// current directory, one of its parents, or a drive or share root. These
// text rules are the first step; the program then compares file identities
// too, since one folder has many spellings.
//
// Both arguments are full paths as the system resolves them (no "." or
// ".." parts), compared unit by unit: the caller folds letter case first.
// '/' counts as '\'; trailing separators are ignored.
bool IsProtectedRemovalTarget(const Utf16Unit* fullTarget, const Utf16Unit* fullCurrent);

// Splits a full path (trailing separators ignored) into its parent folder
// and its last name, for walking up a path and for listing a folder in its
// parent. The parent keeps its separator when it is a root ("Z:\",
// "\\?\Z:\", "\\SERVER\SHARE\") and has none otherwise ("Z:\A"). Returns
// false for a root and for a path without a separator.
bool SplitLastName(const Utf16Unit* fullPath, uint32_t* parentLength, uint32_t* nameStart,
                   uint32_t* nameLength);
