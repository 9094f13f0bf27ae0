#pragma once
// The questions of the tool's reading: the key and password the archive
// reader asks for (AskKey, AskPassword in archive_host.h, defined in
// vexopack_reader_host.cpp with the reader's other callbacks), and
// extract's overwrite question.

#include <string>

#include "extractor/target_rules.h"
#include "vexopack/vexopack_tool.h"

// Where the answers to the key and password questions come from while the
// next package is read; forgets the last error.
void SetReaderSecrets(const SecretSource& key, const SecretSource& password);

// Why a key or password could not be had (no source given and no terminal,
// an unreadable file or variable); "" when none was asked for or every
// answer was read.
const std::string& ReaderSecretError();

// Asks whether the existing file at path is overwritten. At the end of the
// input the answer is No, for this file and every later one: inputEnded
// is set and later calls answer No without asking.
OverwriteAnswer AskOverwrite(const std::string& path, bool* inputEnded);
