// Opening a package or an update for list, verify, extract and info: the
// archive is found as the self-extractor finds it (extractor/archive), the
// whole file or the ExtractorImage an update carries, and this file
// answers the reader's reads of it (archive_host.h).
#include <cstdio>
#include <string>
#include <vector>

#include "extractor/archive/archive_host.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/commands/carrier_layout.h"
#include "vexopack/commands/package_open.h"
#include "vexopack/commands/reader_host.h"
#include "vexopack/commands/result_text.h"
#include "vexopack/commands/open_seal.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/commands/utf16_text.h"
#include "vexopack/system/file_open.h"
#include "vexopack/system/platform.h"
#include "vexopack/tree/stored_names.h"

namespace {

// The archive as the reader sees it: a window of the open file (the whole
// package, or the ExtractorImage inside an update).
struct OpenArchive {
    FILE* file = nullptr;
    uint64_t base = 0;
    uint64_t size = 0;
    bool carrier = false;
    std::string parameters;  // an update's built-in parameters, as UTF-8
    std::vector<uint8_t> parameterBytes;  // the same as stored: UTF-16LE
    uint64_t fileSize = 0;
};

OpenArchive Archive;

// Opens path as a package or an update; "" or an error.
std::string OpenPackage(const std::string& path)
{
    Archive = OpenArchive{};
    Archive.file = OpenNamedFile(path.c_str(), "rb");
    if (Archive.file == nullptr) return "cannot open '" + path + "'";
    uint64_t size = SizeOfOpenFile(Archive.file);
    Archive.size = size;
    Archive.fileSize = size;
    CarrierPayload image;
    std::string error = FindCarrierImage(Archive.file, size, &image);
    if (!error.empty()) return "'" + path + "': " + error;
    if (image.found) {
        Archive.base = image.offset;
        Archive.size = image.size;
        Archive.carrier = true;
        std::vector<uint8_t> text(image.parameterSize);
        if (SeekFileTo(Archive.file, image.parameterOffset) == 0 &&
            fread(text.data(), 1, text.size(), Archive.file) == text.size())
            Archive.parameters = Utf16ToUtf8(text);
        Archive.parameterBytes = text;
    }
    return "";
}

}  // namespace

void ClosePackage()
{
    FreeDirectory();
    if (Archive.file != nullptr) fclose(Archive.file);
    Archive = OpenArchive{};
}

std::string ReadPackageDirectory(const ToolOptions& options, SealHandling seal)
{
    SetReaderSecrets(options.key, options.password);
    std::string error = OpenPackage(options.paths[0]);
    if (error.empty()) error = CheckOpenSeal(options.paths[0]);
    if (!error.empty()) return error;
    std::string sealDiffers = "'" + options.paths[0] + "': " + SealDiffersText;
    if (OpenSeal().verdict == SealDiffers && seal == SealRefused) return sealDiffers;
    int32_t result = ReadDirectory();
    if (result == Success) return ConvertLoadedNames(options.paths[0]);
    if (OpenSeal().verdict == SealDiffers) return sealDiffers;
    if (!ReaderSecretError().empty()) return ReaderSecretError();
    return "'" + options.paths[0] + "': " + ResultText(result);
}

bool ReadPackageOrReport(const ToolOptions& options, SealHandling seal)
{
    std::string error = ReadPackageDirectory(options, seal);
    if (error.empty()) return true;
    ToolError(error);
    ClosePackage();
    return false;
}

bool IsPackageFile(const std::string& path)
{
    Archive = OpenArchive{};
    Archive.file = OpenNamedFile(path.c_str(), "rb");
    if (Archive.file == nullptr) return false;
    Archive.size = SizeOfOpenFile(Archive.file);
    uint64_t end = 0;
    bool found = LocateArchive(&end) == Success;
    ClosePackage();
    return found;
}

void GetPackageFacts(PackageFacts* facts)
{
    facts->carrier = Archive.carrier;
    facts->fileSize = Archive.fileSize;
    facts->imageOffset = Archive.base;
    facts->imageSize = Archive.size;
    facts->archiveOffset = Archive.base + LoadedDirectory().archiveOffset;
    facts->parameters = Archive.parameters;
    facts->parameterBytes = Archive.parameterBytes;
}

// ---- The reader's reads of the archive ------------------------------------

int32_t ArchiveFileSize(uint64_t* size)
{
    *size = Archive.size;
    return Success;
}

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (position >= Archive.size) return Success;
    uint64_t left = Archive.size - position;
    uint32_t want = left < count ? uint32_t(left) : count;
    // Entries are decoded on several threads: a read neither uses nor moves
    // the file's position.
    return ReadFileAt(Archive.file, Archive.base + position, buffer, want, got) ? Success : SystemError;
}
