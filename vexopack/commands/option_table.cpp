// The options of the tool and the commands that take each: what the
// parser accepts (tool_options.cpp), and what the manual and the help
// texts are checked against. See tool_options.h.
#include "vexopack/commands/tool_options.h"

const char* const ToolCommands[] = {"pack", "update", "list", "verify", "extract", "info", "explain", "diff"};
const uint32_t ToolCommandCount = sizeof ToolCommands / sizeof ToolCommands[0];

#define VEXO_READERS "list verify extract info diff"
const ToolOptionName ToolOptionNames[] = {
    {"--", "*"},
    {"--help", "*"},
    {"-h", "*"},  // --dereference for pack and update, --help for the others
    {"--version", "*"},
    {"-o", "pack update"}, {"--output", "pack update"},
    {"-C", "pack update extract"},
    {"-T", "pack update"}, {"--files-from", "pack update"}, {"--null", "pack update"},
    {"--exclude", "pack update verify"},
    {"--dereference", "pack update verify"},
    {"--no-empty-folders", "pack update verify"},
    {"--create-folders", "pack update"},
    {"-v", "pack update verify extract"}, {"--verbose", "pack update verify extract"},
    {"--extractor", "pack update"},
    {"--updater", "update"},
    {"--image", "update"},
    {"--params", "update"},
    {"--allow-missing-setup", "update"},
    {"--raw", "pack update"},
    {"--store", "pack update"},
    {"-q", "pack update extract"}, {"--quiet", "pack update extract"},
    {"-j", "pack update verify extract diff"}, {"--jobs", "pack update verify extract diff"},
    {"--code-page", "pack update " VEXO_READERS},
    {"--key-file", "pack update " VEXO_READERS}, {"--key-env", "pack update " VEXO_READERS},
    {"--key-prompt", "pack update"},
    {"--password-file", "pack update " VEXO_READERS}, {"--password-env", "pack update " VEXO_READERS},
    {"--password-prompt", "pack update"},
    {"--json", "list info diff"},
    {"--against", "verify"},
    {"--overwrite", "extract"}, {"--skip-existing", "extract"}, {"--keep-newer", "extract"},
};
#undef VEXO_READERS
const uint32_t ToolOptionCount = sizeof ToolOptionNames / sizeof ToolOptionNames[0];
