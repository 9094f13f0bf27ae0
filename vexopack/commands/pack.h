#pragma once
// What pack shares with update: the programs it wraps, the package
// written, the summary of a failure.

#include <cstdio>
#include <string>

#include "vexopack/commands/secrets.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/tree/tree_scan.h"
#include "vexopack/writer/archive_writer.h"

// Finds a program: the path given, else name beside the tool, else in the
// build tree's build/windows/bin. Returns "" when none exists.
std::string FindProgram(const std::string& given, const char* name);

// Writes the package for tree to output (a new file, at its start), each
// file read once and refused when its stamp after reading differs from the
// one the scan saw. Returns "" or a one-line error; report receives the
// facts of the archive.
std::string WritePackage(const ToolOptions& options, const PackSecrets& secrets, const PackTree& tree,
                         const std::string& extractorPath, FILE* output, ArchiveWriteReport* report);

// The summary of a package written for fileCount files: bytes in, the
// whole output (what the user ships), and the archive behind the
// extractor with its ratio to the bytes in (the extractor's fixed size
// says nothing of how the files were stored).
std::string PackedSummary(const ToolOptions& options, size_t fileCount, const ArchiveWriteReport& report);

// The summary of a pack or update that failed (unless --quiet): the output
// goes in place whole or not at all, so nothing was written, and an
// existing output is as it was.
void ReportNothingWritten(const ToolOptions& options);
