// The output of pack and update: refused when it is one of the inputs, and
// written to a scratch file that replaces it only at the end. See
// pack_output.h.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "vexopack/commands/pack_output.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/file_identity.h"
#include "vexopack/system/interrupt_cleanup.h"
#include "vexopack/system/platform.h"
#include "vexopack/tree/tree_scan.h"

namespace fs = std::filesystem;

namespace {

// The folder that holds path, as the system would find it.
std::string FolderOf(const std::string& path)
{
    std::string folder = fs::u8path(path).parent_path().u8string();
    return folder.empty() ? "." : folder;
}

}  // namespace

std::string CheckOutputIsNoInput(const ToolOptions& options, const std::vector<NamedInput>& inputs,
                                 const PackTree* tree)
{
    const std::string& output = options.output;
    std::string refused = "the output '" + output + "' ";
    FileIdentity out, folder;
    // An output that does not exist yet is none of the inputs; its folder
    // still may be one of the packed ones.
    bool exists = GetPathIdentity(output, &out);
    bool folderKnown = GetPathIdentity(FolderOf(output), &folder);
    if (exists) {
        std::vector<NamedInput> all = inputs;
        if (options.key.kind == SecretFile) all.push_back({"the key file", options.key.value});
        if (options.password.kind == SecretFile) all.push_back({"the password file", options.password.value});
        for (const NamedInput& input : all) {
            FileIdentity identity;
            if (!input.path.empty() && GetPathIdentity(input.path, &identity) && SameIdentity(identity, out))
                return refused + "is " + input.what + " '" + input.path + "'";
        }
    }
    if (tree == nullptr) return "";
    if (exists)
        for (size_t i = 0; i < tree->fileStamps.size(); ++i)
            if (SameIdentity(tree->fileStamps[i].identity, out))
                return refused + "is the packed file '" + tree->entryPaths[i] + "'";
    for (size_t i = 0; i < tree->walkedFolders.size(); ++i) {
        const FileIdentity& walked = tree->walkedFolders[i];
        if (exists && SameIdentity(walked, out))
            return refused + "is the packed folder '" + tree->walkedFolderPaths[i] + "'";
        if (folderKnown && SameIdentity(walked, folder))
            return refused + "lies in the packed folder '" + tree->walkedFolderPaths[i] + "'";
    }
    return "";
}

std::string OpenScratch(const std::string& target, ScratchOutput* scratch)
{
    scratch->target = target;
    // Said before anything is packed: the scratch file would be written
    // whole and then fail to take a folder's name.
    FileFacts facts;
    if (GetFileFacts(target, &facts) && facts.isFolder)
        return "the output '" + target + "' is a folder; name a file (-o FOLDER/NAME.exe)";
    std::string folder = FolderOf(target);
    if (!GetFileFacts(folder, &facts)) return "cannot write '" + target + "': the folder '" + folder + "' does not exist";
    if (!facts.isFolder) return "cannot write '" + target + "': '" + folder + "' is not a folder";
    HoldInterrupts();
    errno = 0;
    scratch->file = CreateScratchFile(target, &scratch->path);
    int reason = errno;
    if (scratch->file != nullptr) RemoveOnInterrupt(scratch->path, scratch->file);
    ReleaseInterrupts();
    if (scratch->file == nullptr)
        return "cannot create a new file beside '" + target + "'" + (reason != 0 ? std::string(": ") + strerror(reason) : "");
    return "";
}

std::string PutScratchInPlace(ScratchOutput* scratch)
{
    // Renamed while open, through the file itself, and disarmed in the same
    // step: once renamed, the name is the output, which an interrupt must
    // leave. An interrupt meanwhile waits.
    HoldInterrupts();
    bool inPlace = PutInPlace(scratch->file, scratch->path, scratch->target);
    if (inPlace) KeepOnInterrupt(scratch->path);
    ReleaseInterrupts();
    if (!inPlace) {
        DropScratch(scratch);
        return "cannot put the output in place of '" + scratch->target + "'";
    }
    bool closed = fclose(scratch->file) == 0;
    scratch->file = nullptr;
    scratch->path.clear();
    return closed ? "" : "cannot write '" + scratch->target + "'";
}

void DropScratch(ScratchOutput* scratch)
{
    if (scratch->file != nullptr) {
        // Disarmed before the deletion, which the handler would repeat;
        // deleted through the open file, not by its name.
        KeepOnInterrupt(scratch->path);
        DeleteScratchFile(scratch->file, scratch->path);
        fclose(scratch->file);
    }
    scratch->file = nullptr;
    scratch->path.clear();
}
