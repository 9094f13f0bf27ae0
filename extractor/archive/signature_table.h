#pragma once
#include <cstdint>

// Signing tools (Authenticode) append a certificate table to a program and
// point the PE's security directory (data directory 4 of the optional
// header) at it; before that they pad the file with zero bytes to a
// multiple of 8. The archive trailer of a signed package therefore stands
// just before the padding, not at the file's end. This file finds the
// table through the headers, read with ArchiveReadAt (archive_host.h) and
// bounds-checked against every field, as the headers may be hostile.

// The padding that signing adds: at most this many bytes below the table.
constexpr uint32_t SignaturePaddingLimit = 7;
// A certificate table holds at least one WIN_CERTIFICATE header.
constexpr uint32_t CertificateHeaderSize = 8;

// Sets tableOffset to where the certificate table starts when the file
// (fileLength bytes) is a PE image whose security directory points at a
// table that lies after its headers and ends exactly at the file's end;
// otherwise to fileLength (no signature: the file is read as it is).
// Returns 0, or 100 (SystemError) when a read fails.
int32_t FindSignatureTable(uint64_t fileLength, uint64_t* tableOffset);

// The same over any file: read fills buffer with up to count bytes at
// position and sets got (fewer only at the end), returning 0 or 100.
typedef int32_t (*HeaderRead)(void* context, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got);
int32_t FindSignatureTableIn(HeaderRead read, void* context, uint64_t fileLength, uint64_t* tableOffset);
