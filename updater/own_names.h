#pragma once
#include <cstdint>

#include "updater/utf16_text.h"

// Names the updater derives from its own path: the upper-cased path, the
// file name without extension (ownName), and the log, lock and temporary
// extractor names built from it.

constexpr uint32_t OwnPathSize = 260;
constexpr uint32_t LockNameSize = 260;      // at most 259 characters
constexpr uint32_t ExtractorPathSize = 264;  // at most 263 characters

// Upper-cases in place the way the updater always has: each unit that
// isLower accepts has 32 subtracted. For letters outside ASCII this can
// give another letter (U+0142 becomes U+0122), so the result serves names
// and location checks only, never to open the file.
typedef bool (*LowerCaseTest)(Utf16Unit unit);
void UpperCaseBySubtraction(Utf16Unit* text, LowerCaseTest isLower);

// The file-name part of path (after the last '\', '/' or ':') without its
// extension (from the last dot on) into name (OwnPathSize units).
void TakeOwnName(const Utf16Unit* path, Utf16Unit* name);

// ownName + "#VexoUpdater#Mutex" into name (LockNameSize units). A longer
// name is cut to 259 characters: two updaters whose names agree that far
// then exclude each other, which errs on the safe side.
void BuildLockName(const Utf16Unit* ownName, Utf16Unit* name);

// "___" + ownName + "___.exe" into path (ExtractorPathSize units). Returns
// false, leaving path empty, when that would pass 263 characters.
bool BuildExtractorPath(const Utf16Unit* ownName, Utf16Unit* path);

// tempFolder + ownName + ".log" into path (OwnPathSize units). Returns
// false, leaving path empty (the log then stays silent), when that would
// pass 259 characters.
bool BuildLogPath(const Utf16Unit* tempFolder, const Utf16Unit* ownName, Utf16Unit* path);
