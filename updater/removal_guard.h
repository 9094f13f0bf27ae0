#pragma once
#include "updater/utf16_text.h"

// The folder to remove comes from outside (command line, built-in block),
// so before anything is deleted the removal refuses a target that is the
// current directory, one of its parents, or a drive or share root.
//
// Both arguments are full paths as the system resolves them (no "." or
// ".." parts), compared unit by unit: the caller folds letter case first.
// '/' counts as '\'; trailing separators are ignored.
bool IsProtectedRemovalTarget(const Utf16Unit* fullTarget, const Utf16Unit* fullCurrent);
