#pragma once
// The tree to pack: the PATHs and -T lists of the command line walked into
// folders and files, each with its stored path, its facts and the stamp
// it must still have once it is read.

#include <cstdint>
#include <string>
#include <vector>

#include "vexopack/system/file_identity.h"

// A PATH of pack or update, or a -T list of them, with the -C folder in
// effect where it was given ("" for the current folder).
struct PackSource {
    std::string path;
    std::string changeDir;
    bool listFile = false;  // -T: path names a file of PATHs, one a line ("-": standard input)
    bool nullSeparated = false;  // --null before -T: the PATHs of the list each end with a NUL byte
};

// What to walk and how: everything of the command line that decides the
// tree.
struct TreeSelection {
    std::vector<PackSource> sources;    // the PATHs and -T lists in order
    std::vector<std::string> excludes;  // --exclude PATTERN
    bool dereference = false;           // -h, --dereference: links stored as what they point to
    bool noEmptyFolders = false;        // --no-empty-folders: no folder without files
};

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

// Walks selection.sources into a tree: each PATH, taken relative to its -C
// folder, is stored as its path (names joined by '/', without ".", empty
// names or a leading '/'), the folders on the way as folders; folder
// contents in byte order of their names; --exclude patterns, links and -h,
// SOURCE_DATE_EPOCH and --no-empty-folders as selection says. Every
// problem of the tree is found in one walk, each handed to showProblem
// (as are the note that an absolute PATH is stored without its root and
// the warnings: a --exclude that left out nothing, little room for the
// customer's folder); then
// returns a line that counts them. "" when the tree can be packed.
std::string ScanPackTree(const TreeSelection& selection, PackTree* tree,
                         void (*showProblem)(const std::string& problem));
