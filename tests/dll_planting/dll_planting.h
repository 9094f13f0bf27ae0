#pragma once
// Planting a DLL beside a Windows program run under Wine (see
// CMakeLists.txt here). Typical use:
//   PlantDll(folder);  // folder holds the program
//   run the program with WINEDLLOVERRIDES=PlantedDllOverride()
//   EXPECT_EQ("", PlantedDllLoads(folder));
#include <string>
#include <vector>

// Copies the planted DLL into folder under name and forgets earlier loads.
// False when the DLL is not built (build the windows preset first).
bool PlantDll(const std::string& folder, const std::string& name = "version.dll");

// The programs (Windows paths, one a line) that loaded a DLL planted in folder.
std::string PlantedDllLoads(const std::string& folder);

// The WINEDLLOVERRIDES value that makes Wine load the named DLLs from a
// program's folder before its own copy, as Windows would search them.
std::string PlantedDllOverride(const std::string& names = "version");

// The probe that loads version.dll by name ("guarded": after restricting
// the search to the system folder).
std::string DllSearchProbe();

// The DLL names in a PE file's import and delay-import tables, as written
// there; empty when the file is no PE image with a readable table.
// tableReadable tells a file without imports from an unreadable one.
std::vector<std::string> ImportedDllNames(const std::string& exePath, bool* tableReadable);

// True for the system's own DLLs that a program of ours may import: the
// kernel, the C run time, the user interface, the shell and the security calls.
bool IsSystemDllName(const std::string& name);
