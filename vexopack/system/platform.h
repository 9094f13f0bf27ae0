#pragma once
// System calls that differ between Linux and Windows: platform_posix.cpp
// and platform_windows.cpp hold them.

#include <cstdint>
#include <cstdio>
#include <string>

struct FileFacts {
    bool exists = false;
    bool isFolder = false;
    bool isFile = false;      // a regular file (links followed)
    bool isLink = false;      // the path itself is a symbolic link
    bool linkLoop = false;    // its links lead round in a circle
    bool linkDangles = false; // a link to nothing: what it names does not exist
    uint64_t size = 0;
    int64_t writeTime = 0;    // seconds since 1970 UTC
    uint16_t attributes = 0;  // Windows attribute bits (read-only from permissions on Linux)
};

bool GetFileFacts(const std::string& path, FileFacts* facts);
// Reads up to count bytes at position of file, without using or moving
// its position, so that several threads may read at once; got receives
// the bytes read, fewer than count only at the end of the file. False when
// the system call failed.
bool ReadFileAt(FILE* file, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got);
// Moves file's position to position, counted from its start in 64 bits
// on both systems; 0, or nonzero when the position cannot be reached.
int SeekFileTo(FILE* file, uint64_t position);
// The size of an open file, in 64 bits; its position is left at the end.
uint64_t SizeOfOpenFile(FILE* file);
std::string ToolProgramPath();
char PathSeparator();
// The form of a UTF-8 name under which Windows takes two names for one
// (pack's duplicate check; extract's TargetKey on Windows):
// upper case as the system folds it (on Windows its own folding; on Linux
// the C.UTF-8 locale's one-to-one upper case, which agrees for the letters
// of the ANSI code pages). Invalid UTF-8 comes back as it is.
std::string NameCaseKey(const std::string& name);
// Every name inside the tool is UTF-8, on Windows too. Replaces argc and
// argv by the command line in UTF-8: on Windows read again from its UTF-16
// form, since argv holds the ANSI code page; elsewhere argv as it is.
// Returns "" or a one-line error naming an argument that has no UTF-8 form.
std::string TakeToolArguments(int* argc, char*** argv);
