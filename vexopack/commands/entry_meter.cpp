// What verify and extract show while they run. See entry_meter.h.
#include <cstdio>
#include <string>

#include "extractor/archive/directory_reader.h"
#include "vexopack/commands/entry_meter.h"
#include "vexopack/commands/progress_meter.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/system/terminal.h"

void StartDirectoryMeter(ProgressMeter* meter)
{
    const ArchiveDirectory& d = LoadedDirectory();
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        bytes += f.fileSize;
    }
    // Only a terminal gets the line: redirected, standard error holds
    // nothing but questions and errors.
    StartMeter(meter, IsTerminal(2) ? stderr : nullptr, bytes, d.fileCount);
    AdvanceMeter(meter, 0, 0);
}

void NameEntryDone(ProgressMeter* meter, const std::string& path)
{
    ClearMeter(meter);
    printf("%s\n", ShownText(path).c_str());
    fflush(stdout);
}
