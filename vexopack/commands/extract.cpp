// extract: the files of a package or an update written below a folder,
// decoded through the self-extractor's own archive reader
// (extractor/archive) and decided by its rules (extractor/target_rules.h),
// so the tool writes what Tolvex.exe would and refuses what it refuses.
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/target_rules.h"
#include "vexopack/commands/commands.h"
#include "vexopack/commands/count_text.h"
#include "vexopack/commands/entry_meter.h"
#include "vexopack/commands/entry_stream.h"
#include "vexopack/commands/entry_text.h"
#include "vexopack/commands/extract_writers.h"
#include "vexopack/commands/package_open.h"
#include "vexopack/commands/progress_meter.h"
#include "vexopack/commands/reader_host.h"
#include "vexopack/commands/result_text.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/extract_targets.h"
#include "vexopack/system/interrupt_cleanup.h"
#include "vexopack/system/platform.h"
#include "vexopack/tree/stored_names.h"

namespace {

// Folders held for queued entries at most; past it the queued entries are
// written first, so that a directory of many folders never runs the tool
// out of descriptors.
constexpr uint32_t HeldFolderLimit = 64;

// One entry on its way to the disk, decided before its bytes are decoded.
struct ExtractJob {
    ExtractFolder* folder;  // the folder the decision looked in, held until the job ends
    const char* name;       // the entry's name in the loaded directory
    std::string shown;      // its path for messages
    bool replace;           // an existing file, replaced through a scratch file
    FileRecord record;
};

struct ExtractJobs {
    std::vector<ExtractJob> jobs;
    ExtractFile* file = nullptr;          // of the job being written
    char scratch[ReplacementNameSize];    // its scratch name when it replaces
    uint32_t closed = 0;                  // jobs finished, written or failed
    uint32_t written = 0;
    std::string error;
    // Files written on other threads, taken back in order; after the first
    // that failed, those posted later are removed as they come back.
    ExtractWriters* writers = nullptr;
    bool writeFailed = false;
    bool verbose = false;
    // Entries done (written or kept) and their bytes, for the progress line.
    uint64_t bytesDone = 0;
    uint32_t filesDone = 0;
    ProgressMeter meter;
};

void NameDone(ExtractJobs* x, const std::string& path)
{
    if (x->verbose) NameEntryDone(&x->meter, path);
}

void EndJob(ExtractJob* job)
{
    ClearTargetGuard();
    ReleaseExtractFolder(job->folder);
    job->folder = nullptr;
}

// Takes back the oldest write: the file is whole, or it failed and it
// goes, as does every later one, since one thread would never have made
// them.
void TakeBack(ExtractJobs* x, const PostedWrite& w)
{
    ExtractJob& j = x->jobs[w.job];
    if (!w.ok && !x->writeFailed) {
        x->writeFailed = true;
        x->error = "cannot write '" + j.shown + "': " + w.error;
    }
    if (x->writeFailed) {
        RemoveTarget(j.folder, j.name);
        ReleaseNewTargetGuard(w.guard);
    } else {
        ++x->written;
        ++x->filesDone;
        NameDone(x, EntryPath(j.record, '/'));
        AdvanceMeter(&x->meter, x->bytesDone, x->filesDone);
    }
    if (x->closed < w.job + 1) x->closed = w.job + 1;
    ReleaseExtractFolder(j.folder);
    j.folder = nullptr;
    TakeBackWrite(x->writers);
}

// Takes back the writes that are done (every one when all); SystemError
// once one of them has failed.
int32_t TakeBackWrites(ExtractJobs* x, bool all)
{
    if (x->writers == nullptr) return Success;
    while (const PostedWrite* w = OldestWrite(x->writers, all)) TakeBack(x, *w);
    return x->writeFailed ? SystemError : Success;
}

// The new file, or the scratch file in the target's folder that an
// existing target is replaced with: never the target itself, so that a
// target that is a link, or a hard link of a file outside, is never
// written through, and a broken entry leaves the older file as it was.
int32_t ExtractOpen(void* context, uint32_t job)
{
    auto* x = static_cast<ExtractJobs*>(context);
    ExtractJob& j = x->jobs[job];
    const char* name = j.name;
    TargetCall made = TargetCallExists;
    // What was written on other threads comes first: a failure there stops
    // the run before this entry, and this one may replace one of them.
    if (TakeBackWrites(x, true) != Success) {
        x->closed = job + 1;
        EndJob(&j);
        return SystemError;
    }
    // An interrupt between making the file and guarding its name waits.
    HoldInterrupts();
    if (!j.replace) {
        made = CreateTargetFile(j.folder, name, &x->file);
        // Nothing was there when the entry was decided.
        if (made == TargetCallExists) x->error = "'" + j.shown + "' appeared while extracting; it is left as it is";
    } else {
        for (uint32_t attempt = 0; WriteReplacementName(attempt, x->scratch); ++attempt) {
            made = CreateTargetFile(j.folder, x->scratch, &x->file);
            if (made != TargetCallExists) break;
        }
        name = x->scratch;
        if (made == TargetCallExists) x->error = "no scratch name is free beside '" + j.shown + "'";
    }
    if (made == TargetCallFailed) x->error = "cannot create '" + j.shown + "': " + TargetCallError();
    // A folder on its way became a link since it was entered.
    if (made == TargetCallLink)
        x->error = "'" + j.shown + "': a folder on its way is a link; nothing is written through it";
    if (made == TargetCallOk) GuardTargetName(j.folder, name, x->file);
    ReleaseInterrupts();
    if (made == TargetCallOk) return Success;
    x->closed = job + 1;
    EndJob(&j);
    return SystemError;
}

int32_t ExtractWrite(void* context, uint32_t job, const uint8_t* bytes, uint32_t count)
{
    auto* x = static_cast<ExtractJobs*>(context);
    x->bytesDone += count;
    AdvanceMeter(&x->meter, x->bytesDone, x->filesDone);
    if (WriteTargetFile(x->file, bytes, count)) return Success;
    x->error = "cannot write '" + x->jobs[job].shown + "': " + TargetCallError();
    return SystemError;
}

int32_t ExtractClose(void* context, uint32_t job, int32_t result)
{
    auto* x = static_cast<ExtractJobs*>(context);
    ExtractJob& j = x->jobs[job];
    const FileRecord& f = j.record;
    const int32_t times[3] = {f.creationTime, f.writeTime, f.accessTime};
    // The entry decoded whole: only now does it take the older file's place.
    TargetFinish finish = FinishTargetFile(j.folder, x->file, j.replace ? x->scratch : j.name,
                                           result == Success ? times : nullptr, f.attributes,
                                           j.replace ? j.name : nullptr);
    x->file = nullptr;
    x->closed = job + 1;
    if (finish == FinishWriteFailed) x->error = "cannot write '" + j.shown + "': " + TargetCallError();
    if (finish == FinishReplaceFailed) x->error = "cannot replace '" + j.shown + "': " + TargetCallError();
    if (finish != FinishWritten && result == Success) result = SystemError;
    if (result != Success) {
        if (x->error.empty()) x->error = "'" + j.shown + "': " + ResultText(result);
    } else {
        ++x->written;
        ++x->filesDone;
        NameDone(x, EntryPath(f, '/'));
        AdvanceMeter(&x->meter, x->bytesDone, x->filesDone);
    }
    EndJob(&j);
    return result;
}

// A whole entry that is decoded and goes to a new file: the file is made
// here, in order, and written, timed and closed on a writer thread. Any
// other (a replacement, a broken entry, no writers) goes the usual way.
bool ExtractWhole(void* context, uint32_t job, const uint8_t* bytes, uint32_t count, int32_t decoded, bool lasting,
                  int32_t* result)
{
    auto* x = static_cast<ExtractJobs*>(context);
    ExtractJob& j = x->jobs[job];
    // A larger entry goes to a writer only from where it was decoded ahead:
    // a writer keeps the room of the largest copy it took.
    if (x->writers == nullptr || decoded != Success || j.replace || (count > EntryWholeLimit && !lasting))
        return false;
    *result = SystemError;
    if (TakeBackWrites(x, false) != Success) {
        EndJob(&j);
        return true;
    }
    while (!WriteFits(x->writers, count)) TakeBack(x, *OldestWrite(x->writers, true));
    if (x->writeFailed) {
        EndJob(&j);
        return true;
    }
    ExtractFile* file = nullptr;
    int32_t guard = -1;
    // An interrupt between making the file and guarding its name waits.
    HoldInterrupts();
    TargetCall made = CreateTargetFile(j.folder, j.name, &file);
    if (made == TargetCallOk) guard = GuardNewTarget(j.folder, j.name);
    ReleaseInterrupts();
    if (made != TargetCallOk) {
        // An earlier file's failure comes first.
        if (TakeBackWrites(x, true) == Success) {
            if (made == TargetCallExists) x->error = "'" + j.shown + "' appeared while extracting; it is left as it is";
            if (made == TargetCallFailed) x->error = "cannot create '" + j.shown + "': " + TargetCallError();
            if (made == TargetCallLink)
                x->error = "'" + j.shown + "': a folder on its way is a link; nothing is written through it";
        }
        x->closed = job + 1;
        EndJob(&j);
        return true;
    }
    const FileRecord& f = j.record;
    PostedWrite w{job, file, {f.creationTime, f.writeTime, f.accessTime}, f.attributes, guard, false, {}};
    PostWrite(x->writers, w, bytes, count, lasting);
    x->bytesDone += count;
    AdvanceMeter(&x->meter, x->bytesDone, x->filesDone);
    *result = Success;
    return true;
}

// The step for an entry's target when the options may have answered the
// question beforehand: they decide only about an existing regular file
// (keep it, or replace it through a scratch file); an absent target, a
// folder, a FIFO or a device meets the same rule as ever. A link at the
// file's own name is replaced as a name, as tar does: judged by its own
// time as a file would be (and kept by --skip-existing), the scratch file
// then takes its name by rename; what it names is never opened or changed.
// A link on a folder's way stays refused.
TargetStep ChooseStepWithOptions(TargetFacts facts, int32_t entryWriteTime, bool overwriteAll,
                                 ExistingFiles existing)
{
    if (facts.kind == TargetLink) facts.kind = TargetFile;
    TargetStep step = ChooseTargetStep(facts, entryWriteTime, overwriteAll || existing == ExistingKeepNewer);
    if (facts.kind != TargetFile) return step;
    if (existing == ExistingOverwrite) return StepReplace;
    if (existing == ExistingSkip) return StepKeepNewer;  // kept, newer or not
    // tar's "newer or same age": a file of the entry's own time stays too.
    if (existing == ExistingKeepNewer && step == StepReplace && facts.writeTimeKnown &&
        facts.writeSeconds == int64_t(entryWriteTime))
        return StepKeepNewer;
    return step;
}

enum FolderWalk { WalkReached, WalkMetLink, WalkFailed };

// The folders of the last path walked, from the root down, each held
// once: the next walk starts below the part the two paths share, so that
// a tree is entered once per folder and not once per folder and depth.
// A folder that this run made holds nothing but what the run put there:
// a folder below it is made at once (nothing was there, no look needed),
// and a file in it whose path the run has not used yet is known absent.
struct FolderChain {
    std::vector<uint16_t> indexes;
    std::vector<ExtractFolder*> held;
    std::vector<bool> fresh;                // made by this run
    std::unordered_set<std::string> made;   // the TargetKey of each folder made
};

void CutFolderChain(FolderChain* chain, size_t keep)
{
    while (chain->held.size() > keep) {
        ReleaseExtractFolder(chain->held.back());
        chain->held.pop_back();
        chain->indexes.pop_back();
        chain->fresh.pop_back();
    }
}

// Walks from root to the folder with record index, one folder at a time:
// a folder that exists is entered, a missing one made, and a link is never
// passed through (the refusal and the open are one step). The folders that
// the last walk (chain) holds already are not walked again. Returns the
// folder held, or nullptr with why in error.
ExtractFolder* EnterFolderPath(ExtractFolder* root, const std::string& base, uint16_t index, FolderWalk* walk,
                               std::string* error, FolderChain* held)
{
    std::vector<uint16_t> chain;
    for (uint16_t at = index; at != NoFolder; at = LoadedDirectory().folderParents[at]) chain.push_back(at);
    size_t shared = 0;
    while (shared < held->indexes.size() && shared < chain.size() &&
           held->indexes[shared] == chain[chain.size() - 1 - shared])
        ++shared;
    CutFolderChain(held, shared);
    ExtractFolder* folder = KeepExtractFolder(shared == 0 ? root : held->held[shared - 1]);
    std::string shown = base;
    for (size_t i = 0; i < shared; ++i) {
        FolderRecord record;
        GetFolderRecord(chain[chain.size() - 1 - i], &record);
        shown += SystemName(record.nameRef);
        shown += PathSeparator();
    }
    *walk = WalkFailed;
    for (size_t i = chain.size() - shared; i-- > 0;) {
        FolderRecord record;
        GetFolderRecord(chain[i], &record);
        const char* name = SystemName(record.nameRef);
        shown += name;
        bool madeNow = false;
        // Made by an earlier walk of this run (the folder tree): entered
        // as one made now, and as fresh.
        bool madeBefore = held->made.count(TargetKey(shown)) != 0;
        if (!madeBefore && !held->fresh.empty() && held->fresh.back()) MakeFolderAt(folder, name, &madeNow);
        TargetFacts facts{TargetAbsent, false, 0};
        // Else what is there decides, and a failure is told as ever.
        bool seen = madeNow || madeBefore || LookAtTarget(folder, name, &facts);
        FolderStep step = seen ? ChooseFolderStep(facts.kind) : FolderRefuseOther;
        ExtractFolder* next = nullptr;
        TargetCall opened = TargetCallFailed;
        if (step == FolderMake && !madeNow && !madeBefore && !MakeFolderAt(folder, name, &madeNow)) {
            *error = "cannot create the folder '" + shown + "': " + TargetCallError();
        } else if (step == FolderEnter || step == FolderMake) {
            opened = OpenFolderAt(folder, name, &next);
            if (opened == TargetCallFailed) *error = "cannot open the folder '" + shown + "': " + TargetCallError();
        } else if (step == FolderRefuseOther) {
            *error = seen ? "cannot create the folder '" + shown + "': something else is there"
                          : "cannot look at '" + shown + "': " + TargetCallError();
        }
        if (step == FolderRefuseLink || opened == TargetCallLink) {
            *walk = WalkMetLink;
            *error = "'" + shown + "' is a link; nothing is written through it";
        }
        ReleaseExtractFolder(folder);
        if (next == nullptr) return nullptr;
        held->indexes.push_back(chain[i]);
        held->held.push_back(KeepExtractFolder(next));
        held->fresh.push_back(madeNow || madeBefore);
        if (madeNow) held->made.insert(TargetKey(shown));
        folder = next;
        shown += PathSeparator();
    }
    *walk = WalkReached;
    return folder;
}

}  // namespace

int RunExtract(const ToolOptions& options)
{
    if (!ReadPackageOrReport(options)) return ExitFailed;
    std::string error;  // the first failure; the run stops there
    const ArchiveDirectory& d = LoadedDirectory();
    std::string root = options.changeDir.empty() ? "." : options.changeDir;
    char separator = PathSeparator();
    ExtractFolder* rootFolder = OpenRootFolder(root);
    if (rootFolder == nullptr) {
        ToolError("cannot open the folder '" + root + "': " + TargetCallError());
        ClosePackage();
        return ExitFailed;
    }
    std::string base = root + separator;
    FolderWalk walk = WalkReached;
    FolderChain chain;
    ExtractJobs jobs;
    jobs.jobs.reserve(d.fileCount);
    jobs.verbose = options.verbose;
    StartDirectoryMeter(&jobs.meter);
    // The workers start before the folder tree, and decode the first
    // entries while it is made.
    uint32_t threads = EntryThreads(options);
    jobs.writers = StartExtractWriters(TargetWriterThreads(threads));
    EntryStream* stream =
        StartEntryStream(threads, EntryJobSink{ExtractOpen, ExtractWrite, ExtractClose, &jobs, ExtractWhole});
    if (WantsFolderTree() && d.folderCount != 0) DecodeAhead(stream);
    if (WantsFolderTree()) {
        // Every folder, also past those that exist; a folder that cannot be
        // made is passed over (its files meet it again), a link ends the run.
        for (uint16_t i = 0; error.empty() && i < d.folderCount; ++i) {
            std::string failure;
            ExtractFolder* made = EnterFolderPath(rootFolder, base, i, &walk, &failure, &chain);
            if (made != nullptr) NameDone(&jobs, FolderPath(i, '/'));
            ReleaseExtractFolder(made);
            if (walk == WalkMetLink) error = failure;
        }
    }
    bool treeFailed = !error.empty();  // then no entry is queued
    // Every entry handed on, on this thread or a writer.
    auto finish = [&]() {
        int32_t result = FinishEntries(stream);
        int32_t written = TakeBackWrites(&jobs, true);
        return result != Success ? result : written;
    };
    // Targets queued but perhaps not yet written: a later entry that meets
    // one of them (the same path, or a folder on its way) waits for it, so
    // that it sees the file system as it would one entry after another.
    std::unordered_map<std::string, uint32_t> pending;  // TargetKey of a target -> its latest job
    bool faulted = false;
    auto settle = [&](const std::string& path) {
        auto at = pending.find(TargetKey(path));
        if (at != pending.end() && at->second >= jobs.closed) faulted = finish() != Success;
    };
    bool overwriteAll = false;
    bool aborted = false;  // the input ended at a question
    uint32_t heldFolders = 0;
    // Each kept entry by the jobs queued before it: a job still in flight
    // may fail, and the entries after the failing one count for nothing,
    // as one entry after another would never have reached them.
    std::vector<uint32_t> keptAfter;
    // Files of one folder come together: its path is walked once for them.
    ExtractFolder* folder = KeepExtractFolder(rootFolder);
    uint16_t folderId = 0;
    bool folderFresh = false;  // made by this run
    for (uint32_t i = 0; error.empty() && i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        uint16_t index = FindFolderIndex(f.folderId);
        std::string path = f.folderId == 0 ? "" : FolderPath(index, separator);
        std::string target = base + path + SystemName(f.nameRef);
        for (size_t cut = path.find(separator); cut != std::string::npos; cut = path.find(separator, cut + 1))
            settle(base + path.substr(0, cut));
        settle(target);
        if (faulted) break;
        if (f.folderId != folderId) {
            if (++heldFolders > HeldFolderLimit) {
                heldFolders = 1;
                if (finish() != Success) break;
            }
            ReleaseExtractFolder(folder);
            folder = f.folderId == 0 ? KeepExtractFolder(rootFolder)
                                     : EnterFolderPath(rootFolder, base, index, &walk, &error, &chain);
            folderId = f.folderId;
            if (folder == nullptr) break;
            folderFresh = f.folderId != 0 && chain.fresh.back();
        }
        const char* name = SystemName(f.nameRef);
        TargetFacts facts{TargetAbsent, false, 0};
        bool known = folderFresh && pending.count(TargetKey(target)) == 0 && chain.made.count(TargetKey(target)) == 0;
        if (!known && !LookAtTarget(folder, name, &facts)) {
            error = "cannot look at '" + target + "': " + TargetCallError();
            break;
        }
        bool replace = true;
        bool kept = false;
        switch (ChooseStepWithOptions(facts, f.writeTime, overwriteAll, options.existing)) {
        case StepCreate: replace = false; break;
        case StepReplace: break;
        case StepKeepNewer: kept = true; break;
        case StepAsk: {
            OverwriteAnswer answer = AnswerNo;
            ClearMeter(&jobs.meter);
            if (AskOverwrite(target, &answer) != Success) {
                aborted = true;
                error = "the input ended at the question on '" + target +
                        "': aborted there, as Tolvex.exe does (its result 2)";
                break;
            }
            if (answer == AnswerAll) overwriteAll = true;
            kept = answer == AnswerNo;
            break;
        }
        case StepRefuseFolder: error = "'" + target + "' is a folder"; break;
        case StepRefuseLink: error = "'" + target + "' is a link; it is not written through"; break;
        case StepRefuseDevice: error = "'" + target + "' is a device or FIFO; it is not opened"; break;
        }
        if (!error.empty()) break;
        if (kept) {
            keptAfter.push_back(uint32_t(jobs.jobs.size()));
            ++jobs.filesDone;
            jobs.bytesDone += f.fileSize;
            AdvanceMeter(&jobs.meter, jobs.bytesDone, jobs.filesDone);
            continue;
        }
        uint32_t job = uint32_t(jobs.jobs.size());
        jobs.jobs.push_back(ExtractJob{KeepExtractFolder(folder), name, target, replace, f});
        pending[TargetKey(target)] = job;
        if (QueueEntry(stream, f, job, i) != Success) break;
    }
    // A fault of an entry queued earlier comes first: the files after it
    // were never reached.
    int32_t finished = treeFailed ? Success : finish();
    if (finished != Success) error = jobs.error.empty() ? ResultText(finished) : jobs.error;
    // What a writer still holds (after a failure) is taken back: its file
    // goes. Before the stream stops: a write may be of bytes it holds.
    TakeBackWrites(&jobs, true);
    // Jobs are written in order up to the failing one.
    uint32_t skipped = 0;
    for (uint32_t before : keptAfter)
        if (finished == Success || before <= jobs.written) ++skipped;
    StopEntryStream(stream);
    StopExtractWriters(jobs.writers);
    // Jobs after a failure are never opened; their folders go now.
    for (ExtractJob& job : jobs.jobs) ReleaseExtractFolder(job.folder);
    ReleaseExtractFolder(folder);
    CutFolderChain(&chain, 0);
    ReleaseExtractFolder(rootFolder);
    ClosePackage();
    ClearMeter(&jobs.meter);
    if (!error.empty()) ToolError(error);
    // After a failure too: the files before it stay, and the summary says
    // how many they are.
    if (!options.quiet)
        printf("%s: %s%s extracted, %u kept, into %s\n", ShownText(options.paths[0]).c_str(),
               error.empty() ? "" : "stopped after ", Counted(jobs.written, "file").c_str(), skipped, ShownText(root).c_str());
    if (aborted) return ExitAborted;
    return error.empty() ? ExitOk : ExitFailed;
}
