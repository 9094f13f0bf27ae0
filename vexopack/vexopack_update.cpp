// The update command: a package (packed now, or an existing one) wrapped
// in a VexoUpdater carrier with built-in parameters. See vexopack_tool.h.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "vexopack/carrier_writer.h"
#include "vexopack/vexopack_tool.h"

namespace fs = std::filesystem;

namespace {

// An updater program is loaded whole; it is a small console program.
constexpr uint64_t UpdaterSizeLimit = 64u << 20;

// A package ends in a trailer that points at an ArchiveHeader ending in
// "QX" and the directory offset: enough to refuse a file given by mistake.
bool LooksLikePackage(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    uint64_t size = uint64_t(in.tellg());
    if (size < 14) return false;
    uint8_t trailer[4], header[10];
    in.seekg(long(size - 4));
    in.read(reinterpret_cast<char*>(trailer), 4);
    uint64_t offset = uint64_t(trailer[0]) | uint64_t(trailer[1]) << 8 | uint64_t(trailer[2]) << 16 |
                      uint64_t(trailer[3]) << 24;
    if (offset + 10 > size - 4) return false;
    in.seekg(long(offset));
    in.read(reinterpret_cast<char*>(header), 10);
    return in.good() && header[4] == 'Q' && header[5] == 'X';
}

}  // namespace

int RunUpdate(const ToolOptions& options)
{
    std::string updater = FindProgram(options.updater, "VexoUpdater.exe");
    if (updater.empty()) {
        ToolError(options.updater.empty() ? "no VexoUpdater.exe found beside the tool or in build/windows/bin; "
                                            "give --updater FILE"
                                          : "the updater '" + options.updater + "' does not exist");
        return ExitFailed;
    }
    std::error_code ec;
    uint64_t updaterSize = fs::file_size(updater, ec);
    if (ec || updaterSize == 0 || updaterSize > UpdaterSizeLimit) {
        ToolError("cannot read the updater '" + updater + "'");
        return ExitFailed;
    }
    std::vector<uint8_t> updaterBytes(updaterSize);
    {
        std::ifstream in(updater, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(updaterBytes.data()), long(updaterSize))) {
            ToolError("cannot read the updater '" + updater + "'");
            return ExitFailed;
        }
    }

    std::string image = options.image;
    std::string temporary;
    PackTree tree;
    ArchiveWriteReport report{};
    if (image.empty()) {
        std::string extractor = FindProgram(options.extractor, "Tolvex.exe");
        if (extractor.empty()) {
            ToolError("no Tolvex.exe found beside the tool or in build/windows/bin; give --extractor FILE");
            return ExitFailed;
        }
        std::string error = ScanPackTree(options.paths, options.changeDir, &tree);
        temporary = options.output + ".package";
        if (error.empty()) error = WritePackage(options, tree, extractor, temporary, &report);
        if (!error.empty()) {
            ToolError(error);
            return ExitFailed;
        }
        image = temporary;
    } else if (!LooksLikePackage(image)) {
        ToolError("'" + image + "' is no package (no archive trailer and header)");
        return ExitFailed;
    }

    CarrierResult result = WriteCarrierFile(options.output.c_str(), updaterBytes.data(),
                                            uint32_t(updaterSize),
                                            options.paramsGiven ? options.params.c_str() : "",
                                            image.c_str());
    if (!temporary.empty()) fs::remove(temporary, ec);
    if (result != CarrierOk) {
        ToolError(std::string("cannot write the update: ") + CarrierResultText(result));
        return ExitFailed;
    }
    if (!options.quiet) {
        uint64_t size = fs::file_size(options.output, ec);
        if (options.image.empty()) {
            uint64_t out = report.totalSize - report.archiveOffset;
            double ratio = report.bytesIn == 0 ? 0.0 : 100.0 * double(out) / double(report.bytesIn);
            printf("%s: %zu files, %llu bytes in, %llu bytes out, ratio %.1f%%, update %llu bytes\n",
                   options.output.c_str(), tree.fileNames.size(),
                   static_cast<unsigned long long>(report.bytesIn), static_cast<unsigned long long>(out),
                   ratio, static_cast<unsigned long long>(size));
        } else {
            printf("%s: update %llu bytes carrying %s\n", options.output.c_str(),
                   static_cast<unsigned long long>(size), options.image.c_str());
        }
    }
    return ExitOk;
}
