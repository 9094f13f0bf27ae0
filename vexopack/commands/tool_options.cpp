// The tool's command line and help texts. See tool_options.h.
#include <cstdio>
#include <cstring>

#include "vexopack/commands/tool_options.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/system/platform.h"
#include "vexopack/tree/stored_names.h"

namespace {

const char* GeneralHelp =
    "Usage: vexopack COMMAND [options] ...\n"
    "\n"
    "Commands:\n"
    "  pack     make a self-extracting package (Tolvex.exe with an archive)\n"
    "  update   make a VexoUpdater update that carries a package\n"
    "  list     show the entries of a package or an update\n"
    "  verify   decode every entry without writing anything\n"
    "  extract  extract a package or an update on this system\n"
    "  info     say what a package or an update is and what an update runs\n"
    "  explain  say what the last run of an update did, from its log\n"
    "  diff     say what changed for the customer between two packages or updates\n"
    "\n"
    "  vexopack COMMAND --help   options of one command (also -h)\n"
    "  vexopack --version\n"
    "\n"
    "Options come after the command; -- ends them.\n"
    "Exit codes: 0 done, 1 failed, 2 command line not understood (and, for\n"
    "extract, the input ended at an overwrite question).\n"
    "diff: 0 the same, 1 they differ, 2 trouble.\n";

const char* PackUsage =
    "Usage: vexopack pack -o PACKAGE.exe [options] PATH...\n"
    "\n"
    "Each PATH (a file or a folder) is stored as given, relative to the -C\n"
    "before it, so 'vexopack pack -o p.exe -C staging Disk1' extracts as Disk1\\...\n"
    "(without '.', a trailing '/' or a leading '/'; '..' is refused).\n"
    "\n"
    "  -o, --output FILE      the package to write\n";

// What pack and update take for the PATHs they pack.
const char* PackOptions =
    "  -C DIR                 take the PATHs after it from DIR (several allowed;\n"
    "                         a relative DIR goes on from the -C before it)\n"
    "  -T, --files-from FILE  the PATHs in FILE, one a line ('-': standard input)\n"
    "  --null                 the -T lists after it end each PATH with a NUL byte\n"
    "                         instead of a line end (find -print0)\n"
    "  --exclude PATTERN      leave out what matches PATTERN as in GNU tar: the\n"
    "                         stored path or any part of it after a '/' ('*.log',\n"
    "                         'sub/deep'); * matches any run of characters, '/'\n"
    "                         too, ? one character, [...] one of a set; a folder\n"
    "                         left out takes its contents; a PATTERN that left\n"
    "                         out nothing is warned of (repeatable)\n"
    "  -h, --dereference      store what symbolic links point to (without it a\n"
    "                         link is refused, also on the way of a PATH; one to\n"
    "                         nothing, in a loop, or to the PATH or a folder above\n"
    "                         it always)\n"
    "  --no-empty-folders     leave folders without files out (by default every\n"
    "                         folder is made first on extraction, so empty ones\n"
    "                         appear; --create-folders asks for that too)\n"
    "  -v, --verbose          name each entry as it is packed\n"
    "  --extractor FILE       the Tolvex.exe to use (default: beside the tool,\n"
    "                         then build/windows/bin)\n"
    "  --raw                  store entries unframed (no frames, no compression)\n"
    "  --store                frames stored only, never compressed\n"
    "  --code-page N          store names in Windows code page N, the ANSI code page\n"
    "                         of the machines the package is for (1252 Western\n"
    "                         Europe, 932 Japanese, ...); without it only ASCII names\n"
    "  --key-file FILE        encrypt with AES-128 under the key in FILE's first line\n"
    "  --key-env VAR          ... under the key in environment variable VAR\n"
    "  --key-prompt           ... under a key typed at the terminal\n"
    "                         (a key is 1 to 16 ASCII bytes; it is never taken from\n"
    "                         the command line, where every process list shows it)\n"
    "  --password-file FILE   ask for the password in FILE's first line when extracting\n"
    "  --password-env VAR     ... the password in environment variable VAR\n"
    "  --password-prompt      ... a password typed at the terminal\n"
    "                         NOTE: the format stores the password inside the\n"
    "                         archive, readable by anyone who has the file, so it\n"
    "                         is no protection of the contents: only the key\n"
    "                         encrypts.\n"
    "  -j, --jobs N           write frames on N threads (default: all cores);\n"
    "                         the package is the same for every N\n"
    "  -q, --quiet            no summary line\n";

const char* PackNotes =
    "\n"
    "Every problem of the tree (links, names Windows cannot hold, paths too\n"
    "long, unreadable files) is named in one run, and nothing is written. A\n"
    "tree whose longest path leaves the customer's folder under 100 characters\n"
    "is warned of. A key or password must be ASCII, as the customer's console\n"
    "types it.\n"
    "SOURCE_DATE_EPOCH, when set, is the latest write time stored; creation\n"
    "and access times are stored as the write time. On a terminal a progress\n"
    "line is kept on standard error.\n";

const char* UpdateHelp =
    "Usage: vexopack update -o UPDATE.exe [--params TEXT] [pack options] PATH...\n"
    "       vexopack update -o UPDATE.exe [--params TEXT] --image PACKAGE.exe\n"
    "\n"
    "Packs the PATHs (see 'vexopack pack --help') and wraps the package in a\n"
    "VexoUpdater carrier; with --image wraps an existing package instead.\n"
    "\n"
    "  -o, --output FILE      the update to write\n"
    "  --params TEXT          command-line parameters built into the update\n"
    "                         (for example: --params \"/A \\\"-s -f1\\\"\")\n"
    "  --updater FILE         the VexoUpdater.exe to use (default: beside the\n"
    "                         tool, then build/windows/bin)\n"
    "  --image FILE           an existing package to carry\n"
    "  --allow-missing-setup  write the update although the Setup it starts\n"
    "                         (Disk1\\Setup.exe, or the /S value) is not in the\n"
    "                         package, for a Setup already on the machine\n"
    "\n"
    "The built-in parameters are checked as the updater reads them: a text it\n"
    "would reject at every run (/?, /S, /A or /F without a value or with one\n"
    "too long, more than 62 tokens, a /F folder it never removes: '.', '..', a\n"
    "root) is refused, a token it ignores is warned of.\n"
    "Unless /X is built in, the Setup must be one of the packed files.\n"
    "\n"
    "For the PATHs, as pack takes them:\n";

const char* ReadHelp =
    "Usage: vexopack list [options] FILE\n"
    "       vexopack verify [options] [--against DIR] FILE\n"
    "       vexopack extract [options] [-C DIR] FILE\n"
    "\n"
    "FILE is a package (Tolvex.exe with an archive) or an update that carries one.\n"
    "list shows one line per folder and file: size, stored size, method, write\n"
    "time (UTC), attributes, path; verify decodes every entry and checks sizes\n"
    "and structure; extract writes the files below DIR (default: the current\n"
    "folder) by the self-extractor's rules: a newer existing file is kept, an\n"
    "older one is replaced after the question Yes/No/All, asked on standard\n"
    "error; the answers are lines of standard input, and at its end the run\n"
    "stops (exit 2; the files written before stay). A broken or hostile\n"
    "archive is refused before anything is written.\n"
    "\n"
    "  --json                               list: the same as JSON (docs/json.md)\n"
    "  --against DIR                        verify: the package holds exactly the\n"
    "                                       tree below DIR (its stored paths start\n"
    "                                       there, as -C DIR when it was packed):\n"
    "                                       paths, bytes, times, attributes, empty\n"
    "                                       folders; each difference named, exit 1\n"
    "  --exclude PATTERN, --dereference, --no-empty-folders\n"
    "                                       verify --against: DIR taken as pack\n"
    "                                       takes it with them\n"
    "  -C DIR                               extract: write below DIR\n"
    "  --overwrite                          extract: replace every existing file,\n"
    "                                       newer ones too, without a question\n"
    "  --skip-existing                      extract: keep every existing file\n"
    "  --keep-newer                         extract: keep a file newer than the entry\n"
    "                                       or of the same age, replace an older\n"
    "                                       one without a question\n"
    "                                       (one of the three; a link, folder,\n"
    "                                       FIFO or device at a target is refused\n"
    "                                       with each of them)\n"
    "  -v, --verbose                        name each entry as it is extracted or\n"
    "                                       verified (on standard output)\n"
    "  --code-page N                        the Windows code page the names are in\n"
    "                                       (default 1252; the package does not say)\n"
    "  -j, --jobs N                         decode frames on N threads (verify,\n"
    "                                       extract; default: all cores)\n"
    "  -q, --quiet                          extract: no summary line\n"
    "  --key-file FILE, --key-env VAR       the key of an encrypted package\n"
    "  --password-file FILE, --password-env VAR\n"
    "                                       the password of a protected package\n"
    "  Without them, a terminal is asked.\n"
    "\n"
    "On a terminal, verify and extract keep a progress line on standard error.\n";

const char* InfoHelp =
    "Usage: vexopack info [--json] [options] FILE\n"
    "\n"
    "Says whether FILE is a package or an update; for an update what it runs\n"
    "(the Setup program and its parameters, from the built-in parameters, and\n"
    "whether that Setup is in the package), the folder it removes and its\n"
    "flags; the archive's flags (key, password, create-folders), counts and\n"
    "sizes; the SHA-256 of the file and of the package an update carries;\n"
    "whether a signature is appended.\n"
    "\n"
    "  --json                               the same as JSON (docs/json.md)\n"
    "  --code-page N                        the Windows code page the names are in\n"
    "                                       (default 1252; the package does not say)\n"
    "  --key-file FILE, --key-env VAR       the key of an encrypted package\n"
    "  --password-file FILE, --password-env VAR\n"
    "                                       the password of a protected package\n";

const char* DiffHelp =
    "Usage: vexopack diff [options] OLD NEW\n"
    "\n"
    "Says what changed for the customer between two packages or updates, each\n"
    "decoded entry by entry: folders and files added or removed, files changed\n"
    "in content, size, time or attributes, the key and password questions, an\n"
    "update's built-in parameters and the Setup it runs. How entries are\n"
    "stored (method, compression, order) does not count. Exit 0 when they are\n"
    "the same, 1 when they differ, 2 when one cannot be read, as diff and cmp.\n"
    "\n"
    "  --json                               the same as JSON (docs/json.md)\n"
    "  --code-page N                        the Windows code page the names are in\n"
    "                                       (default 1252; the package does not say)\n"
    "  -j, --jobs N                         decode frames on N threads\n"
    "  --key-file FILE, --key-env VAR       the key of encrypted packages (both)\n"
    "  --password-file FILE, --password-env VAR\n"
    "                                       a password to check (none is needed)\n";

const char* ExplainHelp =
    "Usage: vexopack explain LOG\n"
    "\n"
    "Reads the log of an update (%TEMP%\\NAME.log, as the updater writes it)\n"
    "and says what its last run did: the steps reached, the step that failed\n"
    "with the system error's text, and what the extractor's and Setup's exit\n"
    "codes mean.\n";

bool TakeValue(int argc, char** argv, int* i, std::string* value, std::string* error)
{
    if (*i + 1 >= argc) {
        *error = std::string("option ") + argv[*i] + " needs a value";
        return false;
    }
    *value = argv[++*i];
    return true;
}

bool SetSecret(SecretSource* source, SecretKind kind, const std::string& value, const char* what,
               std::string* error)
{
    if (source->kind != SecretNone) {
        *error = std::string("give the ") + what + " only once";
        return false;
    }
    source->kind = kind;
    source->value = value;
    return true;
}

// A thread count of 1 or more; the pool takes counts above its limit as
// the limit.
bool ParseJobs(const std::string& text, uint32_t* jobs)
{
    if (text.empty() || text.size() > 6) return false;
    uint32_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint32_t(c - '0');
    }
    if (n == 0) return false;
    *jobs = n;
    return true;
}

// The table's row of an argument: the option itself, or its spelling with
// a value attached ("--exclude=P", "-j4"); nullptr for an unknown one.
const ToolOptionName* FindToolOption(const std::string& argument)
{
    for (uint32_t i = 0; i < ToolOptionCount; ++i) {
        const std::string name = ToolOptionNames[i].name;
        if (argument == name) return &ToolOptionNames[i];
        bool attached = (name == "--files-from" || name == "--exclude") &&
                        argument.compare(0, name.size() + 1, name + "=") == 0;
        if (attached || (name == "-j" && argument.size() > 2 && argument.compare(0, 2, "-j") == 0))
            return &ToolOptionNames[i];
    }
    return nullptr;
}

bool CommandTakes(const ToolOptionName& option, const std::string& command)
{
    std::string list = std::string(" ") + option.commands + " ";
    return list == " * " || list.find(" " + command + " ") != std::string::npos;
}

}  // namespace

const char* ToolHelp(const std::string& command)
{
    static const std::string pack = std::string(PackUsage) + PackOptions + PackNotes;
    static const std::string update = std::string(UpdateHelp) + PackOptions;
    if (command == "pack") return pack.c_str();
    if (command == "update") return update.c_str();
    if (command == "list" || command == "verify" || command == "extract") return ReadHelp;
    if (command == "info") return InfoHelp;
    if (command == "explain") return ExplainHelp;
    if (command == "diff") return DiffHelp;
    return GeneralHelp;
}

void ToolError(const std::string& message)
{
    // A message is one line: whatever it quotes is shown, never obeyed.
    fprintf(stderr, "vexopack: %s\n", ShownText(message).c_str());
}

namespace {

// The folder a -C DIR leads to from folder: DIR itself when it is rooted,
// else DIR below folder, so that several -C go on from each other as in tar.
std::string ChangeFolder(const std::string& folder, const std::string& dir)
{
    bool rooted = !dir.empty() && (dir[0] == '/' || dir[0] == PathSeparator() ||
                                   (PathSeparator() == '\\' && dir.size() >= 2 && dir[1] == ':'));
    if (folder.empty() || rooted) return dir;
    return folder.back() == '/' || folder.back() == PathSeparator() ? folder + dir : folder + PathSeparator() + dir;
}

}  // namespace

std::string ParseToolOptions(int argc, char** argv, ToolOptions* o)
{
    std::string error;
    bool optionsEnd = false;
    std::vector<const ToolOptionName*> given;  // for the check that the command takes each
    std::string packFolder;  // the -C in effect for the PATHs that follow
    bool nullLists = false;  // --null: the -T lists after it end each name with a NUL
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
            if (o->command.empty() && !optionsEnd) {
                o->command = a;
                bool known = false;
                for (uint32_t c = 0; c < ToolCommandCount; ++c) known = known || a == ToolCommands[c];
                if (!known) return "unknown command '" + a + "' (see vexopack --help)";
            } else {
                o->paths.push_back(a);
                o->tree.sources.push_back({a, packFolder, false});
            }
            continue;
        }
        std::string value;
        const ToolOptionName* known = FindToolOption(a);
        if (known == nullptr && a.compare(0, 5, "--key") != 0 && a.compare(0, 10, "--password") != 0)
            return "unknown option '" + a + "'";
        if (known != nullptr) given.push_back(known);
        if (a == "--") optionsEnd = true;
        else if (a == "--help" || (a == "-h" && o->command != "pack" && o->command != "update")) o->help = true;
        else if (a == "-h" || a == "--dereference") o->tree.dereference = true;
        else if (a == "--version") o->version = true;
        else if (a == "-o" || a == "--output") { if (!TakeValue(argc, argv, &i, &o->output, &error)) return error; }
        else if (a == "-C") {
            if (!TakeValue(argc, argv, &i, &o->changeDir, &error)) return error;
            packFolder = ChangeFolder(packFolder, o->changeDir);
        }
        else if (a == "-T" || a == "--files-from" || a.compare(0, 13, "--files-from=") == 0) {
            if (a[1] == '-' && a.size() > 12) value = a.substr(13);
            else if (!TakeValue(argc, argv, &i, &value, &error)) return error;
            o->tree.sources.push_back({value, packFolder, true, nullLists});
        }
        else if (a == "--null") nullLists = true;
        else if (a == "--exclude" || a.compare(0, 10, "--exclude=") == 0) {
            if (a.size() > 9) value = a.substr(10);
            else if (!TakeValue(argc, argv, &i, &value, &error)) return error;
            o->tree.excludes.push_back(value);
        }
        else if (a == "--no-empty-folders") o->tree.noEmptyFolders = true;
        else if (a == "-v" || a == "--verbose") o->verbose = true;
        else if (a == "--extractor") { if (!TakeValue(argc, argv, &i, &o->extractor, &error)) return error; }
        else if (a == "--updater") { if (!TakeValue(argc, argv, &i, &o->updater, &error)) return error; }
        else if (a == "--image") { if (!TakeValue(argc, argv, &i, &o->image, &error)) return error; }
        else if (a == "--params") {
            if (!TakeValue(argc, argv, &i, &o->params, &error)) return error;
            o->paramsGiven = true;
        }
        else if (a == "--json") o->json = true;
        else if (a == "--against") { if (!TakeValue(argc, argv, &i, &o->against, &error)) return error; }
        else if (a == "--overwrite" || a == "--skip-existing" || a == "--keep-newer") {
            if (!o->existingOption.empty() && o->existingOption != a)
                return "give one of --overwrite, --skip-existing and --keep-newer";
            o->existingOption = a;
            o->existing = a == "--overwrite"       ? ExistingOverwrite
                          : a == "--skip-existing" ? ExistingSkip
                                                   : ExistingKeepNewer;
        }
        else if (a == "--code-page") {
            if (!TakeValue(argc, argv, &i, &value, &error)) return error;
            error = ParseCodePage(value, &o->codePage);
            if (!error.empty()) return error;
        }
        else if (a == "--allow-missing-setup") o->allowMissingSetup = true;
        else if (a == "--raw") o->method = EntryRaw;
        else if (a == "--store") o->method = EntryFramedStored;
        else if (a == "--create-folders") {
            // Empty folders are kept by default now; the option stays for
            // the scripts that ask for them and undoes --no-empty-folders.
            o->createFolders = true;
            o->tree.noEmptyFolders = false;
        }
        else if (a == "-q" || a == "--quiet") o->quiet = true;
        else if (a == "-j" || a == "--jobs" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            if (a.size() > 2 && a[1] == 'j') value = a.substr(2);
            else if (!TakeValue(argc, argv, &i, &value, &error)) return error;
            if (!ParseJobs(value, &o->jobs))
                return std::string("option ") + (a[1] == '-' ? "--jobs" : "-j") + " needs a thread count of 1 or more";
        }
        else if (a == "--key-file" || a == "--key-env" || a == "--password-file" || a == "--password-env") {
            if (!TakeValue(argc, argv, &i, &value, &error)) return error;
            bool key = a.compare(0, 5, "--key") == 0;
            SecretKind kind = a.find("file") != std::string::npos ? SecretFile : SecretEnv;
            if (!SetSecret(key ? &o->key : &o->password, kind, value, key ? "key" : "password", &error))
                return error;
        }
        else if (a == "--key-prompt") { if (!SetSecret(&o->key, SecretPrompt, "", "key", &error)) return error; }
        else if (a == "--password-prompt") {
            if (!SetSecret(&o->password, SecretPrompt, "", "password", &error)) return error;
        }
        else if (a == "--key" || a == "--password" || a.compare(0, 6, "--key=") == 0 ||
                 a.compare(0, 11, "--password=") == 0)
            return "a " + std::string(a.compare(0, 5, "--key") == 0 ? "key" : "password") +
                   " is never taken from the command line; use " + a.substr(0, a.find('=')) +
                   "-file, " + a.substr(0, a.find('=')) + "-env or " + a.substr(0, a.find('=')) + "-prompt";
        else return "unknown option '" + a + "'";
    }
    if (o->help || o->version) return "";
    if (o->command.empty()) return "no command given (see vexopack --help)";
    const std::string& c = o->command;
    bool writes = c == "pack" || c == "update";
    if (writes && o->output.empty()) return "no output given (-o FILE)";
    if (c == "pack" && o->tree.sources.empty()) return "nothing to pack: give at least one PATH (or -T FILE)";
    if (c == "update" && o->tree.sources.empty() && o->image.empty())
        return "nothing to carry: give PATHs or --image PACKAGE.exe";
    if (c == "update" && !o->tree.sources.empty() && !o->image.empty())
        return "give either PATHs or --image, not both";
    if (c == "update" && !o->image.empty() && (o->tree.dereference || o->tree.noEmptyFolders || !o->tree.excludes.empty()))
        return "--image carries a package as it is: -h, --exclude and --no-empty-folders are for PATHs";
    // verify --against walks its DIR with the choices the package was packed with.
    bool choosesTree = o->tree.dereference || o->tree.noEmptyFolders || !o->tree.excludes.empty();
    if (c == "verify" && choosesTree && o->against.empty())
        return "--exclude, --dereference and --no-empty-folders are for verify --against DIR";
    if (!writes && ((choosesTree && c != "verify") || o->tree.sources.size() != o->paths.size() || nullLists))
        return c + " takes no -h, --exclude, -T, --null or --no-empty-folders: they choose what is packed";
    if (c == "pack" && o->paramsGiven) return "pack takes no --params: built-in parameters are for update";
    if (c != "update" && o->allowMissingSetup) return c + " takes no --allow-missing-setup";
    if (c == "diff" && o->paths.size() != 2) return "diff takes two FILEs: OLD NEW";
    if (!writes && c != "diff" && o->paths.size() != 1) return c + " takes exactly one FILE";
    if (c == "list" || c == "verify") {
        if (!o->changeDir.empty()) return c + " takes no -C";
    }
    if (c == "info" || c == "explain" || c == "diff") {
        if (!o->changeDir.empty()) return c + " takes no -C";
    }
    if (o->json && c != "list" && c != "info" && c != "diff") return "--json is for list, info and diff";
    if (!o->against.empty() && c != "verify") return "--against is for verify";
    if (!o->existingOption.empty() && c != "extract") return o->existingOption + " is for extract";
    if (o->codePage != NoCodePageGiven && c == "explain") return "explain takes no --code-page";
    if (!writes && !o->output.empty()) return c + " takes no -o";
    if (!writes && (o->key.kind == SecretPrompt || o->password.kind == SecretPrompt))
        return c + " asks a terminal by itself; --key-prompt and --password-prompt are for packing";
    for (const ToolOptionName* option : given)
        if (!CommandTakes(*option, c)) return c + " takes no " + option->name + " (see vexopack " + c + " --help)";
    return "";
}
