#pragma once
// How long the customer's folder may be: Tolvex.exe extracts below the
// current folder through the ANSI file calls, so the folder's length and
// the longest stored path share MAX_PATH (260 with the terminator), and
// it refuses, before making anything, a run where one would not fit.

#include <cstdint>

#include "vexopack/tree/tree_scan.h"

// Tolvex.exe takes no current folder longer than this.
constexpr int32_t CurrentFolderLimit = 255;
// Below it, a longest stored path that leaves less room than this for the
// folder (a path below C:\Users\NAME\Downloads\ is longer already) is
// warned of.
constexpr int32_t FolderRoomWarned = 100;

// The longest current folder (in characters, without a trailing '\') in
// which Tolvex.exe extracts a folder whose path "A\B\" has folderPathBytes
// bytes, or a file of nameBytes bytes in such a folder (0 bytes: a file at
// the top); negative when not even a drive's root will do.
int32_t FolderRoomForFolder(uint32_t folderPathBytes);
int32_t FolderRoomForFile(uint32_t folderPathBytes, uint32_t nameBytes);

// The longest current folder in which the tree extracts (names in the
// stored code page), and in longest the stored path that sets it.
int32_t FolderRoomForTree(const PackTree& tree, std::string* longest);

// The same for the directory the reader has loaded (names as stored).
int32_t FolderRoomForLoadedDirectory();
