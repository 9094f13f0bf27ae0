// verify: every entry of a package or an update decoded, through the
// self-extractor's own archive reader (extractor/archive), and checked to
// lie back to back from the header to the directory; nothing is written.
// With --against DIR also compared with the tree below DIR, walked as pack
// walks it (-C DIR .), so that it holds exactly what pack would store.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
#include "vexopack/system/file_open.h"
#include "vexopack/system/platform.h"
#include "vexopack/tree/tree_scan.h"

namespace {

constexpr uint32_t CompareChunkSize = 32768;  // at most what one write of the stream brings

struct VerifyJobs {
    uint64_t total = 0;
    uint32_t files = 0;     // entries decoded whole
    bool verbose = false;
    ProgressMeter meter;
    std::string error;
    // --against: the tree's file each entry is compared with (or none), and
    // whether the decoded bytes matched it; the file of the entry in turn.
    const PackTree* tree = nullptr;
    std::vector<int32_t> treeFile;
    std::vector<bool> sameBytes;
    FILE* compared = nullptr;
    uint8_t chunk[CompareChunkSize];
};

int32_t VerifyOpen(void* context, uint32_t job)
{
    auto* v = static_cast<VerifyJobs*>(context);
    if (v->tree == nullptr || v->treeFile[job] < 0) return Success;
    v->compared = OpenNamedFile(v->tree->filePaths[size_t(v->treeFile[job])].c_str(), "rb");
    v->sameBytes[job] = v->compared != nullptr;
    return Success;
}

int32_t VerifyWrite(void* context, uint32_t job, const uint8_t* bytes, uint32_t count)
{
    auto* v = static_cast<VerifyJobs*>(context);
    if (v->compared != nullptr && v->sameBytes[job])
        v->sameBytes[job] = fread(v->chunk, 1, count, v->compared) == count && memcmp(v->chunk, bytes, count) == 0;
    v->total += count;
    AdvanceMeter(&v->meter, v->total, v->files);
    return Success;
}

int32_t VerifyClose(void* context, uint32_t job, int32_t result)
{
    auto* v = static_cast<VerifyJobs*>(context);
    if (v->compared != nullptr) {
        // The file must end where the entry does.
        if (v->sameBytes[job] && fgetc(v->compared) != EOF) v->sameBytes[job] = false;
        fclose(v->compared);
        v->compared = nullptr;
    }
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

// The entries of the loaded directory against the tree: paths (folders
// too), then for each file found in both its size, write time and
// attributes; the bytes come from the decoding. One line each, on
// standard output.
struct Against {
    PackTree tree;
    std::map<std::string, int32_t> files;  // stored path: the tree's index
    std::vector<std::string> differences;
};

std::string Shown(std::string path)
{
    for (char& c : path)
        if (c == '/') c = PathSeparator();
    return path;
}

void CompareWithTree(const std::string& dir, Against* against, VerifyJobs* jobs)
{
    const ArchiveDirectory& d = LoadedDirectory();
    const PackTree& t = against->tree;
    std::map<std::string, bool> packageFolders, treeFolders;
    for (uint16_t i = 0; i < d.folderCount; ++i) {
        std::string folder = FolderPath(i, '/');
        folder.pop_back();
        packageFolders[folder] = true;
    }
    for (const std::string& folder : t.folderPaths) treeFolders[folder] = true;
    std::map<std::string, uint32_t> packageFiles;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        packageFiles[EntryPath(f, '/')] = i;
    }
    // Every path of either side once, in byte order.
    std::map<std::string, int> paths;
    for (const auto& p : packageFolders) paths[p.first] |= 1;
    for (const auto& p : packageFiles) paths[p.first] |= 2;
    for (const auto& p : treeFolders) paths[p.first] |= 4;
    for (const auto& p : against->files) paths[p.first] |= 8;
    auto note = [&](const std::string& path, const std::string& what) {
        against->differences.push_back(Shown(path) + ": " + what);
    };
    for (const auto& p : paths) {
        int in = p.second;
        bool inPackage = (in & 3) != 0, inTree = (in & 12) != 0;
        if (!inTree) note(p.first, std::string("only in the package (a ") + (in & 1 ? "folder" : "file") + ")");
        else if (!inPackage) note(p.first, std::string("only in ") + dir + " (a " + (in & 4 ? "folder" : "file") + ")");
        else if ((in & 1) != 0 && (in & 8) != 0) note(p.first, "a folder in the package, a file in " + dir);
        else if ((in & 2) != 0 && (in & 4) != 0) note(p.first, "a file in the package, a folder in " + dir);
        if ((in & 10) != 10) continue;
        FileRecord f;
        GetFileRecord(packageFiles[p.first], &f);
        size_t k = size_t(against->files[p.first]);
        if (f.fileSize != t.fileSizes[k])
            note(p.first, "size " + std::to_string(f.fileSize) + " in the package, " + std::to_string(t.fileSizes[k]) +
                              " in " + dir);
        else if (!jobs->sameBytes[packageFiles[p.first]])
            note(p.first, "the bytes differ");
        if (f.writeTime != t.fileWriteTimes[k])
            note(p.first, "written " + FormatTime(f.writeTime) + " in the package, " +
                              FormatTime(t.fileWriteTimes[k]) + " in " + dir);
        if (f.attributes != t.fileAttributes[k])
            note(p.first, "attributes " + FormatAttributes(f.attributes) + " in the package, " +
                              FormatAttributes(t.fileAttributes[k]) + " in " + dir);
    }
}

}  // namespace

int RunVerify(const ToolOptions& options)
{
    std::string error = ReadPackageDirectory(options);
    const ArchiveDirectory& d = LoadedDirectory();
    VerifyJobs jobs;
    jobs.verbose = options.verbose;
    // The tree is walked before anything is decoded, so that each entry's
    // bytes are compared as they come.
    Against against;
    if (error.empty() && !options.against.empty()) {
        TreeSelection selection = options.tree;
        selection.sources = {{".", options.against, false}};
        error = ScanPackTree(selection, &against.tree, ToolError);
        // The tree's problems name their paths below DIR, not the package.
        if (!error.empty()) {
            ToolError(error);
            ClosePackage();
            return ExitFailed;
        }
        for (size_t i = 0; i < against.tree.entryPaths.size(); ++i)
            against.files[against.tree.entryPaths[i]] = int32_t(i);
        jobs.tree = &against.tree;
        jobs.treeFile.assign(d.fileCount, -1);
        jobs.sameBytes.assign(d.fileCount, false);
        for (uint32_t i = 0; i < d.fileCount; ++i) {
            FileRecord f;
            GetFileRecord(i, &f);
            auto found = against.files.find(EntryPath(f, '/'));
            if (found != against.files.end()) jobs.treeFile[i] = found->second;
        }
    }
    if (error.empty()) StartDirectoryMeter(&jobs.meter);
    EntryStream* stream = nullptr;
    if (error.empty())
        stream = StartEntryStream(EntryThreads(options), EntryJobSink{VerifyOpen, VerifyWrite, VerifyClose, &jobs});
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
    if (jobs.compared != nullptr) fclose(jobs.compared);
    if (!error.empty()) {
        ToolError(error.front() == '\'' ? error : "'" + options.paths[0] + "': " + error);
        ClosePackage();
        return ExitFailed;
    }
    if (!options.against.empty()) {
        CompareWithTree(options.against, &against, &jobs);
        for (const std::string& line : against.differences) printf("%s\n", ShownText(line).c_str());
        if (!against.differences.empty()) {
            printf("%s: intact, but %s from %s\n", ShownText(options.paths[0]).c_str(),
                   Counted(against.differences.size(), "difference").c_str(), ShownText(options.against).c_str());
            ClosePackage();
            return ExitFailed;
        }
        printf("%s: intact and the same as %s, %s, %s, %s\n", ShownText(options.paths[0]).c_str(),
               ShownText(options.against).c_str(),
               Counted(d.folderCount, "folder").c_str(), Counted(d.fileCount, "file").c_str(),
               Counted(jobs.total, "byte").c_str());
        ClosePackage();
        return ExitOk;
    }
    printf("%s: intact, %s, %s, %s\n", ShownText(options.paths[0]).c_str(), Counted(d.folderCount, "folder").c_str(),
           Counted(d.fileCount, "file").c_str(), Counted(jobs.total, "byte").c_str());
    ClosePackage();
    return ExitOk;
}
