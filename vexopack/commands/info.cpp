// info: what a package or an update is, what an update will run, and the
// digests a release engineer compares with what was shipped.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/archive/signature_table.h"
#include "vexopack/commands/commands.h"
#include "vexopack/commands/count_text.h"
#include "vexopack/commands/entry_text.h"
#include "vexopack/commands/json_text.h"
#include "vexopack/commands/package_open.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/commands/open_seal.h"
#include "vexopack/commands/sha256.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/commands/update_run.h"
#include "vexopack/system/file_open.h"
#include "vexopack/system/platform.h"
#include "vexopack/tree/extract_room.h"

namespace {

// DigestFile reads this much at a time, so the memory it needs stays the same however large the
// file is.
constexpr uint32_t DigestChunkSize = 65536;

struct Digests {
    std::string file, package;  // hexadecimal; package only for an update
};

// One pass over the file: the digest of all of it and of the package inside.
bool DigestFile(const std::string& path, const PackageFacts& facts, Digests* digests)
{
    // The file is opened again by name and read from its first byte, apart from the package that
    // RunInfo holds open.
    FILE* file = OpenNamedFile(path.c_str(), "rb");
    if (file == nullptr) return false;
    Sha256State whole, inner;
    Sha256Begin(&whole);
    Sha256Begin(&inner);
    std::vector<uint8_t> chunk(DigestChunkSize);
    // at is the file offset of the chunk's first byte; innerEnd is one past the package's last
    // byte.
    uint64_t at = 0, innerEnd = facts.imageOffset + facts.imageSize;
    size_t got;
    while ((got = fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        Sha256Add(&whole, chunk.data(), got);
        // The part of this chunk that lies in the package, as file offsets. With a package of
        // 50000 bytes at 100000, the chunk at 0 gives from 100000 and to 65536, so nothing is
        // added; the chunk at 65536 adds 100000 to 131072, taken from index 34464 of the buffer;
        // the chunk at 131072 adds the last 18928 bytes, up to 150000.
        uint64_t from = at > facts.imageOffset ? at : facts.imageOffset;
        uint64_t to = at + got < innerEnd ? at + got : innerEnd;
        if (from < to) Sha256Add(&inner, chunk.data() + (from - at), size_t(to - from));
        at += got;
    }
    // fread gives 0 both at the end and on an error, so ferror tells them apart. The length must
    // also match the one in the facts: a file that grew or shrank since then would get digests
    // that do not belong to the sizes printed beside them.
    bool read = ferror(file) == 0 && at == facts.fileSize;
    fclose(file);
    // One buffer serves both digests, as the first is turned into text before the second
    // overwrites it. Both texts are set even when the result is false; RunInfo then prints
    // neither.
    uint8_t digest[Sha256DigestSize];
    Sha256End(&whole, digest);
    digests->file = Sha256Hex(digest);
    Sha256End(&inner, digest);
    digests->package = Sha256Hex(digest);
    return read;
}

// The PE security directory: the certificate table a signing tool appends.
// Its "address" is a file offset, not a virtual one.
struct Signature {
    // The defaults stand for "no signature", and FindSignature returns them unchanged on each of
    // its early ways out.
    bool present = false;
    uint32_t offset = 0, size = 0;
};

// The reading callback that FindSignatureTableIn is given: context is the FILE* passed along with
// it, and the bool of ReadFileAt becomes the reader's own result codes.
int32_t ReadOpenFile(void* context, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    return ReadFileAt(static_cast<FILE*>(context), position, buffer, count, got) ? Success : SystemError;
}

// The table the reader passes over, through its own look at the headers.
Signature FindSignature(const std::string& path, uint64_t fileSize)
{
    Signature signature;
    FILE* file = OpenNamedFile(path.c_str(), "rb");
    if (file == nullptr) return signature;
    // Preset to the end of the file, which stands for "no table": a table that started there would
    // have no bytes.
    uint64_t table = fileSize;
    bool read = FindSignatureTableIn(ReadOpenFile, file, fileSize, &table) == Success;
    fclose(file);
    // A file that has no table and one whose headers could not be followed are both shown as
    // having no signature; neither makes info fail.
    if (!read || table == fileSize) return signature;
    signature.present = true;
    signature.offset = uint32_t(table);
    // The table is taken to run to the end of the file: in a file of 1000000 bytes with the table
    // at 990000, the size is 10000.
    signature.size = uint32_t(fileSize - table);
    return signature;
}

// The header's create-folders bits, which take effect only when there is a
// folder to make.
bool CreatesFolders(const PackageFacts& facts)
{
    const ArchiveDirectory& d = LoadedDirectory();
    // The two bits sit in different header bytes, and one without the other gives false.
    return (d.header[HeaderOptions] & OptionsCreateFolders) != 0 &&
           (d.header[HeaderTreeOptions] & TreeOptionsCreateFolders) != 0 && facts.folderCount != 0;
}

const char* Bool(bool on)
{
    return on ? "true" : "false";
}

// Always eight digits, with leading zeros: 0x1a2b becomes "00001a2b". The ninth char of the buffer
// is for the closing zero.
std::string SealCrcText(uint32_t crc)
{
    char text[9];
    snprintf(text, sizeof text, "%08x", crc);
    return text;
}

// Collects the whole object in one string and writes it at the end. It reads the loaded directory
// and the open seal besides its parameters, so it has to run before ClosePackage. Text that comes
// from the file or the command line goes through JsonString; what is put between quotes directly
// is hexadecimal or fixed words.
void PrintJson(const std::string& path, const PackageFacts& facts, const Digests& digests, const Signature& signature,
               const UpdateRun& run)
{
    const ArchiveDirectory& d = LoadedDirectory();
    uint8_t flags = d.header[HeaderFlags];
    auto number = [](uint64_t n) { return std::to_string(n); };
    std::string out = "{\"schema\": \"vexopack-info\", \"version\": 1, \"file\": " + JsonString(path) +
                      ", \"kind\": \"" + (facts.carrier ? "update" : "package") + "\",\n";
    out += " \"size\": " + number(facts.fileSize) + ", \"sha256\": \"" + digests.file + "\",\n";
    // For a plain package the digest of the whole file is given here too, so the field is filled
    // for both kinds.
    out += " \"package\": {\"offset\": " + number(facts.imageOffset) + ", \"size\": " + number(facts.imageSize) +
           ", \"sha256\": \"" + (facts.carrier ? digests.package : digests.file) + "\"},\n";
    // The folder limit is worked out only when the names can be read; otherwise it is null, not a
    // number that would look like a real limit.
    out += " \"archive\": {\"offset\": " + number(facts.archiveOffset) + ", \"keyEncrypted\": " +
           Bool(flags & FlagKeyEncrypted) + ", \"passwordProtected\": " + Bool(flags & FlagPasswordProtected) +
           ", \"createFolders\": " + Bool(CreatesFolders(facts)) + ",\n  \"folders\": " +
           number(facts.folderCount) + ", \"files\": " + number(facts.fileCount) + ", \"bytes\": " +
           number(facts.bytes) + ", \"storedBytes\": " + number(facts.storedBytes) +
           ", \"namesNeedKey\": " + Bool(facts.namesNeedKey) + ", \"folderLengthLimit\": " +
           (facts.namesNeedKey ? std::string("null") : std::to_string(FolderRoomForLoadedDirectory())) + "},\n";
    const SealFacts& seal = OpenSeal();
    // The std::string around Bool is needed: a literal and a const char* are two pointers, which +
    // cannot join.
    out += " \"seal\": {\"present\": " + std::string(Bool(seal.verdict != SealNone));
    // The length, the checksum and "intact" exist only with a seal, so a reader of the JSON must
    // look at "present" first. Any verdict but SealNone and SealHolds comes out as "intact":
    // false.
    if (seal.verdict != SealNone)
        out += ", \"archiveBytes\": " + number(seal.sealed.archiveLength) + ", \"crc32\": \"" +
               SealCrcText(seal.sealed.crc) + "\", \"intact\": " + Bool(seal.verdict == SealHolds);
    out += "},\n \"signature\": {\"present\": " + std::string(Bool(signature.present));
    if (signature.present)
        out += ", \"offset\": " + number(signature.offset) + ", \"size\": " + number(signature.size);
    out += "},\n \"update\": ";
    // A plain package ends here with "update": null, and the one brace closes the outer object.
    // From here on run is filled; before this point it is not used.
    if (!facts.carrier) {
        out += "null}\n";
        fputs(out.c_str(), stdout);
        return;
    }
    out += "{\"parameters\": " + JsonString(facts.parameters) + ", \"tokens\": [";
    for (size_t i = 0; i < run.tokens.size(); ++i) out += (i == 0 ? "" : ", ") + JsonString(run.tokens[i]);
    out += "], \"tooManyTokens\": " + std::string(Bool(run.tooManyTokens)) + ",\n  \"refusal\": " +
           (run.refusal.empty() ? "null" : JsonString(run.refusal)) + ",\n";
    // "inPackage" has three values: null means that the names could not be searched without the
    // key, which is not the same as false. The path and parameters are given even when "runs" is
    // false.
    out += "  \"setup\": {\"path\": " + JsonString(run.setupFile) + ", \"parameters\": " +
           JsonString(run.setupParameters) + ", \"runs\": " + Bool(!run.noSetup) +
           ", \"inPackage\": " + (run.setupKnown ? Bool(run.setupInPackage) : "null") +
           ", \"waitedFor\": " + Bool(run.waitForSetup) + "},\n";
    out += "  \"folder\": " + JsonString(run.folderName) + ", \"deleteWithoutAsking\": " +
           Bool(run.deleteWithoutAsking) + ", \"hideConsole\": " + Bool(run.hideConsole) +
           ", \"verbose\": " + Bool(run.verbose) + "}}\n";
    fputs(out.c_str(), stdout);
}

// The same facts as PrintJson, for a person: it needs the open package just as much, but leaves
// out lines that do not apply where the JSON has null or false.
void PrintText(const std::string& path, const PackageFacts& facts, const Digests& digests, const Signature& signature,
               const UpdateRun& run)
{
    const ArchiveDirectory& d = LoadedDirectory();
    uint8_t flags = d.header[HeaderFlags];
    auto yesNo = [](bool on) { return on ? "yes" : "no"; };
    // The casts make the 64-bit sizes match %llu on systems where uint64_t is unsigned long. The
    // string that ShownText returns lives until the printf is over, so its c_str() may be passed
    // directly.
    printf("%s: %s, %llu bytes\n", ShownText(path).c_str(), facts.carrier ? "update" : "package",
           static_cast<unsigned long long>(facts.fileSize));
    printf("  sha256:           %s\n", digests.file.c_str());
    if (facts.carrier) {
        printf("  carried package:  %llu bytes at %llu, sha256 %s\n", static_cast<unsigned long long>(facts.imageSize),
               static_cast<unsigned long long>(facts.imageOffset), digests.package.c_str());
        printf("  built-in parameters: %s\n", facts.parameters.empty() ? "none" : ShownText(facts.parameters).c_str());
        // A refusal does not end the report; the lines below still tell what the parameters ask
        // for.
        if (!run.refusal.empty()) printf("  REFUSED:          %s\n", ShownText(run.refusal).c_str());
        // With no Setup to run there is none to wait for, so the "removes" line is left out
        // together with the command.
        if (run.noSetup) {
            printf("  runs:             no Setup (/X); the extracted folder stays\n");
        } else {
            printf("  runs:             %s%s%s (%s)\n", ShownText(run.setupFile).c_str(),
                   run.setupParameters.empty() ? "" : " ", ShownText(run.setupParameters).c_str(),
                   !run.setupKnown         ? "in the package? the names need the key"
                   : run.setupInPackage ? "in the package"
                                        : "NOT in the package");
            // The temporary string inside the conditional also lasts until the printf returns, so
            // both branches can give a plain const char*.
            printf("  removes:          %s\n", run.waitForSetup ? ShownText(run.folderName + " after Setup").c_str()
                                                                : "nothing: Setup is not waited for (/W)");
        }
        // Outside the branch above, so it is printed for an update with /X as well.
        printf("  leftover %s:   %s\n", ShownText(run.folderName).c_str(),
               run.deleteWithoutAsking ? "deleted without asking (/D)" : "asked about");
        printf("  console:          %s%s\n", run.hideConsole ? "hidden while Setup runs" : "shown (/H)",
               run.verbose ? ", every log line shown (/V)" : "");
    }
    printf("  archive:          at %llu; key %s, password %s, create-folders %s\n",
           static_cast<unsigned long long>(facts.archiveOffset), yesNo(flags & FlagKeyEncrypted),
           yesNo(flags & FlagPasswordProtected), yesNo(CreatesFolders(facts)));
    printf("  entries:          %s, %s, %s (%llu stored)\n", Counted(facts.folderCount, "folder").c_str(),
           Counted(facts.fileCount, "file").c_str(), Counted(facts.bytes, "byte").c_str(),
           static_cast<unsigned long long>(facts.storedBytes));
    if (!facts.namesNeedKey)
        printf("  extracts in:      a folder of at most %d characters\n", int(FolderRoomForLoadedDirectory()));
    const SealFacts& seal = OpenSeal();
    if (seal.verdict == SealNone)
        printf("  seal:             none\n");
    else
        printf("  seal:             CRC-32 %s of %u archive bytes: %s\n", SealCrcText(seal.sealed.crc).c_str(),
               seal.sealed.archiveLength, seal.verdict == SealHolds ? "intact" : SealDiffersText);
    if (signature.present)
        printf("  signature:        appended, %u bytes at %u\n", signature.size, signature.offset);
    else
        printf("  signature:        none\n");
    // The Setup is mentioned only for an update that would run one. carrier is tested first
    // because run holds nothing but its defaults for a plain package.
    if (facts.namesNeedKey)
        printf("  needs the key:    the names (list, verify, extract, diff)%s; give --key-file FILE or --key-env VAR\n",
               facts.carrier && !run.noSetup ? " and whether the Setup is in the package" : "");
}

}  // namespace

// Gathers everything before it prints, so a failure leaves only the error message and no half
// report on stdout. The order matters: the facts come from the directory just read, the digests
// and the signature need the facts, and both printers use the loaded directory and the seal, so
// ClosePackage comes last. Each way out closes the package, also when reading it failed. A seal
// that does not hold is part of the report and does not change the exit code.
int RunInfo(const ToolOptions& options)
{
    // Without a key, everything else is still said: the key encrypts only
    // the names and the entries' bytes.
    std::string error = ReadPackageDirectory(options, true, SealShown);
    if (!error.empty()) {
        ToolError(error);
        ClosePackage();
        return ExitFailed;
    }
    const std::string& path = options.paths[0];
    PackageFacts facts;
    GetPackageFacts(&facts);
    Digests digests;
    if (!DigestFile(path, facts, &digests)) {
        ToolError("'" + path + "': cannot read it whole");
        ClosePackage();
        return ExitFailed;
    }
    Signature signature = FindSignature(path, facts.fileSize);
    UpdateRun run;
    // Left at its defaults for a plain package; the printers look at run only after they have seen
    // carrier.
    if (facts.carrier) run = ReadUpdateRun(facts);
    if (options.json) PrintJson(path, facts, digests, signature, run);
    else PrintText(path, facts, digests, signature, run);
    ClosePackage();
    return ExitOk;
}
