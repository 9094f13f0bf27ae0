// list, verify and extract: packages and updates read through the
// self-extractor's own archive reader (extractor/archive), so the tool
// accepts and refuses exactly what Tolvex.exe does. This file also defines
// the functions the reader asks of its program (archive_host.h).
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/target_rules.h"
#include "vexopack/carrier_layout.h"
#include "vexopack/frame_pool.h"
#include "vexopack/json_text.h"
#include "vexopack/vexopack_code_page.h"
#include "vexopack/vexopack_targets.h"
#include "vexopack/vexopack_tool.h"

namespace {

constexpr int KeyTries = 3;

// The archive as the reader sees it: a window of the open file (the whole
// package, or the ExtractorImage inside an update).
struct OpenArchive {
    FILE* file = nullptr;
    uint64_t base = 0;
    uint64_t size = 0;
    bool carrier = false;
    std::string parameters;  // an update's built-in parameters, as UTF-8
    std::vector<uint8_t> parameterBytes;  // the same as stored: UTF-16LE
    uint64_t fileSize = 0;
};

OpenArchive Archive;
SecretSource KeySource, PasswordSource;
std::string SecretError;  // why a key or password could not be had

int SeekTo(FILE* file, uint64_t position)
{
#ifdef _WIN32
    return _fseeki64(file, int64_t(position), SEEK_SET);
#else
    return fseeko(file, off_t(position), SEEK_SET);
#endif
}

const char* ResultText(int32_t result)
{
    switch (result) {
    case PasswordWrong: return "the password is not correct";
    case KeyWrong: return "the key is not correct";
    case ArchiveBroken: return "the archive is broken";
    case DecoderSetupFailed: return "the decoder could not be set up";
    case SystemError: return "a read or write failed";
    default: return "failed";
    }
}

uint64_t SizeOfOpenFile(FILE* file)
{
    fseek(file, 0, SEEK_END);
#ifdef _WIN32
    return uint64_t(_ftelli64(file));
#else
    return uint64_t(ftello(file));
#endif
}

// Opens path as a package or an update; "" or an error.
std::string OpenPackage(const std::string& path)
{
    Archive = OpenArchive{};
    Archive.file = fopen(path.c_str(), "rb");
    if (Archive.file == nullptr) return "cannot open '" + path + "'";
    uint64_t size = SizeOfOpenFile(Archive.file);
    Archive.size = size;
    Archive.fileSize = size;
    CarrierPayload image;
    std::string error = FindCarrierImage(Archive.file, size, &image);
    if (!error.empty()) return "'" + path + "': " + error;
    if (image.found) {
        Archive.base = image.offset;
        Archive.size = image.size;
        Archive.carrier = true;
        std::vector<uint8_t> text(image.parameterSize);
        if (SeekTo(Archive.file, image.parameterOffset) == 0 &&
            fread(text.data(), 1, text.size(), Archive.file) == text.size())
            Archive.parameters = Utf16ToUtf8(text);
        Archive.parameterBytes = text;
    }
    return "";
}

}  // namespace

// UTF-16LE up to its first NUL, as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t c = uint32_t(bytes[i]) | uint32_t(bytes[i + 1]) << 8;
        if (c == 0) break;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t low = uint32_t(bytes[i + 2]) | uint32_t(bytes[i + 3]) << 8;
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void ClosePackage()
{
    FreeDirectory();
    if (Archive.file != nullptr) fclose(Archive.file);
    Archive = OpenArchive{};
}

std::string ReadPackageDirectory(const ToolOptions& options)
{
    KeySource = options.key;
    PasswordSource = options.password;
    SecretError.clear();
    std::string error = OpenPackage(options.paths[0]);
    if (!error.empty()) return error;
    int32_t result = ReadDirectory();
    if (result == Success) return ConvertLoadedNames(options.paths[0]);
    if (!SecretError.empty()) return SecretError;
    return "'" + options.paths[0] + "': " + ResultText(result);
}

std::string FormatTime(int32_t seconds)
{
    // Civil date from days since 1970 (proleptic Gregorian), so that times
    // before 1970 print the same on every system.
    int64_t s = seconds, days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
    int64_t rest = s - days * 86400;
    int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char text[96];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", int(y), int(m), int(d),
             int(rest / 3600), int(rest / 60 % 60), int(rest % 60));
    return text;
}

std::string FormatAttributes(uint16_t a)
{
    std::string s = "----";
    if (a & 0x01) s[0] = 'R';
    if (a & 0x02) s[1] = 'H';
    if (a & 0x04) s[2] = 'S';
    if (a & 0x20) s[3] = 'A';
    return s;
}

// Names in the system's form (vexopack_code_page.h), each followed by separator.
std::string FolderPath(uint16_t index, char separator)
{
    std::string path;
    for (uint16_t i = index; i != NoFolder; i = LoadedDirectory.folderParents[i]) {
        FolderRecord record;
        GetFolderRecord(i, &record);
        path = SystemName(record.nameRef) + (separator + path);
    }
    return path;
}

std::string EntryPath(const FileRecord& f, char separator)
{
    std::string path = f.folderId == 0 ? "" : FolderPath(FindFolderIndex(f.folderId), separator);
    return path + SystemName(f.nameRef);
}

namespace {

// The overwrite question; at the end of the input the answer is No, for
// this file and every later one.
OverwriteAnswer AskOverwrite(const std::string& path, bool* inputEnded)
{
    if (*inputEnded) return AnswerNo;
    for (;;) {
        printf("%s: The file already exists.Overwrite?(Yes/No/All)", path.c_str());
        fflush(stdout);
        char line[256];
        if (fgets(line, sizeof line, stdin) == nullptr) {
            printf("\n");
            *inputEnded = true;
            return AnswerNo;
        }
        OverwriteAnswer answer = ReadOverwriteAnswer(line[0]);
        if (answer != AnswerAgain) return answer;
    }
}

}  // namespace

bool IsPackageFile(const std::string& path)
{
    Archive = OpenArchive{};
    Archive.file = fopen(path.c_str(), "rb");
    if (Archive.file == nullptr) return false;
    Archive.size = SizeOfOpenFile(Archive.file);
    uint64_t end = 0;
    bool found = LocateArchive(&end) == Success;
    ClosePackage();
    return found;
}

// ---- What the archive reader asks of the program ---------------------------

int32_t ArchiveFileSize(uint64_t* size)
{
    *size = Archive.size;
    return Success;
}

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (position >= Archive.size) return Success;
    uint64_t left = Archive.size - position;
    uint32_t want = left < count ? uint32_t(left) : count;
    // Entries are decoded on several threads: a read neither uses nor moves
    // the file's position.
    return ReadFileAt(Archive.file, Archive.base + position, buffer, want, got) ? Success : SystemError;
}

namespace {

// A key or password comes from the file or variable given, once, or from up
// to KeyTries questions on a terminal; never from a prompt nobody can answer.
template <class Accept>
bool AskSecret(SecretSource source, const char* what, const char* missing, Accept accept)
{
    if (source.kind == SecretNone) {
        if (!IsTerminal(0)) {
            SecretError = missing;
            return false;
        }
        source.kind = SecretPrompt;
    }
    for (int attempt = 0; attempt < (source.kind == SecretPrompt ? KeyTries : 1); ++attempt) {
        std::string secret;
        std::string error = ReadSecret(source, what, false, &secret);
        if (!error.empty() && source.kind != SecretPrompt) {
            SecretError = error;
            return false;
        }
        if (accept(secret, error.empty())) return true;
        if (source.kind == SecretPrompt) fprintf(stderr, "The %s is not correct.\n", what);
    }
    return false;
}

}  // namespace

int32_t AskKey(const uint8_t keyCheckBlock[16])
{
    auto accept = [&](const std::string& key, bool) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(key.data());
        if (key.empty() || key.size() > KeyTextLimit || CheckKey(keyCheckBlock, bytes, int32_t(key.size())) != Success)
            return false;
        KeepEntryKey(bytes, int32_t(key.size()));
        return true;
    };
    return AskSecret(KeySource, "key", "the package is encrypted: give --key-file FILE or --key-env VAR", accept)
               ? Success
               : KeyWrong;
}

int32_t AskPassword(const char* storedPassword, char* inputBuffer)
{
    auto accept = [&](const std::string& password, bool read) {
        snprintf(inputBuffer, PasswordInputLimit + 1, "%s", password.c_str());
        return read && password == storedPassword;
    };
    return AskSecret(PasswordSource, "password",
                     "the package asks for a password: give --password-file FILE or --password-env VAR", accept)
               ? Success
               : PasswordWrong;
}

void ProgressAdvance(uint32_t) {}

void GetPackageFacts(PackageFacts* facts)
{
    facts->carrier = Archive.carrier;
    facts->fileSize = Archive.fileSize;
    facts->imageOffset = Archive.base;
    facts->imageSize = Archive.size;
    facts->archiveOffset = Archive.base + LoadedDirectory.archiveOffset;
    facts->parameters = Archive.parameters;
    facts->parameterBytes = Archive.parameterBytes;
}

// ---- Commands -------------------------------------------------------------

namespace {

// list --json (docs/json.md): paths with '/' on every system.
void PrintListJson(const std::string& path)
{
    const ArchiveDirectory& d = LoadedDirectory;
    uint8_t flags = d.header[HeaderFlags];
    auto flag = [](bool on) { return on ? "true" : "false"; };
    printf("{\"schema\": \"vexopack-list\", \"version\": 1, \"file\": %s, \"kind\": \"%s\",\n",
           JsonString(path).c_str(), Archive.carrier ? "update" : "package");
    printf(" \"archiveOffset\": %llu, \"headerFlags\": [%u, %u, %u],\n",
           static_cast<unsigned long long>(Archive.base + d.archiveOffset), unsigned(flags),
           unsigned(d.header[HeaderOptions]), unsigned(d.header[HeaderTreeOptions]));
    printf(" \"keyEncrypted\": %s, \"passwordProtected\": %s, \"createFolders\": %s,\n",
           flag(flags & FlagKeyEncrypted), flag(flags & FlagPasswordProtected), flag(WantsFolderTree()));
    printf(" \"parameters\": %s,\n", Archive.carrier ? JsonString(Archive.parameters).c_str() : "null");
    printf(" \"folders\": [");
    for (uint16_t i = 0; i < d.folderCount; ++i) {
        std::string folder = FolderPath(i, '/');
        if (!folder.empty() && folder.back() == '/') folder.pop_back();
        printf("%s\n  {\"path\": %s}", i == 0 ? "" : ",", JsonString(folder).c_str());
    }
    printf("],\n \"files\": [");
    uint64_t total = 0, stored = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        total += f.fileSize;
        stored += f.storedSize;
        printf("%s\n  {\"path\": %s, \"size\": %u, \"stored\": %u, \"method\": \"%s\", "
               "\"modified\": %d, \"modifiedUtc\": \"%sZ\", \"attributes\": %u}",
               i == 0 ? "" : ",", JsonString(EntryPath(f, '/')).c_str(), f.fileSize, f.storedSize,
               IsFramed(f) ? "framed" : "raw", int(f.writeTime), FormatTime(f.writeTime).replace(10, 1, "T").c_str(),
               unsigned(f.attributes));
    }
    printf("],\n \"totals\": {\"folders\": %u, \"files\": %u, \"bytes\": %llu, \"storedBytes\": %llu}}\n",
           unsigned(d.folderCount), d.fileCount, static_cast<unsigned long long>(total),
           static_cast<unsigned long long>(stored));
}

}  // namespace

int RunList(const ToolOptions& options)
{
    std::string error = ReadPackageDirectory(options);
    if (!error.empty()) {
        ToolError(error);
        ClosePackage();
        return ExitFailed;
    }
    if (options.json) {
        PrintListJson(options.paths[0]);
        ClosePackage();
        return ExitOk;
    }
    const ArchiveDirectory& d = LoadedDirectory;
    uint8_t flags = d.header[HeaderFlags];
    std::string traits;
    if (flags & FlagKeyEncrypted) traits += " key-encrypted";
    if (flags & FlagPasswordProtected) traits += " password-protected";
    if (WantsFolderTree()) traits += " create-folders";
    if (traits.empty()) traits = " plain";
    printf("%s: %s, archive at %llu, flags 0x%02X 0x%02X 0x%02X:%s\n", options.paths[0].c_str(),
           Archive.carrier ? "update" : "package",
           static_cast<unsigned long long>(Archive.base + d.archiveOffset), flags,
           d.header[HeaderOptions], d.header[HeaderTreeOptions], traits.c_str());
    if (Archive.carrier) printf("built-in parameters: %s\n", Archive.parameters.c_str());
    printf("%10s %10s  %-6s  %-19s  %-4s  %s\n", "Size", "Stored", "Method", "Modified (UTC)", "Attr", "Path");
    char separator = PathSeparator();
    for (uint16_t i = 0; i < d.folderCount; ++i)
        printf("%10s %10s  %-6s  %-19s  %-4s  %s\n", "-", "-", "folder", "-", "-",
               FolderPath(i, separator).c_str());
    uint64_t total = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        total += f.fileSize;
        printf("%10u %10u  %-6s  %-19s  %-4s  %s\n", f.fileSize, f.storedSize, IsFramed(f) ? "framed" : "raw",
               FormatTime(f.writeTime).c_str(), FormatAttributes(f.attributes).c_str(),
               EntryPath(f, separator).c_str());
    }
    printf("%u folders, %u files, %llu bytes\n", unsigned(d.folderCount), d.fileCount,
           static_cast<unsigned long long>(total));
    ClosePackage();
    return ExitOk;
}

namespace {

uint32_t ThreadsFor(const ToolOptions& options)
{
    return options.jobs != 0 ? options.jobs : SystemThreadCount();
}

struct VerifyJobs {
    uint64_t total = 0;
    std::string error;
};

int32_t VerifyOpen(void*, uint32_t) { return Success; }

int32_t VerifyWrite(void* context, uint32_t, const uint8_t*, uint32_t count)
{
    static_cast<VerifyJobs*>(context)->total += count;
    return Success;
}

int32_t VerifyClose(void* context, uint32_t job, int32_t result)
{
    if (result == Success) return Success;
    FileRecord f;
    GetFileRecord(job, &f);
    static_cast<VerifyJobs*>(context)->error = EntryPath(f, PathSeparator()) + ": " + ResultText(result);
    return result;
}

}  // namespace

int RunVerify(const ToolOptions& options)
{
    std::string error = ReadPackageDirectory(options);
    const ArchiveDirectory& d = LoadedDirectory;
    VerifyJobs jobs;
    EntryStream* stream = nullptr;
    if (error.empty()) stream = StartEntryStream(ThreadsFor(options), EntryJobSink{VerifyOpen, VerifyWrite, VerifyClose, &jobs});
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
    if (error.empty() && expected != d.directoryOffset) error = "the entries do not end where the directory starts";
    if (!error.empty()) {
        ToolError(error.front() == '\'' ? error : "'" + options.paths[0] + "': " + error);
        ClosePackage();
        return ExitFailed;
    }
    printf("%s: intact, %u folders, %u files, %llu bytes\n", options.paths[0].c_str(),
           unsigned(d.folderCount), d.fileCount, static_cast<unsigned long long>(jobs.total));
    ClosePackage();
    return ExitOk;
}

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
};

void EndJob(ExtractJob* job)
{
    ClearTargetGuard();
    ReleaseExtractFolder(job->folder);
    job->folder = nullptr;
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
    if (made == TargetCallOk) {
        GuardTargetName(j.folder, name);
        return Success;
    }
    x->closed = job + 1;
    EndJob(&j);
    return SystemError;
}

int32_t ExtractWrite(void* context, uint32_t job, const uint8_t* bytes, uint32_t count)
{
    auto* x = static_cast<ExtractJobs*>(context);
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
    bool closed = CloseTargetFile(x->file, result == Success ? times : nullptr, f.attributes);
    x->file = nullptr;
    x->closed = job + 1;
    if (result == Success && !closed) {
        result = SystemError;
        x->error = "cannot write '" + j.shown + "': " + TargetCallError();
    }
    // The entry decoded whole: only now does it take the older file's place.
    if (result == Success && j.replace && !ReplaceTarget(j.folder, x->scratch, j.name)) {
        result = SystemError;
        x->error = "cannot replace '" + j.shown + "': " + TargetCallError();
    }
    if (result != Success) {
        RemoveTarget(j.folder, j.replace ? x->scratch : j.name);
        if (x->error.empty()) x->error = "'" + j.shown + "': " + ResultText(result);
    } else {
        ++x->written;
    }
    EndJob(&j);
    return result;
}

enum FolderWalk { WalkReached, WalkMetLink, WalkFailed };

// Walks from root to the folder with record index, one folder at a time:
// a folder that exists is entered, a missing one made, and a link is never
// passed through (the refusal and the open are one step). Returns the
// folder held, or nullptr with why in error.
ExtractFolder* EnterFolderPath(ExtractFolder* root, const std::string& base, uint16_t index, FolderWalk* walk,
                               std::string* error)
{
    std::vector<uint16_t> chain;
    for (uint16_t at = index; at != NoFolder; at = LoadedDirectory.folderParents[at]) chain.push_back(at);
    ExtractFolder* folder = KeepExtractFolder(root);
    std::string shown = base;
    *walk = WalkFailed;
    for (size_t i = chain.size(); i-- > 0;) {
        FolderRecord record;
        GetFolderRecord(chain[i], &record);
        const char* name = SystemName(record.nameRef);
        shown += name;
        TargetFacts facts;
        bool seen = LookAtTarget(folder, name, &facts);
        FolderStep step = seen ? ChooseFolderStep(facts.kind) : FolderRefuseOther;
        ExtractFolder* next = nullptr;
        TargetCall opened = TargetCallFailed;
        if (step == FolderMake && !MakeFolderAt(folder, name)) {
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
        folder = next;
        shown += PathSeparator();
    }
    *walk = WalkReached;
    return folder;
}

}  // namespace

int RunExtract(const ToolOptions& options)
{
    std::string error = ReadPackageDirectory(options);
    if (!error.empty()) {
        ToolError(error);
        ClosePackage();
        return ExitFailed;
    }
    const ArchiveDirectory& d = LoadedDirectory;
    std::string root = options.changeDir.empty() ? "." : options.changeDir;
    char separator = PathSeparator();
    ExtractFolder* rootFolder = OpenRootFolder(root);
    if (rootFolder == nullptr) {
        ToolError("'" + root + "' is not a folder");
        ClosePackage();
        return ExitFailed;
    }
    std::string base = root + separator;
    FolderWalk walk = WalkReached;
    if (WantsFolderTree()) {
        // Every folder, also past those that exist; a folder that cannot be
        // made is passed over (its files meet it again), a link ends the run.
        for (uint16_t i = 0; error.empty() && i < d.folderCount; ++i) {
            std::string failure;
            ReleaseExtractFolder(EnterFolderPath(rootFolder, base, i, &walk, &failure));
            if (walk == WalkMetLink) error = failure;
        }
    }
    ExtractJobs jobs;
    jobs.jobs.reserve(d.fileCount);
    EntryStream* stream = nullptr;
    if (error.empty())
        stream = StartEntryStream(ThreadsFor(options), EntryJobSink{ExtractOpen, ExtractWrite, ExtractClose, &jobs});
    // Targets queued but perhaps not yet written: a later entry that meets
    // one of them (the same path, or a folder on its way) waits for it, so
    // that it sees the file system as it would one entry after another.
    std::unordered_map<std::string, uint32_t> pending;  // target -> its latest job
    bool faulted = false;
    auto settle = [&](const std::string& path) {
        auto at = pending.find(path);
        if (at != pending.end() && at->second >= jobs.closed) faulted = FinishEntries(stream) != Success;
    };
    bool overwriteAll = false, inputEnded = false;
    uint32_t skipped = 0, heldFolders = 0;
    // Files of one folder come together: its path is walked once for them.
    ExtractFolder* folder = KeepExtractFolder(rootFolder);
    uint16_t folderId = 0;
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
                if (FinishEntries(stream) != Success) break;
            }
            ReleaseExtractFolder(folder);
            folder = f.folderId == 0 ? KeepExtractFolder(rootFolder)
                                     : EnterFolderPath(rootFolder, base, index, &walk, &error);
            folderId = f.folderId;
            if (folder == nullptr) break;
        }
        const char* name = SystemName(f.nameRef);
        TargetFacts facts;
        if (!LookAtTarget(folder, name, &facts)) {
            error = "cannot look at '" + target + "': " + TargetCallError();
            break;
        }
        bool replace = true;
        switch (ChooseTargetStep(facts, f.writeTime, overwriteAll)) {
        case StepCreate: replace = false; break;
        case StepReplace: break;
        case StepKeepNewer: ++skipped; continue;
        case StepAsk:
            switch (AskOverwrite(target, &inputEnded)) {
            case AnswerAll: overwriteAll = true; break;
            case AnswerYes: break;
            default: ++skipped; continue;
            }
            break;
        case StepRefuseFolder: error = "'" + target + "' is a folder"; break;
        case StepRefuseLink: error = "'" + target + "' is a link; it is not written through"; break;
        case StepRefuseDevice: error = "'" + target + "' is a device or FIFO; it is not opened"; break;
        }
        if (!error.empty()) break;
        uint32_t job = uint32_t(jobs.jobs.size());
        jobs.jobs.push_back(ExtractJob{KeepExtractFolder(folder), name, target, replace, f});
        pending[target] = job;
        if (QueueEntry(stream, f, job) != Success) break;
    }
    // A fault of an entry queued earlier comes first: the files after it
    // were never reached.
    int32_t finished = stream != nullptr ? FinishEntries(stream) : Success;
    if (finished != Success) error = jobs.error.empty() ? ResultText(finished) : jobs.error;
    StopEntryStream(stream);
    // Jobs after a failure are never opened; their folders go now.
    for (ExtractJob& job : jobs.jobs) ReleaseExtractFolder(job.folder);
    ReleaseExtractFolder(folder);
    ReleaseExtractFolder(rootFolder);
    ClosePackage();
    if (!error.empty()) {
        ToolError(error);
        return ExitFailed;
    }
    if (!options.quiet)
        printf("%s: %u files extracted, %u kept, into %s\n", options.paths[0].c_str(), jobs.written, skipped,
               root.c_str());
    return ExitOk;
}
