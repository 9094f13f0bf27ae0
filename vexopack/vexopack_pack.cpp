// The pack command, and the key, password and program look-ups that the
// commands share. See vexopack_tool.h.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vexopack/frame_pool.h"
#include "vexopack/vexopack_tool.h"

namespace fs = std::filesystem;

namespace {

struct ProgressState {
    bool shown;
    int lastPercent;
};

void ShowProgress(void* context, uint64_t done, uint64_t total)
{
    auto* p = static_cast<ProgressState*>(context);
    if (total == 0) return;
    int percent = int(done * 100 / total);
    if (percent == p->lastPercent) return;
    p->lastPercent = percent;
    p->shown = true;
    fprintf(stderr, "\rpacking %3d%%", percent);
    fflush(stderr);
}

// What the writer's failure means for the user, naming the entry.
std::string DescribeFailure(WriterResult result, const ArchiveWriteReport& report, const PackTree& tree)
{
    std::string text = WriterResultText(result);
    if (report.failedFile >= 0 && size_t(report.failedFile) < tree.entryPaths.size())
        text += ": " + tree.entryPaths[size_t(report.failedFile)];
    else if (report.failedFolder >= 0 && size_t(report.failedFolder) < tree.folderNames.size())
        text += ": folder " + tree.folderNames[size_t(report.failedFolder)];
    return text;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

}  // namespace

std::string ReadSecret(const SecretSource& source, const char* what, bool confirm, std::string* secret)
{
    secret->clear();
    std::string w = what;
    if (source.kind == SecretFile) {
        std::ifstream in(source.value, std::ios::binary);
        if (!in) return "cannot read the " + w + " file '" + source.value + "'";
        std::getline(in, *secret);
        if (!secret->empty() && secret->back() == '\r') secret->pop_back();
    } else if (source.kind == SecretEnv) {
        const char* value = getenv(source.value.c_str());
        if (value == nullptr) return "the environment variable " + source.value + " is not set";
        *secret = value;
    } else if (source.kind == SecretPrompt) {
        std::string again;
        if (!ReadHiddenLine(("Enter the " + w + ": ").c_str(), secret))
            return "no terminal to ask for the " + w;
        if (confirm && (!ReadHiddenLine(("Enter the " + w + " again: ").c_str(), &again) || again != *secret))
            return "the two " + w + "s differ";
    }
    if (source.kind == SecretNone) return "";
    if (w == "key" && (secret->empty() || secret->size() > KeyTextLimit || secret->find('\r') != std::string::npos))
        return "the key must be 1 to 16 bytes";
    if (w == "password" && (secret->empty() || secret->size() > PasswordLimit ||
                            secret->find('\0') != std::string::npos || secret->find('\r') != std::string::npos))
        return "the password must be 1 to 64 bytes";
    return "";
}

std::string FindProgram(const std::string& given, const char* name)
{
    std::error_code ec;
    if (!given.empty()) return fs::is_regular_file(given, ec) ? given : "";
    std::vector<std::string> candidates;
    std::string self = ToolProgramPath();
    if (!self.empty()) {
        fs::path dir = fs::path(self).parent_path();
        candidates.push_back((dir / name).string());
        // The build tree: build/native/bin/vexopack beside build/windows/bin.
        candidates.push_back((dir / ".." / ".." / "windows" / "bin" / name).string());
    }
    candidates.push_back((fs::path("build") / "windows" / "bin" / name).string());
    for (const std::string& c : candidates)
        if (fs::is_regular_file(c, ec)) return c;
    return "";
}

std::string WritePackage(const ToolOptions& options, const PackTree& tree,
                         const std::string& extractorPath, const std::string& outputPath,
                         ArchiveWriteReport* report)
{
    for (const std::string& path : tree.filePaths)
        if (SameFile(path, outputPath)) return "the output '" + outputPath + "' is one of the files to pack";
    std::string key, password, error;
    error = ReadSecret(options.key, "key", true, &key);
    if (error.empty()) error = ReadSecret(options.password, "password", true, &password);
    if (!error.empty()) return error;

    std::vector<WriterFolder> folders(tree.folderNames.size());
    for (size_t i = 0; i < folders.size(); ++i)
        folders[i] = {tree.folderNames[i].c_str(), tree.folderParents[i]};
    std::vector<WriterFile> files(tree.fileNames.size());
    for (size_t i = 0; i < files.size(); ++i) {
        WriterFile& f = files[i];
        f = WriterFile{};
        f.name = tree.fileNames[i].c_str();
        f.folder = tree.fileFolders[i];
        f.attributes = tree.fileAttributes[i];
        // Reading a file for packing changes its access time, so the
        // access time would make two packs of one tree differ.
        f.accessTime = TimeAsWrite;
        f.writeTime = tree.fileWriteTimes[i];
        f.creationTime = tree.fileCreationTimes[i];
        f.fileSize = tree.fileSizes[i];
        f.source.kind = EntryFromFile;
        f.source.path = tree.filePaths[i].c_str();
        f.method = options.method;
    }
    ArchiveDescription d{};
    d.folders = folders.data();
    d.folderCount = uint32_t(folders.size());
    d.files = files.data();
    d.fileCount = uint32_t(files.size());
    if (options.key.kind != SecretNone) {
        d.keyText = reinterpret_cast<const uint8_t*>(key.data());
        d.keyLength = uint32_t(key.size());
    }
    if (options.password.kind != SecretNone) d.password = password.c_str();
    d.createFolders = options.createFolders;
    d.threads = options.jobs != 0 ? options.jobs : SystemThreadCount();
    ProgressState progress{false, -1};
    if (IsTerminal(2)) {
        d.progress = ShowProgress;
        d.progressContext = &progress;
    }

    ArchiveOutput output;
    if (OpenFileOutput(outputPath.c_str(), &output) != 0) return "cannot create '" + outputPath + "'";
    WriterResult result = WriteArchiveWithProgramFile(&d, extractorPath.c_str(), &output, report);
    bool closed = CloseFileOutput(&output, outputPath.c_str(), result == WriterOk) == 0;
    if (progress.shown) fputs("\r            \r", stderr);
    if (result == WriterProgramFailed) return "cannot read the self-extractor '" + extractorPath + "'";
    if (result != WriterOk) return DescribeFailure(result, *report, tree);
    if (!closed) return "cannot write '" + outputPath + "'";
    return "";
}

int RunPack(const ToolOptions& options)
{
    std::string extractor = FindProgram(options.extractor, "Tolvex.exe");
    if (extractor.empty()) {
        ToolError(options.extractor.empty() ? "no Tolvex.exe found beside the tool or in build/windows/bin; "
                                              "give --extractor FILE"
                                            : "the self-extractor '" + options.extractor + "' does not exist");
        return ExitFailed;
    }
    PackTree tree;
    std::string error = ScanPackTree(options.paths, options.changeDir, &tree);
    ArchiveWriteReport report{};
    if (error.empty()) error = WritePackage(options, tree, extractor, options.output, &report);
    if (!error.empty()) {
        ToolError(error);
        return ExitFailed;
    }
    if (!options.quiet) {
        uint64_t out = report.totalSize - report.archiveOffset;
        double ratio = report.bytesIn == 0 ? 0.0 : 100.0 * double(out) / double(report.bytesIn);
        printf("%s: %zu files, %llu bytes in, %llu bytes out, ratio %.1f%%\n", options.output.c_str(),
               tree.fileNames.size(), static_cast<unsigned long long>(report.bytesIn),
               static_cast<unsigned long long>(out), ratio);
    }
    return ExitOk;
}
