#pragma once
#include <cstdint>

#include "extractor/archive/package_seal.h"

// The seal's checks over the archive's file, read through ArchiveReadAt
// (archive_host.h): Tolvex.exe's of its own slot, and the tool's, which
// first finds the slot in the package.

// The CRC-32 of length bytes at start of the archive's file, read through
// ArchiveReadAt (archive_host.h). Returns 0, 3 (the file ends before) or 100.
int32_t DigestArchive(uint64_t start, uint32_t length, uint32_t* crc);

// Tolvex.exe's check of its own slot's fields: 0 when there is no seal or
// the archive is the one sealed, 3 (ArchiveBroken) when it is not or
// cannot be located, 100 when a read fails. Reads the archive once.
int32_t CheckArchiveSeal(const uint8_t fields[SealFieldsSize]);

// The position of the first slot that lies wholly below limit in the
// archive's file (archive_host.h), or NoSealSlot. Returns 0 or 100.
int32_t FindSealSlot(uint64_t limit, uint64_t* slot);
