#pragma once
// Process-wide state and the steps of VexoUpdater.exe (Win32 side).
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "updater/own_names.h"
#include "updater/update_options.h"

// Settings, written only by the two option passes.
extern UpdaterOptions updaterOptions;
// The path the system gave for the program file: used to open it.
extern wchar_t systemPath[OwnPathSize];
// The same path upper-cased: for ownName and the location checks.
extern wchar_t ownPath[OwnPathSize];
extern wchar_t ownName[OwnPathSize];
// The temporary extractor's relative name, set by WriteExtractorImage.
extern wchar_t extractorPath[ExtractorPathSize];
// The temporary extractor, open for reading (read sharing only) from the
// check after writing until RunExtractor has waited for it.
extern HANDLE extractorImage;
// The process exit code.
extern uint32_t exitCode;

// Log writer state (log_writer.cpp). LogMask is set to LogMaskInitial at
// the entry, before the first line.
extern uint32_t LogMask;
extern wchar_t logPath[OwnPathSize];
// Sets logPath to tempFolder + ownName + ".log" (BuildLogPath) together
// with the place the file's handle must show; leaves it empty, and the log
// silent, when either cannot be had.
void SetLogPath(const wchar_t* tempFolder, const wchar_t* ownName);

// Standard input and output straight from msvcrt's stream table, as the
// header's _iob names it: its stdin and stdout go through a library
// wrapper whose unwind table alone would take a section of the file.
inline FILE* StandardInput()
{
    return &_iob[0];
}
inline FILE* StandardOutput()
{
    return &_iob[1];
}

// Both passes of the option parser; ends the process on "/?" and on a
// missing or overlong value (updater_main.cpp).
void ApplyOptions(const wchar_t* const* args);
// Formatted console text on standard output, formatted by the run time's
// own wide printf ("%s" a UTF-16 string) and written as it converts it.
void ConsolePrint(const wchar_t* format, ...);
// Ends the process through the run time's exit, so standard output is flushed.
[[noreturn]] void EndProcess(uint32_t code);

// Carrier steps (carrier_reader.cpp), each continuing at the file position
// the previous one left. Each ends the process with 1 on a failure.
void FindPayloadMarker(HANDLE file);
void ReadParameterBlock(HANDLE file);
void WriteExtractorImage(HANDLE file);
// Deletes the temporary extractor after extractorImage was closed, only
// while its name still leads to the file this run wrote; logs the deletion.
void DeleteExtractorImage();

// Child runs (child_runs.cpp). Each returns only when exitCode is 0.
// With holdSetup, RunExtractor holds the Setup location (HoldSetup) the
// moment the extractor has ended with 0; RunSetup releases it.
void RunExtractor(bool holdSetup);
void RunSetup();

// The Setup location (setup_hold.cpp). The shell starts no program by a
// path of MAX_PATH characters or more.
constexpr DWORD SetupPathSize = MAX_PATH;
// The full path of setupFile from the current folder, short names spelled
// out long: the path that is held and checked and that Setup is started by.
extern wchar_t setupPath[SetupPathSize];
// Opens and checks, without logging, what the path leads to: each folder
// on its way below the current folder, however the path spells that folder
// (none for a path that does not lead through it), held without delete sharing, a folder and no link; then the
// file, held with read sharing only, a plain file that lies where the path
// says and is what the path opens. What failed is kept for SetupHeld.
void HoldSetup();
// True when HoldSetup held everything and the path still opens the held
// file; otherwise logs the failure's line (GetFileAttributes for a missing
// file, as before the start) and returns false.
bool SetupHeld();
// Closes what HoldSetup holds; nothing is held afterwards.
void ReleaseSetup();

// Folder removal (folder_removal.cpp); neither call fails the run itself.
// RemoveLeftoverFolder removes a leftover before the extraction; the caller
// looks whether anything of that name is left. RemoveFolderTree removes the
// extracted folder after Setup; RunSetup does not call it when Setup was
// started and not waited for ("/W"), since Setup may still run from it.
void RemoveLeftoverFolder(const wchar_t* path);
void RemoveFolderTree(const wchar_t* path);
