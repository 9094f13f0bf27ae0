#pragma once
#include <cstdint>

#include "updater/utf16_text.h"

// The updater's settings and their parser, shared by the two passes (the
// built-in parameter block, then the real command line).

constexpr uint32_t PathBufferSize = 260;          // at most 259 characters
constexpr uint32_t SetupParametersSize = 1024;    // at most 1023 characters

struct UpdaterOptions {
    Utf16Unit setupFile[PathBufferSize];
    Utf16Unit setupParameters[SetupParametersSize];
    Utf16Unit folderName[PathBufferSize];
    bool noSetup;
    bool deleteWithoutAsking;
    bool waitForSetup;
    bool hideConsole;
};

// "Disk1\Setup.exe", no parameters, "Disk1", setup run, asked, waited for,
// console hidden.
void SetDefaultOptions(UpdaterOptions* options);

enum ParseResult : int {
    ParseDone = 0,
    ParseShowUsage = 1,     // "/?": the caller prints the usage text and ends with 1
    ParseValueMissing = 2,  // "/S", "/A" or "/F" was the last argument
    ParseValueTooLong = 3,  // the value does not fit its setting; nothing of it is kept
};

// Applies args (entry 0 stands for the program name and is not looked at;
// the list ends with a null entry) to options and to logMask ("/V").
// Logs "Parameter %s" for each option argument, the "SetMask" line, and at
// level 1 the error lines of the two value failures. On a failure,
// failedOption names the option as the table writes it ("/S", "/A", "/F")
// and the caller ends the run; the settings parsed so far stay.
ParseResult ParseOptions(const Utf16Unit* const* args, UpdaterOptions* options,
                         uint32_t* logMask, const Utf16Unit** failedOption);
