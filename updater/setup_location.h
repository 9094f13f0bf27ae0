#pragma once
#include <cstdint>

#include "updater/utf16_text.h"

// Folders from which the installer must never be started. ownPath is the
// upper-cased program path; rows with a positive length match a whole
// folder name (the text followed by a backslash), the others any
// occurrence. Only the first occurrence of each text is examined.
// Returns the matching row's text, or null when none matches.
const Utf16Unit* FindNoSetupLocation(const Utf16Unit* ownPath);
