#pragma once
#include <cstdint>

#include "extractor/archive/archive_format.h"

// What the archive reader needs from the program it is linked into. Each
// program (Tolvex.exe, the packing tool, tests, fuzzers) defines these plain
// functions once; the reader itself touches no file, console or system call.

// The archive's file. ArchiveFileSize gives its size in bytes. ArchiveReadAt
// reads up to count bytes at position (from the file's first byte) and sets
// got to the bytes that arrived, fewer than count only at the end of the
// file. Both return 0, or 100 (SystemError) when the system call fails; the
// program keeps the system's error code for its report.
int32_t ArchiveFileSize(uint64_t* size);
int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got);

// The key question: 0 once a typed key passed CheckKey against keyCheckBlock
// (the cipher then holds its schedule), 4 (KeyWrong) after three rejections.
int32_t AskKey(const uint8_t keyCheckBlock[16]);

// The password question: storedPassword is the archive's password, ended by
// a zero within its decoded bytes; inputBuffer has room for
// PasswordInputLimit bytes and a terminator. 0 when accepted, 1
// (PasswordWrong) after three rejections.
int32_t AskPassword(const char* storedPassword, char* inputBuffer);

// The per-file bar: ProgressAdvance(done) after every piece of an entry that
// reached its sink (DecodeEntry); done counts as listed in entry_reader.h.
void ProgressAdvance(uint32_t done);

// True when byte starts a double-byte character in the code page of the
// archive's names (on Windows: the ANSI code page), so that its second byte
// is never taken for a backslash, a slash or a colon.
bool IsCodePageLeadByte(uint8_t byte);

// The name's UTF-16 units in upper case as the file system compares names
// that differ in letter case: name holds length bytes in the code page of
// the archive's names (on Windows: the ANSI code page), converted as the
// system's file calls convert ANSI names. Writes at most room units into
// folded and returns their count, or 0 when the name does not convert or
// needs more room (name_check.h then folds its bytes).
uint32_t FoldNameCase(const char* name, uint32_t length, uint16_t* folded, uint32_t room);
