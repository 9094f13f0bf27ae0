// The tree of files to pack, taken from the file system. See tree_scan.h.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

#include "vexopack/system/platform.h"
#include "vexopack/tree/extract_room.h"
#include "vexopack/tree/path_glob.h"
#include "vexopack/tree/stored_names.h"
#include "vexopack/tree/tree_scan.h"
#include "vexopack/writer/archive_writer.h"

namespace fs = std::filesystem;

namespace {

// Write times must fit the archive's signed 32-bit seconds.
constexpr int64_t TimeLowest = -2147483647LL - 1, TimeHighest = 2147483647LL;

// Tolvex.exe opens its files by ANSI paths of at most MAX_PATH (260)
// bytes with the NUL; below the shortest extraction root, "C:\", a stored
// path of more than 256 bytes can never be extracted.
constexpr size_t StoredPathLimit = 256;

// A -T list is read whole; one of more bytes is no list of PATHs.
constexpr uint64_t PathListSizeLimit = 64u << 20;

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '/' || last == PathSeparator()) return folder + name;
    return folder + PathSeparator() + name;
}

std::string JoinStored(const std::string& folder, const std::string& name)
{
    return folder.empty() ? name : folder + "/" + name;
}

bool IsSeparator(char c)
{
    return c == '/' || c == PathSeparator();
}

// True for a path that does not depend on the current folder: "/..." on
// Linux; "\...", "/..." or "X:..." on Windows.
bool IsRootedPath(const std::string& path)
{
    if (!path.empty() && IsSeparator(path[0])) return true;
    return PathSeparator() == '\\' && path.size() >= 2 && path[1] == ':';
}

// The one check of a name to be stored: whether the archive can hold it
// and Windows can create it. shown is the stored path, for the message.
std::string CheckName(const std::string& name, const std::string& shown)
{
    std::string refusal = CheckStoredName(name, shown);
    if (!refusal.empty()) return refusal;
    if (!IsWritableName(name.c_str()))
        return "the name of '" + shown + "' cannot be a Windows file or folder name";
    if (name.size() + 1 > NameBlockDefaultLimit)
        return "the name of '" + shown + "' is longer than a name block can take";
    return "";
}

// SOURCE_DATE_EPOCH, when set: a count of seconds since 1970, decimal
// digits only. Returns "" or the refusal of a malformed value.
std::string ReadSourceDateEpoch(int64_t* latest)
{
    *latest = TimeHighest;
    const char* text = getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr) return "";
    std::string value = text;
    int64_t seconds = 0;
    bool valid = !value.empty();
    for (char c : value) {
        if (c < '0' || c > '9' || seconds > (INT64_MAX - 9) / 10) valid = false;
        if (!valid) break;
        seconds = seconds * 10 + (c - '0');
    }
    if (!valid) return "SOURCE_DATE_EPOCH is '" + value + "', not a count of seconds since 1970";
    *latest = std::min(seconds, TimeHighest);
    return "";
}

struct Scanner {
    const TreeSelection* selection;
    PackTree* tree;
    int64_t latestTime;                   // stored write times are clamped to it
    std::vector<std::string> problems;
    bool stopped = false;                 // a limit of the format reached: no more walking
    std::vector<FileIdentity> walking;    // the folders being walked, outermost first
    std::map<std::pair<int32_t, std::string>, int32_t> folderByName;  // (parent, name): folder
    std::vector<FileIdentity> above;      // with -h: the folders above the PATH being walked, up to the root
    fs::path aboveOf;                     // the folder whose folders above are those
    std::set<std::string> waysSeen;       // folders on the way of a PATH, looked at
    std::vector<bool> excludeUsed;        // by --exclude pattern: it left out something
    void (*showLine)(const std::string& line) = nullptr;  // the caller's, for a line that is no problem

    void Problem(const std::string& text) { problems.push_back(text); }

    // The folders that hold path, as the system resolves it. The PATHs of
    // a list mostly share their folder, which is looked at once.
    void FindFoldersAbove(const std::string& path)
    {
        std::error_code ec;
        fs::path at = fs::absolute(fs::u8path(path), ec).lexically_normal();
        if (at.filename().empty()) at = at.parent_path();  // "b/c/" lies in b
        if (at.parent_path() == aboveOf && !aboveOf.empty()) return;
        aboveOf = at.parent_path();
        above.clear();
        fs::path folder = fs::canonical(aboveOf, ec);
        if (ec) return;
        for (;;) {
            FileIdentity identity;
            if (GetPathIdentity(folder.u8string(), &identity)) above.push_back(identity);
            fs::path parent = folder.parent_path();
            if (parent.empty() || parent == folder) break;
            folder = parent;
        }
    }

    // True when the file at path gives a byte.
    static bool HoldsBytes(const std::string& path)
    {
        InputHandle input = OpenInput(path);
        if (input == NoInput) return false;
        uint8_t byte = 0;
        uint32_t got = 0;
        bool holds = ReadInput(input, &byte, 1, &got) && got == 1;
        CloseInput(input);
        return holds;
    }

    bool Excluded(const std::string& storedPath)
    {
        // Every pattern is tried, so that none that matches is warned of.
        bool excluded = false;
        for (size_t i = 0; i < selection->excludes.size(); ++i)
            if (PathExcluded(selection->excludes[i], storedPath)) excluded = excludeUsed[i] = true;
        return excluded;
    }

    // Checks the name and the length of the stored path; a path too long
    // is told once, at the first entry that reaches past the limit.
    void CheckEntry(const std::string& name, const std::string& storedPath)
    {
        std::string error = CheckName(name, storedPath);
        if (!error.empty()) Problem(error);
        if (storedPath.size() > StoredPathLimit && storedPath.size() - name.size() <= StoredPathLimit + 1)
            Problem("the path '" + storedPath + "' is longer than the " + std::to_string(StoredPathLimit) +
                    " bytes that Windows can extract");
    }

    int32_t AddFolder(const std::string& name, int32_t parent, const std::string& storedPath)
    {
        PackTree& t = *tree;
        if (t.folderNames.size() >= FolderCountLimit) {
            Problem("more than 65535 folders");
            stopped = true;
            return NoParent;
        }
        t.folderNames.push_back(name);
        t.folderParents.push_back(parent);
        t.folderPaths.push_back(storedPath);
        int32_t index = int32_t(t.folderNames.size() - 1);
        t.entryOrder.push_back(-1 - index);
        folderByName.emplace(std::make_pair(parent, name), index);
        return index;
    }

    // The folder named name below parent that a PATH passes through,
    // shared by every PATH that passes through it.
    int32_t FolderOnTheWay(const std::string& name, int32_t parent, const std::string& storedPath)
    {
        auto known = folderByName.find(std::make_pair(parent, name));
        if (known != folderByName.end()) return known->second;
        CheckEntry(name, storedPath);
        return AddFolder(name, parent, storedPath);
    }

    void AddFile(const std::string& path, const std::string& name, int32_t folder,
                 const std::string& storedPath, const FileFacts& facts, const FileStamp& stamp)
    {
        if (facts.size > 0xFFFFFFFFull)
            Problem("'" + storedPath + "' is larger than the 4 GiB - 1 bytes an entry can hold");
        int64_t writeTime = std::min(facts.writeTime, latestTime);
        if (writeTime < TimeLowest || writeTime > TimeHighest)
            Problem("the write time of '" + storedPath + "' lies outside 1901 to 2038");
        PackTree& t = *tree;
        t.fileNames.push_back(name);
        t.fileFolders.push_back(folder);
        t.filePaths.push_back(path);
        t.entryPaths.push_back(storedPath);
        t.fileSizes.push_back(facts.size);
        t.fileAttributes.push_back(facts.attributes);
        t.fileWriteTimes.push_back(int32_t(std::max(std::min(writeTime, TimeHighest), TimeLowest)));
        t.fileStamps.push_back(stamp);
        t.entryOrder.push_back(int32_t(t.fileNames.size() - 1));
    }

    // Remembers a folder that is walked, so that no output goes into it.
    bool AddWalked(const std::string& path, FileIdentity* identity)
    {
        if (!GetPathIdentity(path, identity)) {
            Problem("cannot read the folder '" + path + "'");
            return false;
        }
        tree->walkedFolders.push_back(*identity);
        tree->walkedFolderPaths.push_back(path);
        return true;
    }

    // Adds the contents of the folder at path below folder (NoParent: the top).
    void AddContents(const std::string& path, int32_t folder, const std::string& storedPath,
                     const FileIdentity& identity)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(fs::u8path(path), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().u8string());
        if (ec) {
            Problem("cannot read the folder '" + (storedPath.empty() ? path : storedPath) + "': " + ec.message());
            return;
        }
        // Byte order: the same tree gives the same archive on every system.
        std::sort(names.begin(), names.end());
        walking.push_back(identity);
        for (const std::string& name : names) {
            if (stopped) break;
            Add(Join(path, name), name, folder, JoinStored(storedPath, name));
        }
        walking.pop_back();
    }

    void Add(const std::string& path, const std::string& name, int32_t folder, const std::string& storedPath)
    {
        if (Excluded(storedPath)) return;
        // The stamp is taken before the facts: a change after it, even one
        // the facts already show, is found once the file has been read.
        FileStamp stamp;
        bool stamped = GetPathStamp(path, &stamp);
        FileFacts facts;
        if (!GetFileFacts(path, &facts)) {
            Problem("'" + storedPath + "' does not exist or cannot be read");
            return;
        }
        CheckEntry(name, storedPath);
        if (facts.isLink && facts.linkLoop) {
            Problem("'" + storedPath + "' is a link in a loop of links");
            return;
        }
        if (facts.isLink && facts.linkDangles) {
            Problem("'" + storedPath + "' is a link to nothing");
            return;
        }
        if (facts.isLink && !selection->dereference) {
            Problem("'" + storedPath + "' is a symbolic link (give -h to store what it points to)");
            return;
        }
        if (facts.isFolder) {
            FileIdentity identity;
            if (!AddWalked(path, &identity)) return;
            // A folder above the PATH too: a link to "/" would walk the
            // whole machine before any limit stopped it.
            for (const std::vector<FileIdentity>* outers : {&walking, &above})
                for (const FileIdentity& outer : *outers)
                    if (SameIdentity(outer, identity)) {
                        Problem("'" + storedPath + "' leads back to a folder it lies in (a loop of links)");
                        return;
                    }
            int32_t index = AddFolder(name, folder, storedPath);
            if (!stopped) AddContents(path, index, storedPath, identity);
        } else if (facts.isFile && !stamped) {
            Problem("'" + storedPath + "' does not exist or cannot be read");
        } else if (facts.isFile && facts.size == 0 && HoldsBytes(path)) {
            // Files the system makes as they are read (below /proc, say)
            // say they are empty; packed by their size they would be.
            Problem("'" + storedPath + "' says it is empty but holds bytes (a file the system makes as it is read); "
                    "copy it to a plain file first");
        } else if (facts.isFile) {
            AddFile(path, name, folder, storedPath, facts, stamp);
        } else {
            Problem("'" + storedPath + "' is " + (facts.isLink ? "a link to something that is " : "") +
                    "neither a file nor a folder");
        }
    }

    // One PATH as given, relative to changeDir unless rooted.
    void AddGiven(const std::string& given, const std::string& changeDir)
    {
        std::string path = changeDir.empty() || IsRootedPath(given) ? given : Join(changeDir, given);
        // The stored path: the names of the PATH without ".", empty names,
        // a leading separator or a drive; ".." could name a folder outside
        // the one the stored paths start from, and is refused.
        std::vector<std::string> names;
        std::vector<size_t> nameEnds;  // where each name ends in given
        size_t start = PathSeparator() == '\\' && given.size() >= 2 && given[1] == ':' ? 2 : 0;
        while (start <= given.size()) {
            size_t end = start;
            while (end < given.size() && !IsSeparator(given[end])) ++end;
            std::string name = given.substr(start, end - start);
            if (name == "..") {
                Problem("'" + given + "' goes up with '..': give the folder by its name, or use -C");
                return;
            }
            if (!name.empty() && name != ".") {
                names.push_back(name);
                nameEnds.push_back(end);
            }
            start = end + 1;
        }
        // A folder on the PATH's way that is a link would take the files
        // from wherever it points, as any link would.
        for (size_t i = 0; i + 1 < names.size() && !selection->dereference; ++i) {
            std::string way = given.substr(0, nameEnds[i]);
            if (!changeDir.empty() && !IsRootedPath(given)) way = Join(changeDir, way);
            // The PATHs of a list mostly share the folders on their way.
            if (!waysSeen.insert(way).second) continue;
            FileFacts facts;
            if (GetFileFacts(way, &facts) && facts.isLink) {
                Problem("'" + way + "' on the way to '" + given +
                        "' is a symbolic link (give -h to store what it points to)");
                return;
            }
        }
        // Only a link that is followed can lead above the PATH.
        if (selection->dereference) FindFoldersAbove(path);
        if (IsRootedPath(given) && !names.empty())
            showLine("stored without its root: '" + given + "'");
        if (names.empty()) {
            // A folder's own contents at the archive's top.
            FileFacts facts;
            FileIdentity identity;
            if (!GetFileFacts(path, &facts) || !facts.isFolder) Problem("'" + path + "' is not a folder");
            else if (AddWalked(path, &identity)) AddContents(path, NoParent, "", identity);
            return;
        }
        int32_t parent = NoParent;
        std::string storedPath;
        for (size_t i = 0; i + 1 < names.size() && !stopped; ++i) {
            storedPath = JoinStored(storedPath, names[i]);
            if (Excluded(storedPath)) return;
            parent = FolderOnTheWay(names[i], parent, storedPath);
        }
        if (!stopped) Add(path, names.back(), parent, JoinStored(storedPath, names.back()));
    }

    // The PATHs of a -T list: one a line, LF or CR LF, empty lines passed
    // over; with --null each ended by a NUL byte (find -print0), where a
    // line end is part of the name.
    void AddList(const std::string& list, const std::string& changeDir, bool nullSeparated)
    {
        std::string text;
        if (list == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::error_code ec;
            uint64_t size = fs::file_size(fs::u8path(list), ec);
            std::ifstream in(fs::u8path(list), std::ios::binary);
            if (ec || !in || size > PathListSizeLimit) {
                Problem("cannot read the list of PATHs '" + list + "'");
                return;
            }
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        char end = nullSeparated ? '\0' : '\n';
        // A NUL in a line would cut the name short wherever the system
        // reads it: the rest of the list would name another tree.
        size_t nul = nullSeparated ? std::string::npos : text.find('\0');
        if (nul != std::string::npos) {
            size_t line = 1 + size_t(std::count(text.begin(), text.begin() + ptrdiff_t(nul), '\n'));
            Problem("line " + std::to_string(line) + " of the list of PATHs '" + list +
                    "' holds a NUL byte; give --null before -T for a list whose names end with a NUL "
                    "(find -print0)");
            return;
        }
        size_t start = 0;
        while (start < text.size() && !stopped) {
            size_t stop = text.find(end, start);
            if (stop == std::string::npos) stop = text.size();
            std::string line = text.substr(start, stop - start);
            if (!nullSeparated && !line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) AddGiven(line, changeDir);
            start = stop + 1;
        }
    }

    // Two entries of one folder that Windows would take for one name.
    void CheckDuplicates()
    {
        const PackTree& t = *tree;
        struct Key {
            int32_t parent;
            std::string name;  // in the upper case Windows folds names to
            std::string shown;
            bool operator<(const Key& o) const { return parent != o.parent ? parent < o.parent : name < o.name; }
        };
        std::vector<Key> keys;
        auto add = [&](int32_t parent, const std::string& name, const std::string& shown) {
            keys.push_back({parent, NameCaseKey(name), shown});
        };
        for (size_t i = 0; i < t.folderNames.size(); ++i) add(t.folderParents[i], t.folderNames[i], t.folderPaths[i]);
        for (size_t i = 0; i < t.fileNames.size(); ++i) add(t.fileFolders[i], t.fileNames[i], t.entryPaths[i]);
        std::stable_sort(keys.begin(), keys.end());
        for (size_t i = 1; i < keys.size(); ++i)
            if (keys[i].parent == keys[i - 1].parent && keys[i].name == keys[i - 1].name)
                Problem("two entries of one folder have the same name (letter case aside): '" + keys[i - 1].shown +
                        "' and '" + keys[i].shown + "'");
    }
};

// --no-empty-folders: the folders that hold no file, at any depth, are
// left out, so that the package lists what it extracts.
void DropEmptyFolders(PackTree* tree)
{
    PackTree& t = *tree;
    std::vector<bool> keep(t.folderNames.size(), false);
    for (int32_t folder : t.fileFolders)
        for (int32_t at = folder; at != NoParent && !keep[size_t(at)]; at = t.folderParents[size_t(at)])
            keep[size_t(at)] = true;
    std::vector<int32_t> renumbered(t.folderNames.size(), NoParent);
    PackTree kept = t;
    kept.folderNames.clear();
    kept.folderParents.clear();
    kept.folderPaths.clear();
    kept.entryOrder.clear();
    // Parents come before their children, so each parent is renumbered first.
    for (size_t i = 0; i < t.folderNames.size(); ++i) {
        if (!keep[i]) continue;
        renumbered[i] = int32_t(kept.folderNames.size());
        kept.folderNames.push_back(t.folderNames[i]);
        int32_t parent = t.folderParents[i];
        kept.folderParents.push_back(parent == NoParent ? NoParent : renumbered[size_t(parent)]);
        kept.folderPaths.push_back(t.folderPaths[i]);
    }
    for (int32_t& folder : kept.fileFolders)
        if (folder != NoParent) folder = renumbered[size_t(folder)];
    for (int32_t entry : t.entryOrder) {
        if (entry >= 0) kept.entryOrder.push_back(entry);
        else if (keep[size_t(-1 - entry)]) kept.entryOrder.push_back(-1 - renumbered[size_t(-1 - entry)]);
    }
    t = kept;
}

}  // namespace

std::string ScanPackTree(const TreeSelection& selection, PackTree* tree,
                         void (*showProblem)(const std::string& problem))
{
    *tree = PackTree{};
    Scanner scanner{&selection, tree, TimeHighest, {}, false, {}, {}, {}, {}, {}, {}, showProblem};
    scanner.excludeUsed.assign(selection.excludes.size(), false);
    std::string error = ReadSourceDateEpoch(&scanner.latestTime);
    if (!error.empty()) return error;
    for (const PackSource& source : selection.sources) {
        if (scanner.stopped) break;
        if (source.listFile) scanner.AddList(source.path, source.changeDir, source.nullSeparated);
        else scanner.AddGiven(source.path, source.changeDir);
    }
    if (!scanner.stopped) scanner.CheckDuplicates();
    const std::vector<std::string>& problems = scanner.problems;
    if (!problems.empty()) {
        for (const std::string& problem : problems) showProblem(problem);
        return problems.size() == 1 ? "1 problem in the tree (named above)"
                                    : std::to_string(problems.size()) + " problems in the tree (each named above)";
    }
    // A pattern that left out nothing is most often a typing error, or
    // one written for another matcher.
    for (size_t i = 0; i < selection.excludes.size(); ++i)
        if (!scanner.excludeUsed[i])
            showProblem("warning: --exclude '" + selection.excludes[i] + "' matched nothing");
    if (selection.noEmptyFolders) DropEmptyFolders(tree);
    // The customer's run fails before it makes anything in a folder longer
    // than the room the longest path leaves; a short room is worth a word
    // before the package ships.
    std::string longest;
    int32_t room = FolderRoomForTree(*tree, &longest);
    if (room < FolderRoomWarned)
        showProblem("warning: the path '" + longest + "' extracts only in a folder of at most " +
                    std::to_string(std::max(room, 0)) + " characters");
    return "";
}
