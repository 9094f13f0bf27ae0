#pragma once
// The packing tool's command line: its options, exit codes, help texts
// and one-line errors.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "extractor/archive/archive_format.h"
#include "vexopack/tree/tree_scan.h"
#include "vexopack/writer/archive_writer.h"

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

struct ToolOptions {
    std::string command;          // pack, update, list, verify, extract, info, explain, diff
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
    TreeSelection tree;           // pack, update: the PATHs, -T lists, --exclude, -h, --no-empty-folders
    bool verbose = false;               // -v: each entry named as it is packed, extracted or verified
    bool help = false, version = false;
    bool json = false;            // --json: list and info as JSON (docs/json.md)
    ExistingFiles existing = ExistingAsk;  // extract: --overwrite, --skip-existing, --keep-newer
    std::string existingOption;   // the one given, for messages
    uint32_t codePage = 0;        // --code-page: of the stored names (vexopack/tree/stored_names.h); 0: none given
    std::string against;          // verify --against DIR: the tree the package must hold
};

// Every option the tool takes, by each of its spellings, with the commands
// that take it (blank-separated; "*" for every command and none). The
// parser takes no other spelling, and the man page (docs/vexopack.1) and
// each command's --help name every one.
struct ToolOptionName {
    const char* name;
    const char* commands;
};
extern const ToolOptionName ToolOptionNames[];
extern const uint32_t ToolOptionCount;
// The commands, in the order the general help lists them.
extern const char* const ToolCommands[];
extern const uint32_t ToolCommandCount;

// Parses argv[1..]; returns "" or a one-line error.
std::string ParseToolOptions(int argc, char** argv, ToolOptions* options);

// The help text of a command ("" for the general one).
const char* ToolHelp(const std::string& command);

// One-line error to standard error, prefixed with "vexopack: ".
void ToolError(const std::string& message);
