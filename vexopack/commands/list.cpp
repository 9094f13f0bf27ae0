// list: the folders and files of a package or an update, as text or, with
// --json, as docs/json.md describes; read through the self-extractor's own
// archive reader (extractor/archive), so the tool shows exactly what
// Tolvex.exe would extract.
#include <cstdio>
#include <string>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "vexopack/commands/commands.h"
#include "vexopack/commands/count_text.h"
#include "vexopack/commands/entry_text.h"
#include "vexopack/commands/json_text.h"
#include "vexopack/commands/package_open.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/platform.h"

namespace {

// list --json (docs/json.md): paths with '/' on every system.
void PrintListJson(const std::string& path, const PackageFacts& package)
{
    // Read straight from the loaded directory while printing, so the package must stay open until
    // this returns.
    const ArchiveDirectory& d = LoadedDirectory();
    uint8_t flags = d.header[HeaderFlags];
    auto flag = [](bool on) { return on ? "true" : "false"; };
    printf("{\"schema\": \"vexopack-list\", \"version\": 1, \"file\": %s, \"kind\": \"%s\",\n",
           JsonString(path).c_str(), package.carrier ? "update" : "package");
    printf(" \"archiveOffset\": %llu, \"headerFlags\": [%u, %u, %u],\n",
           static_cast<unsigned long long>(package.archiveOffset), unsigned(flags),
           unsigned(d.header[HeaderOptions]), unsigned(d.header[HeaderTreeOptions]));
    printf(" \"keyEncrypted\": %s, \"passwordProtected\": %s, \"createFolders\": %s,\n",
           flag(flags & FlagKeyEncrypted), flag(flags & FlagPasswordProtected), flag(WantsFolderTree()));
    // null for a plain package, but "" for an update without built-in parameters, so the two can
    // be told apart.
    printf(" \"parameters\": %s,\n", package.carrier ? JsonString(package.parameters).c_str() : "null");
    printf(" \"folders\": [");
    for (uint16_t i = 0; i < d.folderCount; ++i) {
        std::string folder = FolderPath(i, '/');
        // The JSON path of a folder has no slash at its end; the text listing prints FolderPath's
        // result as it is.
        if (!folder.empty() && folder.back() == '/') folder.pop_back();
        // The comma goes before each item but the first, which leaves no stray one at the end and
        // makes an empty list a valid [].
        printf("%s\n  {\"path\": %s}", i == 0 ? "" : ",", JsonString(folder).c_str());
    }
    printf("],\n \"files\": [");
    // 64 bits, because the sizes of single files are 32-bit and their sum may not fit: two files
    // of 3000000000 bytes make 6000000000.
    uint64_t total = 0, stored = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        total += f.fileSize;
        stored += f.storedSize;
        // The time is given as a number and as text. Position 10 is the gap between date and time,
        // so "2001-02-03 04:05:06" becomes "2001-02-03T04:05:06Z"; replace would throw if
        // FormatTime gave fewer than 10 characters.
        printf("%s\n  {\"path\": %s, \"size\": %u, \"stored\": %u, \"method\": \"%s\", "
               "\"modified\": %d, \"modifiedUtc\": \"%sZ\", \"attributes\": %u}",
               i == 0 ? "" : ",", JsonString(EntryPath(f, '/')).c_str(), f.fileSize, f.storedSize,
               IsFramed(f) ? "framed" : "raw", int(f.writeTime), FormatTime(f.writeTime).replace(10, 1, "T").c_str(),
               unsigned(f.attributes));
    }
    printf("],\n \"totals\": {\"folders\": %u, \"files\": %u, \"bytes\": %llu, \"storedBytes\": %llu}}\n",
           unsigned(d.folderCount), d.fileCount, static_cast<unsigned long long>(total),
           static_cast<unsigned long long>(stored));
}

}  // namespace

int RunList(const ToolOptions& options)
{
    if (!ReadPackageOrReport(options)) return ExitFailed;
    PackageFacts package;
    GetPackageFacts(&package);
    // The JSON form is complete in itself and leaves here: one more line of text on stdout would
    // make the output unreadable for a JSON parser.
    if (options.json) {
        PrintListJson(options.paths[0], package);
        ClosePackage();
        return ExitOk;
    }
    const ArchiveDirectory& d = LoadedDirectory();
    uint8_t flags = d.header[HeaderFlags];
    // Each trait brings its own leading space, so they can follow the colon directly: ":
    // key-encrypted password-protected". "plain" stands in when there is none, so the line never
    // ends at the colon.
    std::string traits;
    if (flags & FlagKeyEncrypted) traits += " key-encrypted";
    if (flags & FlagPasswordProtected) traits += " password-protected";
    if (WantsFolderTree()) traits += " create-folders";
    if (traits.empty()) traits = " plain";
    printf("%s: %s, archive at %llu, flags 0x%02X 0x%02X 0x%02X:%s\n", ShownText(options.paths[0]).c_str(),
           package.carrier ? "update" : "package", static_cast<unsigned long long>(package.archiveOffset), flags,
           d.header[HeaderOptions], d.header[HeaderTreeOptions], traits.c_str());
    if (package.carrier)
        printf("built-in parameters: %s\n",
               package.parameters.empty() ? "none" : ShownText(package.parameters).c_str());
    printf("%10s %10s  %-6s  %-19s  %-4s  %s\n", "Size", "Stored", "Method", "Modified (UTC)", "Attr", "Path");
    // The text uses the system's own separator, unlike the JSON, whose paths are the same
    // everywhere.
    char separator = PathSeparator();
    // Folders come before all files and fill the same columns, with dashes where a folder has no
    // value, so the widths here must stay equal to those of the heading and the file rows.
    for (uint16_t i = 0; i < d.folderCount; ++i)
        printf("%10s %10s  %-6s  %-19s  %-4s  %s\n", "-", "-", "folder", "-", "-",
               ShownText(FolderPath(i, separator)).c_str());
    // Only the unpacked bytes are summed here; the stored total is given by the JSON alone.
    uint64_t total = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        total += f.fileSize;
        printf("%10u %10u  %-6s  %-19s  %-4s  %s\n", f.fileSize, f.storedSize, IsFramed(f) ? "framed" : "raw",
               FormatTime(f.writeTime).c_str(), FormatAttributes(f.attributes).c_str(),
               ShownText(EntryPath(f, separator)).c_str());
    }
    printf("%s, %s, %s\n", Counted(d.folderCount, "folder").c_str(), Counted(d.fileCount, "file").c_str(),
           Counted(total, "byte").c_str());
    // d is used up to the totals line, so the package is closed after it.
    ClosePackage();
    return ExitOk;
}
