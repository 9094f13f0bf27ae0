#pragma once
// What an update does with its built-in parameters when the command line
// adds nothing, as the updater's own tokenizer and option parser read
// them: what info shows and diff compares.

#include <string>
#include <vector>

#include "vexopack/commands/package_open.h"

struct UpdateRun {
    std::vector<std::string> tokens;
    bool tooManyTokens = false;
    std::string setupFile = "Disk1\\Setup.exe", setupParameters, folderName = "Disk1";
    bool noSetup = false, deleteWithoutAsking = false, waitForSetup = true, hideConsole = true, verbose = false;
    std::string refusal;  // why every run of the update ends with 1, or ""
    bool setupInPackage = false;
    bool setupKnown = true;  // false: the names need the key
};

// The run of the open update (facts of the package read), the Setup looked
// up in the loaded directory.
UpdateRun ReadUpdateRun(const PackageFacts& facts);
