// diff: what changed for the customer between two packages or updates.
// Each is read through the self-extractor's own reader and its entries
// decoded through the stream verify and extract use; a digest of every
// entry's bytes is kept, as only one directory is loaded at a time. What
// the customer gets counts (paths, bytes, times, attributes, the questions
// asked, an update's run); how it is stored (method, frames, order,
// offsets) does not.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/commands/commands.h"
#include "vexopack/commands/entry_stream.h"
#include "vexopack/commands/entry_text.h"
#include "vexopack/commands/json_text.h"
#include "vexopack/commands/package_open.h"
#include "vexopack/commands/reader_host.h"
#include "vexopack/commands/result_text.h"
#include "vexopack/commands/sha256.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/commands/update_run.h"
#include "vexopack/system/platform.h"

namespace {

// diff's exit codes, those of diff and cmp.
constexpr int ExitSame = 0, ExitDiffer = 1, ExitTrouble = 2;

struct DiffEntry {
    bool folder = false;
    uint32_t size = 0;
    int32_t written = 0, created = 0, accessed = 0;  // -1 in the archive taken as the write time
    uint16_t attributes = 0;
    std::string digest;  // of the decoded bytes
};

// One side of the comparison: the settings a customer meets, as texts
// (null when a side has no such setting), and the entries by stored path.
struct DiffSide {
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<bool> present;
    std::map<std::string, DiffEntry> entries;
};

// The settings compared, in the order they are reported, and how their
// values read: a word (package, update), a boolean, or a text that is
// quoted.
enum SettingKind { SettingWord, SettingBool, SettingQuoted };
const struct {
    const char* name;
    SettingKind kind;
} Settings[] = {
    {"kind", SettingWord},
    {"keyEncrypted", SettingBool},
    {"passwordProtected", SettingBool},
    {"password", SettingQuoted},
    {"createFolders", SettingBool},
    {"parameters", SettingQuoted},
    {"refusal", SettingQuoted},
    {"setup", SettingQuoted},
    {"setupParameters", SettingQuoted},
    {"folder", SettingQuoted},
    {"deleteWithoutAsking", SettingBool},
    {"waitForSetup", SettingBool},
    {"hideConsole", SettingBool},
    {"verbose", SettingBool},
};
constexpr uint32_t SettingCount = sizeof Settings / sizeof Settings[0];
constexpr uint32_t PasswordSetting = 3;     // the stored password's digest; "" for none
constexpr uint32_t UpdateSettingsFrom = 5;  // the settings only an update has

struct DigestJobs {
    std::vector<Sha256State> states;
    std::vector<std::string> digests;
    std::string error;
};

int32_t DigestOpen(void* context, uint32_t job)
{
    Sha256Begin(&static_cast<DigestJobs*>(context)->states[job]);
    return Success;
}

int32_t DigestWrite(void* context, uint32_t job, const uint8_t* bytes, uint32_t count)
{
    Sha256Add(&static_cast<DigestJobs*>(context)->states[job], bytes, count);
    return Success;
}

int32_t DigestClose(void* context, uint32_t job, int32_t result)
{
    auto* d = static_cast<DigestJobs*>(context);
    FileRecord f;
    GetFileRecord(job, &f);
    if (result != Success) {
        d->error = EntryPath(f, PathSeparator()) + ": " + ResultText(result);
        return result;
    }
    uint8_t digest[Sha256DigestSize];
    Sha256End(&d->states[job], digest);
    d->digests[job] = Sha256Hex(digest);
    return Success;
}

int32_t Effective(int32_t time, int32_t written)
{
    return time == TimeSameAsWrite ? written : time;
}

const char* Bool(bool on)
{
    return on ? "true" : "false";
}

// Reads path whole into side; "" or a one-line error.
std::string ReadSide(const ToolOptions& options, const std::string& path, DiffSide* side)
{
    ToolOptions reading = options;
    reading.paths = {path};
    std::string error = ReadPackageDirectory(reading);
    if (!error.empty()) {
        ClosePackage();
        return error;
    }
    const ArchiveDirectory& d = LoadedDirectory();
    PackageFacts facts;
    GetPackageFacts(&facts);
    std::vector<std::string> values = {facts.carrier ? "update" : "package", Bool(IsKeyEncrypted()),
                                       Bool(IsPasswordProtected()), StoredPasswordDigest(), Bool(WantsFolderTree())};
    if (facts.carrier) {
        UpdateRun run = ReadUpdateRun(facts);
        values.insert(values.end(), {facts.parameters, run.refusal, run.noSetup ? "" : run.setupFile,
                                     run.noSetup ? "" : run.setupParameters, run.folderName,
                                     Bool(run.deleteWithoutAsking), Bool(run.waitForSetup), Bool(run.hideConsole),
                                     Bool(run.verbose)});
    }
    for (uint32_t i = 0; i < SettingCount; ++i) {
        side->present.push_back(i < values.size());
        side->settings.push_back({Settings[i].name, i < values.size() ? values[i] : ""});
    }
    for (uint16_t i = 0; i < d.folderCount; ++i) {
        std::string folder = FolderPath(i, '/');
        folder.pop_back();
        side->entries[folder].folder = true;
    }
    DigestJobs jobs;
    jobs.states.resize(d.fileCount);
    jobs.digests.resize(d.fileCount);
    EntryStream* stream =
        StartEntryStream(EntryThreads(options), EntryJobSink{DigestOpen, DigestWrite, DigestClose, &jobs});
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        if (QueueEntry(stream, f, i, i) != Success) break;
    }
    int32_t finished = FinishEntries(stream);
    StopEntryStream(stream);
    if (finished != Success) error = "'" + path + "': " + (jobs.error.empty() ? ResultText(finished) : jobs.error);
    for (uint32_t i = 0; error.empty() && i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        DiffEntry& e = side->entries[EntryPath(f, '/')];
        e.size = f.fileSize;
        e.written = f.writeTime;
        e.created = Effective(f.creationTime, f.writeTime);
        e.accessed = Effective(f.accessTime, f.writeTime);
        e.attributes = f.attributes;
        e.digest = jobs.digests[i];
    }
    ClosePackage();
    return error;
}

// What differs between two entries of one path, by the names diff --json
// gives them.
std::vector<std::string> EntryChanges(const DiffEntry& a, const DiffEntry& b)
{
    std::vector<std::string> changes;
    if (a.folder != b.folder) return {"type"};
    if (a.folder) return changes;
    if (a.digest != b.digest) changes.push_back("content");
    if (a.size != b.size) changes.push_back("size");
    if (a.written != b.written) changes.push_back("modified");
    // Creation and access times stored as the write time move with it and
    // are not named again.
    bool ownCreated = a.created != a.written || b.created != b.written;
    bool ownAccessed = a.accessed != a.written || b.accessed != b.written;
    if (ownCreated && a.created != b.created) changes.push_back("created");
    if (ownAccessed && a.accessed != b.accessed) changes.push_back("accessed");
    if (a.attributes != b.attributes) changes.push_back("attributes");
    return changes;
}

struct EntryDifference {
    std::string path;
    const DiffEntry* before;  // nullptr: added
    const DiffEntry* after;   // nullptr: removed
    std::vector<std::string> changes;
};

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string SettingText(const DiffSide& side, uint32_t i)
{
    if (!side.present[i]) return "none (a package)";
    return Settings[i].kind == SettingQuoted ? Quoted(side.settings[i].second) : side.settings[i].second;
}

std::string SettingJson(const DiffSide& side, uint32_t i)
{
    if (!side.present[i]) return "null";
    return Settings[i].kind == SettingBool ? side.settings[i].second : JsonString(side.settings[i].second);
}

std::string EntryState(const DiffEntry& e)
{
    if (e.folder) return "folder";
    return std::to_string(e.size) + " bytes, " + FormatTime(e.written) + ", " + FormatAttributes(e.attributes);
}

// One change of an entry in words, its old and new values.
std::string ChangeText(const std::string& change, const DiffEntry& a, const DiffEntry& b)
{
    auto times = [](int32_t x, int32_t y) { return FormatTime(x) + " -> " + FormatTime(y); };
    if (change == "type") return a.folder ? "a folder -> a file" : "a file -> a folder";
    if (change == "size") return "size " + std::to_string(a.size) + " -> " + std::to_string(b.size);
    if (change == "modified") return "modified " + times(a.written, b.written);
    if (change == "created") return "created " + times(a.created, b.created);
    if (change == "accessed") return "accessed " + times(a.accessed, b.accessed);
    if (change == "attributes")
        return "attributes " + FormatAttributes(a.attributes) + " -> " + FormatAttributes(b.attributes);
    return change;
}

void PrintText(const DiffSide& before, const DiffSide& after, const std::vector<uint32_t>& settings,
               const std::vector<EntryDifference>& entries, const std::string& oldPath, const std::string& newPath)
{
    for (uint32_t i : settings)
        // Which password is not shown, only that the customer types another.
        if (i == PasswordSetting && !before.settings[i].second.empty() && !after.settings[i].second.empty())
            printf("~ password: another one\n");
        else if (i != PasswordSetting)
            printf("~ %s: %s -> %s\n", Settings[i].name, SettingText(before, i).c_str(), SettingText(after, i).c_str());
    char separator = PathSeparator();
    uint32_t added = 0, removed = 0, changed = 0;
    for (const EntryDifference& e : entries) {
        std::string path = e.path;
        for (char& c : path)
            if (c == '/') c = separator;
        bool folder = (e.after ? e.after : e.before)->folder;
        if (folder && e.changes.empty()) path += separator;
        if (e.before == nullptr) {
            ++added;
            printf("+ %s (%s)\n", path.c_str(), EntryState(*e.after).c_str());
        } else if (e.after == nullptr) {
            ++removed;
            printf("- %s (%s)\n", path.c_str(), EntryState(*e.before).c_str());
        } else {
            ++changed;
            std::string what;
            for (const std::string& c : e.changes)
                what += (what.empty() ? "" : "; ") + ChangeText(c, *e.before, *e.after);
            printf("~ %s: %s\n", path.c_str(), what.c_str());
        }
    }
    if (settings.empty() && entries.empty())
        printf("%s and %s are the same for the customer\n", oldPath.c_str(), newPath.c_str());
    else
        printf("%s and %s differ: %u added, %u removed, %u changed, %u settings\n", oldPath.c_str(), newPath.c_str(),
               added, removed, changed, unsigned(settings.size()));
}

std::string EntryJson(const DiffEntry* e)
{
    if (e == nullptr) return "null";
    if (e->folder) return "{\"type\": \"folder\"}";
    return "{\"type\": \"file\", \"size\": " + std::to_string(e->size) + ", \"sha256\": \"" + e->digest +
           "\", \"modified\": " + std::to_string(e->written) + ", \"created\": " + std::to_string(e->created) +
           ", \"accessed\": " + std::to_string(e->accessed) + ", \"attributes\": " + std::to_string(e->attributes) +
           "}";
}

void PrintJson(const DiffSide& before, const DiffSide& after, const std::vector<uint32_t>& settings,
               const std::vector<EntryDifference>& entries, const std::string& oldPath, const std::string& newPath)
{
    std::string out = "{\"schema\": \"vexopack-diff\", \"version\": 1, \"old\": " + JsonString(oldPath) +
                      ", \"new\": " + JsonString(newPath) + ", \"same\": " +
                      Bool(settings.empty() && entries.empty()) + ",\n \"settings\": [";
    for (size_t i = 0; i < settings.size(); ++i) {
        uint32_t s = settings[i];
        out += std::string(i == 0 ? "" : ",") + "\n  {\"name\": \"" + Settings[s].name + "\", \"old\": " +
               SettingJson(before, s) + ", \"new\": " + SettingJson(after, s) + "}";
    }
    out += "],\n \"entries\": [";
    uint32_t counts[3] = {0, 0, 0};
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryDifference& e = entries[i];
        uint32_t kind = e.before == nullptr ? 0 : e.after == nullptr ? 1 : 2;
        ++counts[kind];
        const char* change[] = {"added", "removed", "changed"};
        out += std::string(i == 0 ? "" : ",") + "\n  {\"path\": " + JsonString(e.path) + ", \"change\": \"" +
               change[kind] + "\", \"changes\": [";
        for (size_t c = 0; c < e.changes.size(); ++c) out += (c == 0 ? "\"" : ", \"") + e.changes[c] + "\"";
        out += "],\n   \"old\": " + EntryJson(e.before) + ",\n   \"new\": " + EntryJson(e.after) + "}";
    }
    out += "],\n \"totals\": {\"settings\": " + std::to_string(settings.size()) + ", \"added\": " +
           std::to_string(counts[0]) + ", \"removed\": " + std::to_string(counts[1]) + ", \"changed\": " +
           std::to_string(counts[2]) + "}}\n";
    fputs(out.c_str(), stdout);
}

}  // namespace

int RunDiff(const ToolOptions& options)
{
    DiffSide before, after;
    std::string error = ReadSide(options, options.paths[0], &before);
    if (error.empty()) error = ReadSide(options, options.paths[1], &after);
    if (!error.empty()) {
        ToolError(error);
        return ExitTrouble;
    }
    std::vector<uint32_t> settings;
    for (uint32_t i = 0; i < SettingCount; ++i) {
        // A package against an update: its kind says it, and the update's
        // settings are listed as new.
        bool differs = before.present[i] != after.present[i] ||
                       before.settings[i].second != after.settings[i].second;
        if (differs && !(i >= UpdateSettingsFrom && !before.present[i] && !after.present[i])) settings.push_back(i);
    }
    std::vector<EntryDifference> entries;
    auto a = before.entries.begin(), b = after.entries.begin();
    while (a != before.entries.end() || b != after.entries.end()) {
        if (b == after.entries.end() || (a != before.entries.end() && a->first < b->first)) {
            entries.push_back({a->first, &a->second, nullptr, {}});
            ++a;
        } else if (a == before.entries.end() || b->first < a->first) {
            entries.push_back({b->first, nullptr, &b->second, {}});
            ++b;
        } else {
            std::vector<std::string> changes = EntryChanges(a->second, b->second);
            if (!changes.empty()) entries.push_back({a->first, &a->second, &b->second, changes});
            ++a, ++b;
        }
    }
    if (options.json) PrintJson(before, after, settings, entries, options.paths[0], options.paths[1]);
    else PrintText(before, after, settings, entries, options.paths[0], options.paths[1]);
    return settings.empty() && entries.empty() ? ExitSame : ExitDiffer;
}
