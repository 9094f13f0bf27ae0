#pragma once
// The packing tool's commands and the pieces they share. Everything here
// is portable; vexopack_platform_*.cpp hold the few system calls that differ
// between Linux and Windows.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extractor/archive/archive_format.h"
#include "vexopack/archive_writer.h"
#include "vexopack/file_identity.h"

constexpr const char* ToolVersion = "vexopack 0.1.0";

// Exit codes of the tool.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;   // a failure: missing input, broken package, refused content
constexpr int ExitUsage = 2;    // a command line the tool does not understand
// extract: the input ended at an overwrite question; the run stops there
// with 2, as Tolvex.exe ends with its Aborted result
constexpr int ExitAborted = 2;

// Where a key or password comes from. Never from the command line itself,
// where every process list shows it.
enum SecretKind { SecretNone, SecretFile, SecretEnv, SecretPrompt };

struct SecretSource {
    SecretKind kind = SecretNone;
    std::string value;  // the file's path or the variable's name
};

// What extract does with a file that exists already: ask (Tolvex.exe's
// rules), or answer every question beforehand as tar's options do.
enum ExistingFiles {
    ExistingAsk,        // keep a newer file, ask about an older one
    ExistingOverwrite,  // --overwrite: replace every existing file, newer ones too
    ExistingSkip,       // --skip-existing: keep every existing file
    ExistingKeepNewer,  // --keep-newer: keep a newer file, replace an older one without asking
};

// A PATH of pack or update, or a -T list of them, with the -C folder in
// effect where it was given ("" for the current folder).
struct PackSource {
    std::string path;
    std::string changeDir;
    bool listFile = false;  // -T: path names a file of PATHs, one a line ("-": standard input)
};

struct ToolOptions {
    std::string command;          // pack, update, list, verify, extract
    std::string output;           // -o
    std::string changeDir;        // -C
    std::string extractor;        // --extractor: Tolvex.exe
    std::string updater;          // --updater: VexoUpdater.exe
    std::string image;            // --image: an existing package for update
    std::string params;           // --params: the carrier's built-in parameters
    bool paramsGiven = false;
    bool allowMissingSetup = false;  // --allow-missing-setup: the update's Setup is on the machine
    EntryMethod method = EntryFramed;  // --raw, --store
    bool createFolders = false;
    bool quiet = false;           // --quiet: no summary line
    uint32_t jobs = 0;            // -j: frame threads; 0: all cores
    SecretSource key, password;
    std::vector<std::string> paths;
    std::vector<PackSource> sources;    // pack, update: the PATHs and -T lists in order
    std::vector<std::string> excludes;  // --exclude PATTERN
    bool dereference = false;           // -h, --dereference: links stored as what they point to
    bool noEmptyFolders = false;        // --no-empty-folders: no folder without files, no create-folders flag
    bool verbose = false;               // -v: each entry named as it is packed, extracted or verified
    bool help = false, version = false;
    bool json = false;            // --json: list and info as JSON (docs/json.md)
    ExistingFiles existing = ExistingAsk;  // extract: --overwrite, --skip-existing, --keep-newer
    std::string existingOption;   // the one given, for messages
    uint32_t codePage = 0;        // --code-page: of the stored names (vexopack_code_page.h); 0: none given
};

// Parses argv[1..]; returns "" or a one-line error.
std::string ParseToolOptions(int argc, char** argv, ToolOptions* options);

// The help text of a command ("" for the general one).
const char* ToolHelp(const std::string& command);

// One-line error to standard error, prefixed with "vexopack: ".
void ToolError(const std::string& message);

// The commands; each returns the tool's exit code.
int RunPack(const ToolOptions& options);
int RunUpdate(const ToolOptions& options);
int RunList(const ToolOptions& options);
int RunVerify(const ToolOptions& options);
int RunExtract(const ToolOptions& options);
int RunInfo(const ToolOptions& options);
int RunExplain(const ToolOptions& options);

// ---- A package or an update read for list and info ------------------------

// Opens options.paths[0] (a package, or an update that carries one) and
// reads its directory (LoadedDirectory()), asking for a key or password
// as the options say. Returns "" or a one-line error; ClosePackage ends
// the reading either way.
std::string ReadPackageDirectory(const ToolOptions& options);
// The same for a command that stops at an error: prints it, closes the
// package and returns false.
bool ReadPackageOrReport(const ToolOptions& options);
void ClosePackage();

// What the open file is.
struct PackageFacts {
    bool carrier;                 // an update; false: a package
    uint64_t fileSize;            // the whole file
    uint64_t imageOffset, imageSize;  // the package: all of a package's file, or the ExtractorImage
    uint64_t archiveOffset;       // the archive's header, in the file
    std::string parameters;       // an update's built-in parameters, as UTF-8
    std::vector<uint8_t> parameterBytes;  // the same as stored: UTF-16LE
};
void GetPackageFacts(PackageFacts* facts);

// UTF-16LE bytes up to their first NUL, as UTF-8; a lone surrogate
// becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes);

// Paths of the loaded directory's entries, joined with separator.
std::string FolderPath(uint16_t index, char separator);
std::string EntryPath(const FileRecord& file, char separator);
// "YYYY-MM-DD hh:mm:ss" in UTC; "R", "H", "S", "A" or "-" for each attribute.
std::string FormatTime(int32_t seconds);
std::string FormatAttributes(uint16_t attributes);

// count and noun for a summary, the noun in the plural unless count is 1:
// "1 file", "0 files", "2 folders".
std::string Counted(uint64_t count, const char* noun);

// True when the file at path is a package as the self-extractor finds
// one: a trailer at its end, or before an appended signature, pointing at
// an ArchiveHeader. For update --image, which carries the file whole.
bool IsPackageFile(const std::string& path);

// Reads a secret for packing (confirmed twice when prompted) or for
// reading (asked once). Returns "" or a one-line error. what: "key" or
// "password".
std::string ReadSecret(const SecretSource& source, const char* what, bool confirm,
                       std::string* secret);

// Finds a program: the path given, else name beside the tool, else in the
// build tree's build/windows/bin. Returns "" when none exists.
std::string FindProgram(const std::string& given, const char* name);

// ---- An update's built-in parameters ---------------------------------------

// What the updater takes from its built-in parameters.
struct BuiltInParameters {
    std::string setupFile;             // the Setup it starts, as the updater resolves it
    bool noSetup = false;              // "/X": no Setup is started
    std::vector<std::string> ignored;  // tokens the updater passes over
};

// Checks text (UTF-8) with the updater's own tokenizer and option parser.
// Returns "" or the one-line refusal of a text the updater would reject at
// every run: invalid UTF-8, more than TokenLimit tokens, "/?", a missing
// or overlong value.
std::string CheckBuiltInParameters(const std::string& text, BuiltInParameters* result);

// True when setupFile, relative to the folder the package extracts into,
// names one of entryPaths (stored paths, '/' or '\' between names), with
// Windows' indifference to letter case and the "." and ".." of a path.
bool SetupInPackage(const std::string& setupFile, const std::vector<std::string>& entryPaths);

// ---- Tree of the files to pack ----------------------------------------------

struct PackTree {
    std::vector<std::string> folderNames;
    std::vector<int32_t> folderParents;
    std::vector<std::string> fileNames;
    std::vector<int32_t> fileFolders;
    std::vector<std::string> filePaths;   // where to read each file
    std::vector<std::string> entryPaths;  // the stored path, names joined by '/'
    std::vector<std::string> folderPaths; // the same for each folder
    std::vector<uint64_t> fileSizes;
    std::vector<uint16_t> fileAttributes;
    std::vector<int32_t> fileWriteTimes;
    // What each file looked like before it was read; it must look the same
    // after. And every folder walked (also a PATH "." whose contents go to
    // the top), by identity and path, so that no output lands in one.
    std::vector<FileStamp> fileStamps;
    std::vector<FileIdentity> walkedFolders;
    std::vector<std::string> walkedFolderPaths;
    // Files (index) and folders (-1 - index) in the order the scan met them.
    std::vector<int32_t> entryOrder;
};

// Walks options.sources into a tree: each PATH, taken relative to its -C
// folder, is stored as its path (names joined by '/', without ".", empty
// names or a leading '/'), the folders on the way as folders; folder
// contents in byte order of their names; --exclude patterns, links and -h,
// SOURCE_DATE_EPOCH and --no-empty-folders as the options say. Every
// problem of the tree is found in one walk: with one, returns it as a
// one-line error; with more, writes each to standard error and returns a
// line that counts them. "" when the tree can be packed.
std::string ScanPackTree(const ToolOptions& options, PackTree* tree);

// The key and the password to pack with (empty when not asked for), read
// before any output is made. Returns "" or a one-line error.
struct PackSecrets {
    std::string key, password;
};
std::string ReadPackSecrets(const ToolOptions& options, PackSecrets* secrets);

// Writes the package for tree to output (a new file, at its start), each
// file read once and refused when its stamp after reading differs from the
// one the scan saw. Returns "" or a one-line error; report receives the
// facts of the archive.
std::string WritePackage(const ToolOptions& options, const PackSecrets& secrets, const PackTree& tree,
                         const std::string& extractorPath, FILE* output, ArchiveWriteReport* report);

// The summary of a pack or update that failed (unless --quiet): the output
// goes in place whole or not at all, so nothing was written, and an
// existing output is as it was.
void ReportNothingWritten(const ToolOptions& options);

// ---- The output: never one of the inputs, put in place whole --------------

// A file the output must not be (or, for the tree's folders, lie in).
struct NamedInput {
    const char* what;  // "the self-extractor", ...
    std::string path;  // "" when not given
};

// Refuses an output that is, by file identity, one of inputs, the key or
// password file of options, one of tree's files or folders, or that lies
// directly in one of tree's folders (and so inside a folder PATH). tree
// may be null. Returns "" or the one-line refusal.
std::string CheckOutputIsNoInput(const ToolOptions& options, const std::vector<NamedInput>& inputs,
                                 const PackTree* tree);

// A scratch file beside the output, renamed to it only when everything is
// written, so that a failure leaves an existing output as it was.
struct ScratchOutput {
    std::string target;
    std::string path;
    FILE* file = nullptr;
};

// Each returns "" or a one-line error. PutScratchInPlace closes the file
// and renames it; on a failure, and in DropScratch, the scratch file is
// closed and removed (DropScratch does nothing when there is none).
std::string OpenScratch(const std::string& target, ScratchOutput* scratch);
std::string PutScratchInPlace(ScratchOutput* scratch);
void DropScratch(ScratchOutput* scratch);

// ---- Entry data on several threads (verify, extract) -----------------------

// Where the entries' bytes go. A job is one entry, numbered by the caller.
// open comes before a job's first bytes (also for an empty entry); write
// takes 1 to 32768 bytes at a time, in order; close comes after the last
// bytes or at the first failure (result then not Success), once for every
// job that was opened, and returns the job's final result. Each returns
// Success or an ExtractResult that stops the stream.
struct EntryJobSink {
    int32_t (*open)(void* context, uint32_t job);
    int32_t (*write)(void* context, uint32_t job, const uint8_t* bytes, uint32_t count);
    int32_t (*close)(void* context, uint32_t job, int32_t result);
    void* context;
    // When set, an entry decoded whole is first offered here, all its
    // bytes at once with its decoding result; false hands it on through
    // open, write and close as ever, true means it was taken with *result.
    // lasting: the bytes stay valid until StopEntryStream (decoded ahead),
    // else only until whole returns.
    bool (*whole)(void* context, uint32_t job, const uint8_t* bytes, uint32_t count, int32_t decoded, bool lasting,
                  int32_t* result) = nullptr;
};

struct EntryStream;

// Entries of up to this many bytes are decoded whole, one per worker;
// larger ones by the calling thread, with their frames on the workers.
constexpr uint32_t EntryWholeLimit = 1u << 19;

// The key the data are decrypted with: the one AskKey accepted.
void KeepEntryKey(const uint8_t* keyText, int32_t length);

// A stream that decodes frames on threads (1 or more). The directory
// stays loaded while it runs.
EntryStream* StartEntryStream(uint32_t threads, const EntryJobSink& sink);
// The threads a stream of options' command decodes on: -j, else one for
// every core, but only as many as the loaded directory's entry data can
// keep busy (two for a package of a few small files).
uint32_t EntryThreads(const ToolOptions& options);

// Queues the data of file as job: decoded now or on a worker, and handed
// to the sink in order. Returns Success, or the result that stopped the stream
// (this job's or an earlier one's; FailedEntryJob says whose); jobs after
// the failing one are never opened. fileIndex, the entry's place in the
// file table, lets a job take the bytes DecodeAhead decoded for it.
constexpr uint32_t NoFileIndex = 0xFFFFFFFFu;
int32_t QueueEntry(EntryStream* stream, const FileRecord& file, uint32_t job, uint32_t fileIndex = NoFileIndex);

// Has the workers decode the leading whole entries of the loaded
// directory's file table (up to some MiB of output) while the caller
// still has other work before it queues them; a job queued for one of
// them later takes those bytes. Nothing is handed on or reported here: a
// broken entry fails in its turn, and one that is never queued costs only
// the work. Once, before the first QueueEntry; without workers it does
// nothing.
void DecodeAhead(EntryStream* stream);

// Hands every queued job to the sink; Success or the stopping result.
int32_t FinishEntries(EntryStream* stream);
uint32_t FailedEntryJob(const EntryStream* stream);
void StopEntryStream(EntryStream* stream);  // nullptr is allowed

// What verify and extract show while they run: a progress line over the
// loaded directory's files, drawn on standard error only when it is a
// terminal (vexopack/progress_meter.h), and for -v a line on standard
// output naming an entry done, the progress line taken away first.
struct ProgressMeter;
void StartDirectoryMeter(ProgressMeter* meter);
void NameEntryDone(ProgressMeter* meter, const std::string& path);

// ---- System calls that differ between Linux and Windows -------------------

struct FileFacts {
    bool exists = false;
    bool isFolder = false;
    bool isFile = false;      // a regular file (links followed)
    bool isLink = false;      // the path itself is a symbolic link
    bool linkLoop = false;    // its links lead round in a circle
    uint64_t size = 0;
    int64_t writeTime = 0;    // seconds since 1970 UTC
    uint16_t attributes = 0;  // Windows attribute bits (read-only from permissions on Linux)
};

bool GetFileFacts(const std::string& path, FileFacts* facts);
bool IsTerminal(int fd);
// Reads up to count bytes at position of file, without using or moving
// its position, so that several threads may read at once; got receives
// the bytes read, fewer than count only at the end of the file. False when
// the system call failed.
bool ReadFileAt(FILE* file, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got);
// Moves file's position to position, counted from its start in 64 bits
// on both systems; 0, or nonzero when the position cannot be reached.
int SeekFileTo(FILE* file, uint64_t position);
// The size of an open file, in 64 bits; its position is left at the end.
uint64_t SizeOfOpenFile(FILE* file);
// Reads one line from the terminal without echo; false when there is none.
bool ReadHiddenLine(const char* prompt, std::string* line);
std::string ToolProgramPath();
char PathSeparator();
// The form of a UTF-8 name under which Windows takes two names for one
// (pack's duplicate check; extract's TargetKey on Windows):
// upper case as the system folds it (on Windows its own folding; on Linux
// the C.UTF-8 locale's one-to-one upper case, which agrees for the letters
// of the ANSI code pages). Invalid UTF-8 comes back as it is.
std::string NameCaseKey(const std::string& name);
// Every name inside the tool is UTF-8, on Windows too. Replaces argc and
// argv by the command line in UTF-8: on Windows read again from its UTF-16
// form, since argv holds the ANSI code page; elsewhere argv as it is.
// Returns "" or a one-line error naming an argument that has no UTF-8 form.
std::string TakeToolArguments(int* argc, char*** argv);
// Makes what the tool prints (UTF-8) show as text on a Windows console
// (vexopack_console_windows.cpp); redirected output gets the UTF-8 bytes as
// they are. Called first; IsTerminal then still tells what each standard
// descriptor was when the tool started.
void StartToolOutput();
