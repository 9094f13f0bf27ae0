#include "tests/extractor/wine_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

int32_t PackSpec::Folder(const std::string& name, int32_t parent)
{
    names.push_back(name);
    folders.push_back({names.back().c_str(), parent});
    return int32_t(folders.size() - 1);
}

WriterFile& PackSpec::File(const std::string& name, std::vector<uint8_t> content, int32_t folder,
                           EntryMethod method)
{
    names.push_back(name);
    contents.push_back(std::move(content));
    WriterFile f = {};
    f.name = names.back().c_str();
    f.folder = folder;
    f.attributes = 0x20;
    f.accessTime = TimeAsWrite;
    f.writeTime = 1500000000;
    f.creationTime = TimeAsWrite;
    f.fileSize = contents.back().size();
    f.source.kind = EntryFromMemory;
    f.source.bytes = contents.back().data();
    f.method = method;
    files.push_back(f);
    return files.back();
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed, bool compressible)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = compressible ? uint8_t("abcdefgh"[(x >> 16) % 3 + (i / 64) % 5]) : uint8_t(x >> 24);
    }
    return bytes;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

static std::string Quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

WineFolder::WineFolder(const std::string& name) : name_(name)
{
    std::string base = std::string(VEXO_BINARY_DIR) + "/tests/extractor/wine/";
    root_ = base + name;
    io_ = base + name + "-io";
    std::error_code ignored;
    // Read-only files from an earlier run must not stop the clean-up.
    if (fs::exists(root_)) {
        for (auto& entry : fs::recursive_directory_iterator(root_))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
    fs::remove_all(io_, ignored);
    fs::create_directories(root_);
    fs::create_directories(io_);
    root_ = fs::canonical(root_).string();
    io_ = fs::canonical(io_).string();
}

std::string WineFolder::WindowsRoot() const
{
    std::string path = "Z:" + root_ + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

void WineFolder::WritePack(PackSpec& spec, const std::string& packName)
{
    ArchiveDescription d = {};
    d.folders = spec.folders.data();
    d.folderCount = uint32_t(spec.folders.size());
    d.files = spec.files.data();
    d.fileCount = uint32_t(spec.files.size());
    if (!spec.key.empty()) {
        d.keyText = reinterpret_cast<const uint8_t*>(spec.key.data());
        d.keyLength = uint32_t(spec.key.size());
    }
    if (!spec.password.empty()) d.password = spec.password.c_str();
    d.createFolders = spec.createFolders;
    d.defect = spec.defect;
    std::string path = root_ + "/" + packName;
    ArchiveOutput output = {};
    ASSERT_EQ(0, OpenFileOutput(path.c_str(), &output));
    std::string program = std::string(VEXO_WINDOWS_BIN) + "/Tolvex.exe";
    WriterResult result = WriteArchiveWithProgramFile(&d, program.c_str(), &output, nullptr);
    ASSERT_EQ(0, CloseFileOutput(&output, path.c_str(), true));
    ASSERT_EQ(WriterOk, result) << WriterResultText(result);
}

static std::string WineEnvironment()
{
    return "env WINEDEBUG=-all WINEPREFIX=" + Quote(VEXO_WINEPREFIX) + " wine ";
}

static std::string Feed(const std::vector<std::string>& pieces, double pause)
{
    std::string feed = "(";
    for (const std::string& piece : pieces)
        feed += "sleep " + std::to_string(pause) + "; printf '%s' " + Quote(piece) + "; ";
    return feed + "sleep " + std::to_string(pause) + ")";
}

static WineRun RunCommand(const std::string& folder, const std::string& io,
                          const std::string& feed, const std::string& input, const std::string& commandLine)
{
    {
        std::ofstream in(io + "/input", std::ios::binary);
        in << input;
    }
    fs::remove(io + "/code");
    std::string probe = std::string(VEXO_WINDOWS_BIN) + "/../testbin/exit_probe.exe";
    std::string command = "cd " + Quote(folder) + " && " + WineEnvironment() + Quote(probe) + " " +
                          Quote("Z:" + io + "/code") + " " + commandLine + " >" + Quote(io + "/out") +
                          " 2>" + Quote(io + "/err");
    if (feed.empty())
        command += " <" + Quote(io + "/input");
    else
        command = feed + " | (" + command + ")";
    int status = std::system(command.c_str());
    EXPECT_EQ(0, status) << command << "\n" << ReadText(io + "/err");
    WineRun run;
    std::string code = ReadText(io + "/code");
    EXPECT_FALSE(code.empty()) << ReadText(io + "/err");
    if (!code.empty()) run.exitCode = uint32_t(std::stoul(code));
    run.out = ReadText(io + "/out");
    return run;
}

WineRun WineFolder::Run(const std::string& input, const std::string& commandLine)
{
    return RunCommand(root_, io_, "", input, commandLine);
}

WineRun WineFolder::RunPaced(const std::vector<std::string>& pieces, const std::string& commandLine)
{
    return RunCommand(root_, io_, Feed(pieces, 0.7), "", commandLine);
}

WineRun WineFolder::RunIn(const std::string& relative, const std::string& input, const std::string& commandLine)
{
    return RunCommand(root_ + "/" + relative, io_, "", input, commandLine);
}

std::string WineFolder::RunOnTerminal(const std::vector<std::string>& pieces, const std::string& redirect)
{
    std::string feed = Feed(pieces, 1.0);
    std::string inner = "stty cols 250; cd " + Quote(root_) + " && " + WineEnvironment() + "pack.exe" +
                        (redirect.empty() ? "" : " >" + Quote(redirect));
    std::string command = feed + " | script -qec " + Quote(inner) + " " + Quote(io_ + "/typescript") +
                          " >/dev/null 2>&1";
    std::system(command.c_str());
    return ReadText(io_ + "/typescript");
}

std::vector<std::string> WineFolder::Tree() const
{
    std::vector<std::string> tree;
    for (auto& entry : fs::recursive_directory_iterator(root_)) {
        std::string relative = fs::relative(entry.path(), root_).string();
        if (relative == "pack.exe") continue;
        tree.push_back(relative + (entry.is_directory() ? "/" : ""));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::vector<uint8_t> WineFolder::Read(const std::string& relative) const
{
    std::string text = ReadText(root_ + "/" + relative);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void WineFolder::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const
{
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream out(root_ + "/" + relative, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
