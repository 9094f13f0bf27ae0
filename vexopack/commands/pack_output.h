#pragma once
#include <string>
#include <vector>

#include "vexopack/commands/tool_options.h"
#include "vexopack/tree/tree_scan.h"

// ---- The output: never one of the inputs, put in place whole --------------

// A file the output must not be (or, for the tree's folders, lie in).
struct NamedInput {
    const char* what;  // "the self-extractor", ...
    std::string path;  // "" when not given
};

// Refuses an output that is, by file identity, one of inputs, the key or
// password file of options, one of tree's files or folders, or that lies
// directly in one of tree's folders (and so inside a folder PATH). tree
// may be null. Returns "" or the one-line refusal.
std::string CheckOutputIsNoInput(const ToolOptions& options, const std::vector<NamedInput>& inputs,
                                 const PackTree* tree);

// A scratch file beside the output, renamed to it only when everything is
// written, so that a failure leaves an existing output as it was.
struct ScratchOutput {
    std::string target;
    std::string path;
    FILE* file = nullptr;
};

// Each returns "" or a one-line error. PutScratchInPlace closes the file
// and renames it; on a failure, and in DropScratch, the scratch file is
// closed and removed (DropScratch does nothing when there is none).
std::string OpenScratch(const std::string& target, ScratchOutput* scratch);
std::string PutScratchInPlace(ScratchOutput* scratch);
void DropScratch(ScratchOutput* scratch);
