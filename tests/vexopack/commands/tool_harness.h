#pragma once
// Runs the packing tool (build/<preset>/bin/vexopack) and Tolvex.exe under
// Wine from native tests, on trees of real files in a folder of each test.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_data.h"
#include "tests/support/wine_runner.h"

using Bytes = std::vector<uint8_t>;

struct CommandRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs command in folder (a shell command line), stdin from input.
CommandRun RunIn(const std::string& folder, const std::string& command, const std::string& input = "");

// The native tool, quoted, for a command line.
std::string Tool();
// Tolvex.exe and VexoUpdater.exe of the Windows build.
std::string TolvexPath();
std::string UpdaterPath();

// A fresh, empty folder of the test's own below the build tree.
std::string FreshFolder(const std::string& name);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
void SetWriteTime(const std::string& path, int64_t seconds);

// The demo-like tree used by most tests, below root: Disk1 with files of
// every kind (compressible, noise, empty, read-only, nested, > 64 KiB), an
// empty folder, and a top-level file top.txt.
void MakeSampleTree(const std::string& root);

// Files below root/Disk1 (paths with '/'), each holding its own path's
// bytes, with write times an hour apart: trees of names for the code page
// tests.
void MakeNamedTree(const std::string& root, const std::vector<std::string>& files);

// Every file and folder below root, relative paths with '/', each with its
// type, bytes, write time and read-only flag, as one comparable text.
// Folders that hold nothing are left out unless withEmptyFolders.
std::string DescribeTree(const std::string& root, bool withEmptyFolders, const std::string& skip = "");

