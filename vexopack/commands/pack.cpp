// The pack command, and the program look-ups that pack and update share.
// See pack.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vexopack/commands/commands.h"
#include "vexopack/commands/count_text.h"
#include "vexopack/commands/pack.h"
#include "vexopack/commands/pack_output.h"
#include "vexopack/commands/progress_meter.h"
#include "vexopack/commands/secrets.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/platform.h"
#include "vexopack/system/terminal.h"
#include "vexopack/tree/stored_names.h"
#include "vexopack/tree/tree_scan.h"
#include "vexopack/writer/frame_pool.h"

namespace fs = std::filesystem;

namespace {

// What a pack shows as it goes: with -v each entry's stored path on
// standard output, in the scan's order, each file as the writer starts to
// read it, with the folders and the empty files (never read) before it;
// on a terminal the progress line on standard error.
struct PackWatch {
    const PackTree* tree;
    bool verbose;
    std::vector<size_t> filePlace;  // file index: its place in tree->entryOrder
    size_t named;                   // entries of entryOrder named so far
    uint32_t filesStarted;
    ProgressMeter meter;
};

void NameEntriesTo(PackWatch* w, size_t end)
{
    const PackTree& t = *w->tree;
    end = std::min(end, t.entryOrder.size());
    for (; w->named < end; ++w->named) {
        int32_t entry = t.entryOrder[w->named];
        if (entry >= 0) ++w->filesStarted;
        if (!w->verbose) continue;
        ClearMeter(&w->meter);
        if (entry >= 0) printf("%s\n", ShownText(t.entryPaths[size_t(entry)]).c_str());
        else printf("%s/\n", ShownText(t.folderPaths[size_t(-1 - entry)]).c_str());
    }
    if (w->verbose) fflush(stdout);
}

void ShowProgress(void* context, uint64_t done, uint64_t)
{
    auto* w = static_cast<PackWatch*>(context);
    AdvanceMeter(&w->meter, done, w->filesStarted);
}

// One file to pack, read through the writer's read callback: opened at its
// first byte, and closed at its end, where it must still be the file the
// scan saw, unchanged. Otherwise a package could hold a torn file: part of
// one version and part of the next.
struct InputRead {
    PackWatch* watch;
    uint32_t file;
    const std::string* path;
    const FileStamp* seen;
    InputHandle handle;
    bool done;     // read to its end and found unchanged
    bool changed;  // found changed (or another file in its place)
};

// Closes the file; true when it is the one the scan saw, unchanged.
bool FinishInput(InputRead* r)
{
    FileStamp now;
    bool same = GetInputStamp(r->handle, &now) && SameStamp(now, *r->seen);
    CloseInput(r->handle);
    r->handle = NoInput;
    r->done = same;
    r->changed = !same;
    return same;
}

// The writer reads each file once, in order, up to its size and then one
// byte more, which must not come: the end is the call that gets fewer bytes
// than it asked for (an empty file is never read; see CheckUnreadInputs).
int32_t ReadInputEntry(void* context, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    auto* r = static_cast<InputRead*>(context);
    *got = 0;
    if (r->handle == NoInput) {
        if (r->done || r->changed || position != 0) return 1;
        NameEntriesTo(r->watch, r->watch->filePlace[r->file] + 1);
        r->handle = OpenInput(*r->path);
        if (r->handle == NoInput) return 1;
        FileStamp now;
        // Replaced or written since the scan: refused before a byte is taken.
        if (!GetInputStamp(r->handle, &now) || !SameStamp(now, *r->seen)) {
            FinishInput(r);
            return 1;
        }
    }
    if (!ReadInput(r->handle, buffer, count, got)) return 1;
    if (*got < count && !FinishInput(r)) return 1;
    return 0;
}

// Files the writer had no byte to read from: each must still look as the
// scan saw it. Returns the index of the first that does not, or -1.
int32_t CheckUnreadInputs(std::vector<InputRead>* reads)
{
    for (size_t i = 0; i < reads->size(); ++i) {
        InputRead& r = (*reads)[i];
        FileStamp now;
        if (!r.done && r.handle == NoInput && !r.changed &&
            (!GetPathStamp(*r.path, &now) || !SameStamp(now, *r.seen)))
            r.changed = true;
        if (r.changed) return int32_t(i);
    }
    return -1;
}

// What the writer's failure means for the user, naming the entry.
std::string DescribeFailure(WriterResult result, const ArchiveWriteReport& report, const PackTree& tree,
                            const std::vector<InputRead>& reads)
{
    int32_t file = report.failedFile;
    bool known = file >= 0 && size_t(file) < tree.entryPaths.size();
    if (known && (result == WriterSourceChanged || (result == WriterSourceFailed && reads[size_t(file)].changed)))
        return "'" + tree.entryPaths[size_t(file)] + "' changed while it was packed";
    std::string text = WriterResultText(result);
    if (known)
        text += ": " + tree.entryPaths[size_t(file)];
    else if (report.failedFolder >= 0 && size_t(report.failedFolder) < tree.folderNames.size())
        text += ": folder " + tree.folderNames[size_t(report.failedFolder)];
    return text;
}

}  // namespace

std::string FindProgram(const std::string& given, const char* name)
{
    std::error_code ec;
    if (!given.empty()) return fs::is_regular_file(fs::u8path(given), ec) ? given : "";
    std::vector<std::string> candidates;
    std::string self = ToolProgramPath();
    if (!self.empty()) {
        fs::path dir = fs::u8path(self).parent_path();
        candidates.push_back((dir / name).u8string());
        // The build tree: build/native/bin/vexopack beside build/windows/bin.
        candidates.push_back((dir / ".." / ".." / "windows" / "bin" / name).u8string());
    }
    candidates.push_back((fs::path("build") / "windows" / "bin" / name).u8string());
    for (const std::string& c : candidates)
        if (fs::is_regular_file(fs::u8path(c), ec)) return c;
    return "";
}

std::string WritePackage(const ToolOptions& options, const PackSecrets& secrets, const PackTree& tree,
                         const std::string& extractorPath, FILE* outputFile, ArchiveWriteReport* report)
{
    const std::string& key = secrets.key;
    const std::string& password = secrets.password;
    // The tree holds names as the scan found them; the archive in the code page.
    std::vector<std::string> folderNames = StoredNames(tree.folderNames), fileNames = StoredNames(tree.fileNames);
    std::vector<WriterFolder> folders(tree.folderNames.size());
    for (size_t i = 0; i < folders.size(); ++i)
        folders[i] = {folderNames[i].c_str(), tree.folderParents[i]};
    std::vector<WriterFile> files(tree.fileNames.size());
    std::vector<InputRead> reads(files.size());
    PackWatch watch{&tree, options.verbose, std::vector<size_t>(files.size()), 0, 0, ProgressMeter{}};
    for (size_t place = 0; place < tree.entryOrder.size(); ++place)
        if (tree.entryOrder[place] >= 0) watch.filePlace[size_t(tree.entryOrder[place])] = place;
    uint64_t totalBytes = 0;
    for (uint64_t size : tree.fileSizes) totalBytes += size;
    StartMeter(&watch.meter, IsTerminal(2) ? stderr : nullptr, totalBytes, uint32_t(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        reads[i] = {&watch, uint32_t(i), &tree.filePaths[i], &tree.fileStamps[i], NoInput, false, false};
        WriterFile& f = files[i];
        f = WriterFile{};
        f.name = fileNames[i].c_str();
        f.folder = tree.fileFolders[i];
        f.attributes = tree.fileAttributes[i];
        // Reading a file for packing changes its access time, and Linux
        // keeps no creation time that the Windows build would see: both
        // are stored as the write time, so that one tree gives the same
        // package on every system and at every pack.
        f.accessTime = TimeAsWrite;
        f.writeTime = tree.fileWriteTimes[i];
        f.creationTime = TimeAsWrite;
        f.fileSize = tree.fileSizes[i];
        f.source = {EntryFromReader, nullptr, nullptr, ReadInputEntry, &reads[i]};
        f.method = options.method;
    }
    ArchiveDescription d{};
    d.folders = folders.data();
    d.folderCount = uint32_t(folders.size());
    d.files = files.data();
    d.fileCount = uint32_t(files.size());
    d.codePage = StoredNameCodePage();
    if (options.key.kind != SecretNone) {
        d.keyText = reinterpret_cast<const uint8_t*>(key.data());
        d.keyLength = uint32_t(key.size());
    }
    if (options.password.kind != SecretNone) d.password = password.c_str();
    // Every folder is made first, so that empty folders appear as list
    // shows them; --no-empty-folders left them out of the tree instead.
    d.createFolders = !options.tree.noEmptyFolders;
    d.threads = options.jobs != 0 ? options.jobs : SystemThreadCount();
    d.progress = ShowProgress;
    d.progressContext = &watch;

    ArchiveOutput output;
    AttachFileOutput(outputFile, &output);
    WriterResult result = WriteArchiveWithProgramFile(&d, extractorPath.c_str(), &output, report);
    bool written = ReleaseFileOutput(&output) == 0;
    for (InputRead& r : reads) CloseInput(r.handle);  // those a failure left open
    if (result == WriterOk) {
        NameEntriesTo(&watch, tree.entryOrder.size());
        AdvanceMeter(&watch.meter, totalBytes, watch.filesStarted);
    }
    ClearMeter(&watch.meter);
    if (result == WriterOk) {
        int32_t changed = CheckUnreadInputs(&reads);
        if (changed >= 0) return "'" + tree.entryPaths[size_t(changed)] + "' changed while it was packed";
    }
    if (result == WriterProgramFailed) return "cannot read the self-extractor '" + extractorPath + "'";
    if (result != WriterOk) return DescribeFailure(result, *report, tree, reads);
    if (!written) return "cannot write the package";
    if (report->sealSlot == NoSealSlot)
        fprintf(stderr, "vexopack: warning: the self-extractor '%s' has no seal slot: the package is not sealed\n",
                extractorPath.c_str());
    return "";
}

std::string PackedSummary(const ToolOptions& options, size_t fileCount, const ArchiveWriteReport& report)
{
    uint64_t archive = report.totalSize - report.archiveOffset;
    double ratio = report.bytesIn == 0 ? 0.0 : 100.0 * double(archive) / double(report.bytesIn);
    char percent[32];
    snprintf(percent, sizeof percent, "%.1f%%", ratio);
    return ShownText(options.output) + ": " + Counted(fileCount, "file") + ", " + Counted(report.bytesIn, "byte") +
           " in, " + Counted(report.totalSize, "byte") + " out, the archive " + Counted(archive, "byte") +
           (report.bytesIn == 0 ? std::string("") : std::string(", ratio ") + percent);
}

void ReportNothingWritten(const ToolOptions& options)
{
    if (options.quiet) return;
    FileFacts facts;
    bool existing = GetFileFacts(options.output, &facts);
    printf("%s: nothing written%s\n", ShownText(options.output).c_str(), existing ? " (the existing file is as it was)" : "");
}

int RunPack(const ToolOptions& options)
{
    std::string extractor = FindProgram(options.extractor, "Tolvex.exe");
    if (extractor.empty()) {
        ToolError(options.extractor.empty() ? "no Tolvex.exe found beside the tool or in build/windows/bin; "
                                              "give --extractor FILE"
                                            : "the self-extractor '" + options.extractor + "' does not exist");
        ReportNothingWritten(options);
        return ExitFailed;
    }
    PackTree tree;
    PackSecrets secrets;
    ScratchOutput scratch;
    ArchiveWriteReport report{};
    std::string error = ScanPackTree(options.tree, &tree, ToolError);
    if (error.empty()) error = CheckOutputIsNoInput(options, {{"the self-extractor", extractor}}, &tree);
    if (error.empty()) error = ReadPackSecrets(options, &secrets);
    if (error.empty()) error = OpenScratch(options.output, &scratch);
    if (error.empty()) error = WritePackage(options, secrets, tree, extractor, scratch.file, &report);
    if (error.empty()) error = PutScratchInPlace(&scratch);
    if (!error.empty()) {
        DropScratch(&scratch);
        ToolError(error);
        ReportNothingWritten(options);
        return ExitFailed;
    }
    if (!options.quiet) printf("%s\n", PackedSummary(options, tree.fileNames.size(), report).c_str());
    return ExitOk;
}
