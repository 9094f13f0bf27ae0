#pragma once
// The questions of the tool's reading: the key and password the archive
// reader asks for (AskKey, AskPassword in archive_host.h, defined in
// reader_host.cpp with the reader's other callbacks), and
// extract's overwrite question.

#include <string>

#include "extractor/target_rules.h"
#include "vexopack/commands/tool_options.h"

// Where the answers to the key and password questions come from while the
// next package is read; forgets the last error. The password is stored in
// the archive and guards nothing the reader decodes, so a command that
// does not extract passes its question without an answer (askPassword
// false) unless a password was given, which is then checked.
void SetReaderSecrets(const SecretSource& key, const SecretSource& password, bool askPassword = true);

// The SHA-256 (hexadecimal) of the password stored in the package read
// last, "" when it has none: diff tells a changed password by it.
const std::string& StoredPasswordDigest();

// Why a key or password could not be had (no source given and no terminal,
// an unreadable file or variable); "" when none was asked for or every
// answer was read.
const std::string& ReaderSecretError();

// Asks whether the existing file at path is overwritten, on standard
// error, so that standard output holds only what the command prints; the
// answer is the first character of a line of standard input, the rest of
// the line is passed over, and an answer that is none of Yes, No, All asks
// again. Returns Success with the answer, or Aborted at the end of the
// input, where Tolvex.exe ends its run with that result too.
int32_t AskOverwrite(const std::string& path, OverwriteAnswer* answer);
