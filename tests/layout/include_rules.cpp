/*
 * Scans the product folders below a repository root for include lines and reports those that cross
 * the project's layering. ReadSources collects the .h and .cpp files with their includes,
 * resolving quoted ones to repository paths. FindIncludeBreaches then goes over that list twice:
 * first to learn which modules are Win32, then to judge each include by the folders, rooms and
 * portability of its two ends. Folders are told apart by path prefix, so paths must be relative to
 * the root and use forward slashes.
 */
#include "tests/layout/include_rules.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

const char* const ProductFolders[] = {"extractor", "updater", "vexopack"};
const char* const TestFolders[] = {"tests/", "fuzz/", "bench/"};
// Headers that exist only on Windows.
const std::set<std::string> WindowsHeaders = {"windows.h", "winternl.h", "winioctl.h", "shlobj.h",
                                              "shellapi.h", "wincrypt.h", "tlhelp32.h", "psapi.h",
                                              "io.h", "process.h", "direct.h", "conio.h"};

struct Include {
    int line;
    bool system;
    std::string written;   // between the quotes or brackets
    std::string resolved;  // repository path of a project file, else empty
};

// The path is relative to the root with '/' separators, since the helpers below match it against
// prefixes such as "updater/".
struct SourceFile {
    std::string path;  // repository path
    std::vector<Include> includes;
};

// A text shorter than the prefix compares unequal, so no length check is needed.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Lower(std::string text)
{
    // The cast keeps a negative char from reaching tolower, where it would be undefined behaviour.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The module of a file: its path without the extension.
std::string ModuleOf(const std::string& path)
{
    // A header and its source share a module: "updater/a.h" and "updater/a.cpp" both give
    // "updater/a".
    return path.substr(0, path.rfind('.'));
}

std::string FolderOf(const std::string& path)
{
    // The first match wins, so "extractor/archive/" has to stand before "extractor/", which is
    // also a prefix of its files.
    for (const char* folder : {"extractor/archive/", "extractor/", "updater/", "vexopack/"})
        if (StartsWith(path, folder)) return folder;
    return "";
}

// The packing tool's room of a file ("writer/", "tree/", "system/",
// "commands/"), or "" outside the tool.
std::string ToolRoomOf(const std::string& path)
{
    if (!StartsWith(path, "vexopack/")) return "";
    // 9 is the length of "vexopack/". For "vexopack/tree/a.h" the next slash is at 13, and the 13
    // - 8 = 5 characters from 9 are "tree/", slash included. A file directly in vexopack/ has no
    // second slash and so no room.
    size_t end = path.find('/', 9);
    return end == std::string::npos ? "" : path.substr(9, end - 8);
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<SourceFile> ReadSources(const fs::path& root)
{
    static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<SourceFile> sources;
    for (const char* folder : ProductFolders) {
        // A missing folder is skipped rather than letting the iterator throw, so a root without
        // product folders yields no sources and no breaches.
        if (!fs::exists(root / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            SourceFile source;
            source.path = fs::relative(entry.path(), root).generic_string();
            std::ifstream in(entry.path());
            std::string text;
            for (int line = 1; std::getline(in, text); ++line) {
                std::smatch m;
                if (!std::regex_search(text, m, includeLine)) continue;
                // The bracket kind alone decides what counts as a system include; such an include
                // keeps an empty resolved path.
                Include include = {line, m[1] == "<", m[2], ""};
                if (!include.system) {
                    // From the repository's root, as the project writes them, else
                    // beside the including file.
                    fs::path beside = (entry.path().parent_path() / include.written).lexically_normal();
                    // If neither place has the file, the written path is kept, so the prefix rules
                    // still apply to an include whose target does not exist.
                    if (fs::exists(root / include.written))
                        include.resolved = fs::path(include.written).lexically_normal().generic_string();
                    else if (fs::exists(beside))
                        include.resolved = fs::relative(beside, root).generic_string();
                    else
                        include.resolved = include.written;
                }
                source.includes.push_back(include);
            }
            sources.push_back(source);
        }
    }
    // Directory iteration has no specified order; sorting by path makes the breaches come out in
    // the same order on each run.
    std::sort(sources.begin(), sources.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return sources;
}

}  // namespace

std::vector<IncludeBreach> FindIncludeBreaches(const std::string& rootText)
{
    std::vector<SourceFile> sources = ReadSources(fs::path(rootText));
    // Win32 modules: those with a file that includes a Windows header itself.
    std::set<std::string> win32;
    // This pass must finish before any include is judged, because a target may come later in the
    // list. One file marks its whole module: if a.cpp includes windows.h, a.h counts as Win32 too.
    // Only direct includes count, as a portable file that includes a Win32 one is reported itself.
    for (const SourceFile& s : sources)
        for (const Include& i : s.includes)
            if (i.system && WindowsHeaders.count(Lower(i.written))) win32.insert(ModuleOf(s.path));
    std::vector<IncludeBreach> breaches;
    for (const SourceFile& s : sources) {
        std::string folder = FolderOf(s.path);
        bool portable = win32.count(ModuleOf(s.path)) == 0;
        for (const Include& i : s.includes) {
            auto breach = [&](const std::string& rule) { breaches.push_back({s.path, i.line, i.written, rule}); };
            std::string room = ToolRoomOf(s.path);
            if (i.system) {
                bool windowsHeader = WindowsHeaders.count(Lower(i.written)) != 0;
                if (folder == "extractor/archive/" && windowsHeader)
                    breach("extractor/archive/ is portable: no Windows header");
                if (folder == "vexopack/" && windowsHeader && !(room == "system/" && EndsWith(s.path, "_windows.cpp")))
                    breach("in the tool only the Windows halves of system/ include Windows headers");
                // The remaining rules look at the resolved path, which a system include lacks.
                continue;
            }
            const std::string& target = i.resolved;
            std::string targetFolder = FolderOf(target);
            bool targetWin32 = win32.count(ModuleOf(target)) != 0;
            for (const char* tests : TestFolders)
                if (StartsWith(target, tests)) breach("the product includes nothing of tests/, fuzz/ or bench/");
            bool outsideTool = !targetFolder.empty() && targetFolder != "vexopack/";
            // This applies to the tool's Win32 files as well as its portable ones. The else keeps
            // a portable tool file from being reported a second time under the general rule.
            if (folder == "vexopack/" && outsideTool && targetWin32)
                breach("the tool includes only portable files of extractor/ and updater/");
            else if (portable && targetWin32)
                breach("a portable file includes no Win32 file");
            // Within the tool: the writer stands on extractor/archive/ and the
            // seam alone, the tree on the writer and the seam, the seam on
            // nothing of the tool; the commands use them all.
            std::string targetRoom = ToolRoomOf(target);
            if (room == "writer/" && (targetRoom == "tree/" || targetRoom == "commands/"))
                breach("the writer includes nothing of the tree or the commands");
            if (room == "tree/" && targetRoom == "commands/") breach("the tree includes nothing of the commands");
            if (room == "system/" && !targetRoom.empty() && targetRoom != "system/")
                breach("system/ includes nothing else of the tool");
            // The prefix test takes in both "extractor/" and "extractor/archive/". These checks
            // are independent of those above, so one include can yield several breaches.
            bool extractor = StartsWith(folder, "extractor/"), updater = folder == "updater/";
            if (extractor && (targetFolder == "updater/" || targetFolder == "vexopack/"))
                breach("extractor/ includes neither updater/ nor the tool");
            if (updater && (StartsWith(targetFolder, "extractor/") || targetFolder == "vexopack/"))
                breach("updater/ includes neither extractor/ nor the tool");
        }
    }
    return breaches;
}

std::string DescribeBreach(const IncludeBreach& b)
{
    // Gives one line such as "updater/a.cpp:12: includes extractor/b.h: " followed by the rule.
    return b.file + ":" + std::to_string(b.line) + ": includes " + b.included + ": " + b.rule;
}
