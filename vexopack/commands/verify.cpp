// verify: every entry of a package or an update decoded, through the
// self-extractor's own archive reader (extractor/archive), and checked to
// lie back to back from the header to the directory; nothing is written.
#include <cstdio>
#include <string>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/commands/commands.h"
#include "vexopack/commands/count_text.h"
#include "vexopack/commands/entry_meter.h"
#include "vexopack/commands/entry_stream.h"
#include "vexopack/commands/entry_text.h"
#include "vexopack/commands/package_open.h"
#include "vexopack/commands/progress_meter.h"
#include "vexopack/commands/result_text.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/platform.h"

namespace {

struct VerifyJobs {
    uint64_t total = 0;
    uint32_t files = 0;     // entries decoded whole
    bool verbose = false;
    ProgressMeter meter;
    std::string error;
};

int32_t VerifyOpen(void*, uint32_t) { return Success; }

int32_t VerifyWrite(void* context, uint32_t, const uint8_t*, uint32_t count)
{
    auto* v = static_cast<VerifyJobs*>(context);
    v->total += count;
    AdvanceMeter(&v->meter, v->total, v->files);
    return Success;
}

int32_t VerifyClose(void* context, uint32_t job, int32_t result)
{
    auto* v = static_cast<VerifyJobs*>(context);
    FileRecord f;
    GetFileRecord(job, &f);
    if (result != Success) {
        v->error = EntryPath(f, PathSeparator()) + ": " + ResultText(result);
        return result;
    }
    ++v->files;
    if (v->verbose) NameEntryDone(&v->meter, EntryPath(f, '/'));
    AdvanceMeter(&v->meter, v->total, v->files);
    return Success;
}

}  // namespace

int RunVerify(const ToolOptions& options)
{
    std::string error = ReadPackageDirectory(options);
    const ArchiveDirectory& d = LoadedDirectory();
    VerifyJobs jobs;
    jobs.verbose = options.verbose;
    if (error.empty()) StartDirectoryMeter(&jobs.meter);
    EntryStream* stream = nullptr;
    if (error.empty()) stream = StartEntryStream(EntryThreads(options), EntryJobSink{VerifyOpen, VerifyWrite, VerifyClose, &jobs});
    // Beyond what the reader needs: a writer lays the entries back to back
    // from the header to the directory, so a gap or an overlap is damage.
    uint64_t expected = d.dataStart;
    for (uint32_t i = 0; error.empty() && i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        uint64_t bytes = EntryArchiveBytes(f);
        if (bytes != 0 && f.dataOffset != expected) {
            // An entry before it that fails is the first fault.
            if (FinishEntries(stream) != Success) break;
            error = "entries are not laid out back to back (at " + EntryPath(f, PathSeparator()) + ")";
            break;
        }
        expected += bytes;
        if (QueueEntry(stream, f, i) != Success) break;
    }
    int32_t finished = stream != nullptr ? FinishEntries(stream) : Success;
    // A stream that could not set up its decoders fails before any job.
    if (finished != Success) error = jobs.error.empty() ? ResultText(finished) : jobs.error;
    StopEntryStream(stream);
    ClearMeter(&jobs.meter);
    if (error.empty() && expected != d.directoryOffset) error = "the entries do not end where the directory starts";
    if (!error.empty()) {
        ToolError(error.front() == '\'' ? error : "'" + options.paths[0] + "': " + error);
        ClosePackage();
        return ExitFailed;
    }
    printf("%s: intact, %s, %s, %s\n", ShownText(options.paths[0]).c_str(), Counted(d.folderCount, "folder").c_str(),
           Counted(d.fileCount, "file").c_str(), Counted(jobs.total, "byte").c_str());
    ClosePackage();
    return ExitOk;
}
