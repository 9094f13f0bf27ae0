/*
 * Runs a shell command in a folder with its three streams kept in files there, and builds, stamps
 * and describes the file trees such commands read and write. A test takes a folder from
 * FreshFolder, fills it with WriteFile or MakeSampleTree, calls RunIn, and compares what
 * DescribeTree says of two trees. The parts share one convention: RunIn's stream files start with
 * a dot, and DescribeTree passes over such names at the top of a tree.
 */
#include "tests/vexopack/commands/tool_harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

// The redirections end the shell line, so they bind to its last command: of "a && b" the result
// holds b's output. With no input given, .stdin is empty and a prompt meets the end of input at
// once.
CommandRun RunIn(const std::string& folder, const std::string& command, const std::string& input)
{
    CommandRun run;
    std::string in = folder + "/.stdin", out = folder + "/.stdout", err = folder + "/.stderr";
    WriteFile(in, Bytes(input.begin(), input.end()));
    std::string line = "cd " + Quote(folder) + " && " + command + " <" + Quote(in) + " >" + Quote(out) +
                       " 2>" + Quote(err);
    int status = std::system(line.c_str());
    // WEXITSTATUS has a meaning only after WIFEXITED; -1 lies outside the 0 to 255 a command can
    // return.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Bytes o = ReadFile(out), e = ReadFile(err);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return run;
}

std::string Tool()
{
    return Quote(std::string(VEXO_BINARY_DIR) + "/bin/vexopack");
}

std::string TolvexPath()
{
    return std::string(VEXO_WINDOWS_BIN) + "/Tolvex.exe";
}

std::string UpdaterPath()
{
    return std::string(VEXO_WINDOWS_BIN) + "/VexoUpdater.exe";
}

std::string FreshFolder(const std::string& name)
{
    std::string path = std::string(VEXO_BINARY_DIR) + "/tests/vexopack/runs/" + name;
    std::error_code ec;
    // Read-only files from earlier runs must go too.
    if (fs::exists(path)) std::system(("chmod -R u+w " + Quote(path)).c_str());
    fs::remove_all(path, ec);
    fs::create_directories(path);
    return path;
}

// Creates the missing folders above path first; a file already there is emptied and written anew.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SetWriteTime(const std::string& path, int64_t seconds)
{
    struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void MakeNamedTree(const std::string& root, const std::vector<std::string>& files)
{
    int64_t time = 1500000000;
    for (const std::string& file : files) {
        WriteFile(root + "/Disk1/" + file, Bytes(file.begin(), file.end()));
        // The step comes before the use: the first file gets 1500003600.
        SetWriteTime(root + "/Disk1/" + file, time += 3600);
    }
}

// The contents add up to 306795 bytes in 8 files and 4 folders, figures the tool's tests expect
// literally, so a change here must be made there too.
void MakeSampleTree(const std::string& root)
{
    struct Entry {
        const char* path;
        Bytes bytes;
        int64_t time;
    } entries[] = {
        {"Disk1/Setup.exe", NoiseBytes(3000, 1), 1600000000},
        {"Disk1/readme.txt", TextBytes(900, 2), 1500000000},
        {"Disk1/data/big.bin", TextBytes(200000, 3), 1400000000},
        {"Disk1/data/exact.bin", TextBytes(32768, 4), 1300000000},
        {"Disk1/data/noise.bin", NoiseBytes(70000, 5), 1200000000},
        {"Disk1/data/empty.dat", {}, 1100000000},
        {"Disk1/data/deeper/leaf.txt", TextBytes(27, 6), 1000000000},
        {"top.txt", TextBytes(100, 7), 900000000},
    };
    for (const Entry& e : entries) {
        WriteFile(root + "/" + e.path, e.bytes);
        SetWriteTime(root + "/" + e.path, e.time);
    }
    fs::create_directories(root + "/Disk1/empty-folder");
    // Read-only comes last, since WriteFile has to open the file for writing.
    chmod((root + "/Disk1/readme.txt").c_str(), 0444);
}

std::string DescribeTree(const std::string& root, bool withEmptyFolders, const std::string& skip)
{
    // Sorted by path, so equal trees give equal texts whatever order the file system lists them
    // in.
    std::map<std::string, std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (!skip.empty() && rel == skip) continue;
        if (rel.compare(0, 1, ".") == 0) continue;
        struct stat st;
        stat(it->path().c_str(), &st);
        std::ostringstream line;
        if (S_ISDIR(st.st_mode)) {
            if (!withEmptyFolders) continue;
            line << "folder";
        } else {
            Bytes b = ReadFile(it->path().string());
            uint32_t sum = 0;
            // Wraps modulo 2^32 and depends on the order of the bytes: "ab" gives 97 * 31 + 98 =
            // 3105, "ba" 3135.
            for (uint8_t c : b) sum = sum * 31 + c;
            line << "file size=" << b.size() << " sum=" << sum << " time=" << st.st_mtime
                 << ((st.st_mode & S_IWUSR) ? " writable" : " read-only");
        }
        lines[rel] = line.str();
    }
    std::string text;
    for (const auto& l : lines) text += l.first + ": " + l.second + "\n";
    return text;
}
