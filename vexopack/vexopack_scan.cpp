// The tree of files to pack, taken from the file system. See vexopack_tool.h.
#include <algorithm>
#include <filesystem>

#include "vexopack/vexopack_code_page.h"
#include "vexopack/vexopack_tool.h"

namespace fs = std::filesystem;

namespace {

// Write times must fit the archive's signed 32-bit seconds.
constexpr int64_t TimeLowest = -2147483647LL - 1, TimeHighest = 2147483647LL;

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '/' || last == PathSeparator()) return folder + name;
    return folder + PathSeparator() + name;
}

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

struct Scanner {
    PackTree* tree;
    std::string error;

    void AddFile(const std::string& path, const std::string& name, int32_t folder,
                 const std::string& entryPath, const FileFacts& facts, const FileStamp& stamp)
    {
        if (facts.size > 0xFFFFFFFFull) {
            error = "'" + entryPath + "' is larger than the 4 GiB - 1 bytes an entry can hold";
            return;
        }
        if (facts.writeTime < TimeLowest || facts.writeTime > TimeHighest) {
            error = "the write time of '" + entryPath + "' lies outside 1901 to 2038";
            return;
        }
        PackTree& t = *tree;
        t.fileNames.push_back(name);
        t.fileFolders.push_back(folder);
        t.filePaths.push_back(path);
        t.entryPaths.push_back(entryPath);
        t.fileSizes.push_back(facts.size);
        t.fileAttributes.push_back(facts.attributes);
        t.fileWriteTimes.push_back(int32_t(facts.writeTime));
        bool creationFits = facts.creationTime >= TimeLowest && facts.creationTime <= TimeHighest &&
                            facts.creationTime != -1;
        t.fileCreationTimes.push_back(creationFits ? int32_t(facts.creationTime) : TimeAsWrite);
        t.fileStamps.push_back(stamp);
    }

    // Remembers a folder that is walked, so that no output goes into it.
    bool AddWalked(const std::string& path)
    {
        FileIdentity identity;
        if (!GetPathIdentity(path, &identity)) {
            error = "cannot read the folder '" + path + "'";
            return false;
        }
        tree->walkedFolders.push_back(identity);
        tree->walkedFolderPaths.push_back(path);
        return true;
    }

    // Adds the contents of the folder at path below folder (NoParent: the top).
    void AddContents(const std::string& path, int32_t folder, const std::string& entryPath)
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        if (ec) {
            error = "cannot read the folder '" + path + "': " + ec.message();
            return;
        }
        // Byte order: the same tree gives the same archive on every system.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            Add(Join(path, name), name, folder, Join(entryPath, name));
            if (!error.empty()) return;
        }
    }

    void Add(const std::string& path, const std::string& name, int32_t folder,
             const std::string& entryPath)
    {
        // The stamp is taken before the facts: a change after it, even one
        // the facts already show, is found once the file has been read.
        FileStamp stamp;
        bool stamped = GetPathStamp(path, &stamp);
        FileFacts facts;
        if (!GetFileFacts(path, &facts)) {
            error = "'" + path + "' does not exist or cannot be read";
            return;
        }
        error = CheckName(name, entryPath);
        if (!error.empty()) return;
        if (facts.isFolder) {
            // A link to a folder could lead back into the tree.
            if (facts.isLink) {
                error = "'" + path + "' is a link to a folder, which is not packed";
                return;
            }
            PackTree& t = *tree;
            if (t.folderNames.size() >= FolderCountLimit) {
                error = "more than 65535 folders";
                return;
            }
            if (!AddWalked(path)) return;
            t.folderNames.push_back(name);
            t.folderParents.push_back(folder);
            AddContents(path, int32_t(t.folderNames.size() - 1), entryPath);
        } else if (facts.isFile && !stamped) {
            error = "'" + path + "' does not exist or cannot be read";
        } else if (facts.isFile) {
            AddFile(path, name, folder, entryPath, facts, stamp);
        } else {
            error = "'" + path + "' is neither a file nor a folder";
        }
    }
};

// The last component of a PATH as given, without trailing separators.
std::string LastComponent(std::string path)
{
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string ScanPackTree(const std::vector<std::string>& paths, const std::string& changeDir,
                         PackTree* tree)
{
    *tree = PackTree{};
    Scanner scanner{tree, ""};
    for (const std::string& given : paths) {
        std::string path = changeDir.empty() ? given : Join(changeDir, given);
        std::string name = LastComponent(given);
        if (name == "." || name.empty()) {
            // A folder's own contents at the archive's top.
            FileFacts facts;
            if (!GetFileFacts(path, &facts) || !facts.isFolder)
                return "'" + path + "' is not a folder";
            if (scanner.AddWalked(path)) scanner.AddContents(path, NoParent, "");
        } else if (name == "..") {
            return "'" + given + "' names no entry: give the folder by its name, or use -C";
        } else {
            scanner.Add(path, name, NoParent, name);
        }
        if (!scanner.error.empty()) return scanner.error;
    }
    return "";
}
