#pragma once
// A package or an update read for list, info, verify and extract: the file
// opened, the ExtractorImage found inside a carrier, the directory read
// with the key or password the options name.

#include <cstdint>
#include <string>
#include <vector>

#include "vexopack/commands/tool_options.h"

// What the reading does with a package whose seal does not hold
// (open_seal.h): refuse it before its directory is read, as Tolvex.exe
// does, or read on, for info, which shows the verdict.
enum SealHandling { SealRefused, SealShown };

// Opens options.paths[0] (a package, or an update that carries one),
// checks its seal and reads its directory (LoadedDirectory()), asking for
// a key or password as the options say. Only extract asks for a password:
// it guards no byte the others read. Returns "" or a one-line error;
// ClosePackage ends the reading either way.
//
// With withoutKey, a key-encrypted package for which no key is given is
// not asked about: its archive is located (the header in
// LoadedDirectory()) and the folder and file tables, which the key does
// not encrypt, are read for their counts and sizes (PackageFacts
// .namesNeedKey); the names stay unread, so LoadedDirectory() has no tables.
std::string ReadPackageDirectory(const ToolOptions& options, bool withoutKey = false,
                                 SealHandling seal = SealRefused);
// The same for a command that stops at an error: prints it, closes the
// package and returns false.
bool ReadPackageOrReport(const ToolOptions& options, SealHandling seal = SealRefused);
void ClosePackage();

// What the open file is.
struct PackageFacts {
    bool carrier;                 // an update; false: a package
    uint64_t fileSize;            // the whole file
    uint64_t imageOffset, imageSize;  // the package: all of a package's file, or the ExtractorImage
    uint64_t archiveOffset;       // the archive's header, in the file
    std::string parameters;       // an update's built-in parameters, as UTF-8
    std::vector<uint8_t> parameterBytes;  // the same as stored: UTF-16LE
    // Read without the key: the directory's counts and sizes, from tables
    // not checked against the names.
    bool namesNeedKey;
    uint16_t folderCount;
    uint32_t fileCount;
    uint64_t bytes, storedBytes;
};
void GetPackageFacts(PackageFacts* facts);

// True when the file at path is a package as the self-extractor finds
// one: a trailer at its end, or before an appended signature, pointing at
// an ArchiveHeader. For update --image, which carries the file whole.
bool IsPackageFile(const std::string& path);
