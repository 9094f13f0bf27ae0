#pragma once
// Deliberately broken archives for tests of the readers. The packing tool's
// writer only ever writes sound archives; these helpers take one apart with
// the tests' own parser (tests/vexopack/writer/archive_parse.h), change it and put it
// back together, so a reader test sees exactly one fault. A package behind
// Tolvex.exe is sealed anew afterwards, as a hostile writer would seal it,
// so the fault reaches the reader's own checks and not only the seal's.

#include <cstdint>
#include <string>
#include <vector>

#include "vexopack/writer/archive_writer.h"

// index picks the file, folder record or name block a defect applies to (0
// when not said otherwise; out of range: nothing changes), value is the
// defect's parameter. With any defect set the names are not checked, so a
// description may hold "..", "CON", "a\b" or two names that differ only in
// letter case.
enum ArchiveDefectKind : int32_t {
    DefectNone = 0,
    DefectUncheckedNames,        // only skips the name checks
    DefectSignature,             // header bytes 4-5 not "QX"
    DefectVersion,               // flags version bits 4-6 set to value (not 5)
    DefectTrailerOffset,         // the trailer holds value instead of the image size
    DefectDirectoryOffset,       // header directoryOffset := value
    DefectCutDirectory,          // the last value bytes of the directory left out, trailer kept
    DefectFolderCycle,           // folder record index: firstChild := index (itself)
    DefectFolderSharedChild,     // folder record index: nextSibling := its own firstChild, or itself
    DefectFolderLinkRange,       // folder record index: firstChild := folder count
    DefectFolderIdDuplicate,     // folder record index: folderId := that of record 0
    DefectFolderIdZero,          // folder record index: folderId := 0
    DefectFileFolderUnknown,     // file index: folderId := folder count + 1
    DefectFileNameRefOffset,     // file index: nameRef offset := decodedSize of its block
    DefectFileNameRefBlock,      // file index: nameRef block := name block count
    DefectFolderNameRefOffset,   // folder record index: nameRef offset := decodedSize of its block
    DefectNameUnterminated,      // name block index: its last byte (a terminator) left out
    DefectNameBlockShort,        // name block index: decodedSize := frames' output + value
    DefectNameBlockLong,         // name block index: decodedSize := frames' output - value
    DefectFolderTableShort,      // folder count + value (the table decodes short)
    DefectFolderTableLong,       // folder count - value (the table decodes long)
    DefectFileTableShort,        // file count + value
    DefectFileTableLong,         // file count - value
    DefectFileCodedSizeShort,    // file table codedSize - value (a frame runs past it)
    DefectFileDataOffset,        // file index: dataOffset += value (may reach the directory)
    DefectFileStoredSizeLong,    // file index: storedSize += value
    DefectFileStoredSizeShort,   // file index: storedSize -= value (frames run past it)
    DefectFileSizeLong,          // file index: fileSize += value
    DefectFileSizeShort,         // file index: fileSize -= value
    DefectEntryByte,             // file index: the entry's data byte number value XOR 0xFF
    DefectPasswordFrame,         // the PasswordBlock's frame header claims value payload bytes
};

struct ArchiveDefect {
    ArchiveDefectKind kind;
    uint32_t index;
    uint32_t value;
};

// Writes description into archive as WriteArchiveToMemory does, then breaks
// the sound archive by defect. With a defect, every name is written as a
// placeholder the writer accepts and put back afterwards, packed into name
// blocks by the writer's rule; report (may be null) then describes the
// broken archive. Returns the writer's result.
WriterResult WriteBrokenArchive(const ArchiveDescription* description, ArchiveDefect defect,
                                const uint8_t* programImage, uint32_t programSize,
                                std::vector<uint8_t>* archive, ArchiveWriteReport* report = nullptr);

// Fills the seal slot of package's program image (archiveOffset bytes) with
// the seal of the archive as it now is, when the slot holds a seal; a
// package without one is left as it is.
void SealPackage(std::vector<uint8_t>* package, uint32_t archiveOffset);

// Breaks a sound archive in place; keyText decrypts its name blocks when it
// is key-encrypted. False when the archive cannot be taken apart.
bool BreakArchive(std::vector<uint8_t>* archive, ArchiveDefect defect, const std::string& keyText = "");
