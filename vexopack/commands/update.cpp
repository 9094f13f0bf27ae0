// The update command: a package (packed now, or an existing one) wrapped
// in a VexoUpdater carrier with built-in parameters. See commands.h.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "extractor/archive/directory_reader.h"
#include "vexopack/commands/commands.h"
#include "vexopack/commands/count_text.h"
#include "vexopack/commands/entry_text.h"
#include "vexopack/commands/pack.h"
#include "vexopack/commands/pack_output.h"
#include "vexopack/commands/package_open.h"
#include "vexopack/commands/secrets.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/commands/update_params.h"
#include "vexopack/system/file_open.h"
#include "vexopack/tree/tree_scan.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

// An updater program is loaded whole; it is a small console program.
constexpr uint64_t UpdaterSizeLimit = 64u << 20;

// The Setup the update starts must be one of the packed files, unless "/X"
// is built in or the caller says it is on the machine already.
std::string CheckSetupPresent(const ToolOptions& options, const BuiltInParameters& builtIn,
                              const std::vector<std::string>& entryPaths)
{
    if (builtIn.noSetup || options.allowMissingSetup || SetupInPackage(builtIn.setupFile, entryPaths)) return "";
    return "the Setup the update starts, '" + builtIn.setupFile +
           "', is not in the package (build in /X, or give --allow-missing-setup when it is on the machine)";
}

// The stored paths of the package at image, read through the reader (a
// key or password from the options, as extract takes them).
std::string ReadImagePaths(const ToolOptions& options, const std::string& image, std::vector<std::string>* paths)
{
    ToolOptions reading = options;
    reading.paths = {image};
    std::string error = ReadPackageDirectory(reading);
    for (uint32_t i = 0; error.empty() && i < LoadedDirectory().fileCount; ++i) {
        FileRecord file;
        GetFileRecord(i, &file);
        paths->push_back(EntryPath(file, '/'));
    }
    ClosePackage();
    return error.empty() ? "" : error + " (to see whether it holds the Setup; or give --allow-missing-setup)";
}

}  // namespace

int RunUpdate(const ToolOptions& options)
{
    // An update that the updater refuses at every run, or whose Setup is
    // not there, can never install: refused before anything is written.
    BuiltInParameters builtIn;
    std::string paramsError = CheckBuiltInParameters(options.params, &builtIn);
    if (!paramsError.empty()) {
        ToolError(paramsError);
        ReportNothingWritten(options);
        return ExitFailed;
    }
    for (const std::string& token : builtIn.ignored)
        fprintf(stderr, "vexopack: warning: the updater ignores the built-in parameter '%s'\n", ShownText(token).c_str());
    std::string updater = FindProgram(options.updater, "VexoUpdater.exe");
    if (updater.empty()) {
        ToolError(options.updater.empty() ? "no VexoUpdater.exe found beside the tool or in build/windows/bin; "
                                            "give --updater FILE"
                                          : "the updater '" + options.updater + "' does not exist");
        ReportNothingWritten(options);
        return ExitFailed;
    }
    std::error_code ec;
    uint64_t updaterSize = fs::file_size(fs::u8path(updater), ec);
    if (ec || updaterSize == 0 || updaterSize > UpdaterSizeLimit) {
        ToolError("cannot read the updater '" + updater + "'");
        ReportNothingWritten(options);
        return ExitFailed;
    }
    std::vector<uint8_t> updaterBytes(updaterSize);
    {
        std::ifstream in(fs::u8path(updater), std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(updaterBytes.data()), long(updaterSize))) {
            ToolError("cannot read the updater '" + updater + "'");
            ReportNothingWritten(options);
            return ExitFailed;
        }
    }

    const std::string& image = options.image;
    PackTree tree;
    PackSecrets secrets;
    ScratchOutput package, carrier;
    ArchiveWriteReport report{};
    FILE* imageFile = nullptr;
    std::string error;
    if (image.empty()) {
        std::string extractor = FindProgram(options.extractor, "Tolvex.exe");
        if (extractor.empty())
            error = "no Tolvex.exe found beside the tool or in build/windows/bin; give --extractor FILE";
        if (error.empty()) error = ScanPackTree(options.tree, &tree, ToolError);
        if (error.empty())
            error = CheckOutputIsNoInput(options, {{"the updater", updater}, {"the self-extractor", extractor}},
                                         &tree);
        if (error.empty()) error = CheckSetupPresent(options, builtIn, tree.entryPaths);
        if (error.empty()) error = ReadPackSecrets(options, &secrets);
        // The package goes to a scratch file of its own and is read back
        // through the same stream, so that nothing can stand in its place.
        if (error.empty()) error = OpenScratch(options.output, &package);
        if (error.empty()) error = WritePackage(options, secrets, tree, extractor, package.file, &report);
        if (error.empty() && fseek(package.file, 0, SEEK_SET) != 0) error = "cannot read the package back";
        imageFile = package.file;
    } else {
        error = CheckOutputIsNoInput(options, {{"the updater", updater}, {"the package to carry", image}}, nullptr);
        if (error.empty() && !IsPackageFile(image))
            error = "'" + image + "' is no package (no archive trailer and header)";
        if (error.empty() && !builtIn.noSetup && !options.allowMissingSetup) {
            std::vector<std::string> paths;
            error = ReadImagePaths(options, image, &paths);
            if (error.empty()) error = CheckSetupPresent(options, builtIn, paths);
        }
        if (error.empty() && (imageFile = OpenNamedFile(image.c_str(), "rb")) == nullptr)
            error = "cannot read the package '" + image + "'";
    }
    if (error.empty()) error = OpenScratch(options.output, &carrier);
    if (error.empty()) {
        CarrierImage source = {nullptr, 0, imageFile};
        CarrierResult result = WriteCarrier(carrier.file, updaterBytes.data(), uint32_t(updaterSize),
                                            options.paramsGiven ? options.params.c_str() : "", source);
        if (result != CarrierOk) error = std::string("cannot write the update: ") + CarrierResultText(result);
    }
    if (imageFile != nullptr && imageFile != package.file) fclose(imageFile);
    DropScratch(&package);
    if (error.empty()) error = PutScratchInPlace(&carrier);
    if (!error.empty()) {
        DropScratch(&carrier);
        ToolError(error);
        ReportNothingWritten(options);
        return ExitFailed;
    }
    if (!options.quiet) {
        uint64_t size = fs::file_size(fs::u8path(options.output), ec);
        if (options.image.empty()) {
            // The carried package, its extractor included; then the update.
            printf("%s, update %s\n", PackedSummary(options, tree.fileNames.size(), report).c_str(),
                   Counted(size, "byte").c_str());
        } else {
            printf("%s: update %s carrying %s\n", ShownText(options.output).c_str(), Counted(size, "byte").c_str(),
                   ShownText(options.image).c_str());
        }
    }
    return ExitOk;
}
