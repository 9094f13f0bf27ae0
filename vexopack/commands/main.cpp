// vexopack: makes self-extracting packages and updates, lists, verifies
// and extracts them. The commands live in vexopack_*.cpp.
#include <cstdio>

#include "vexopack/commands/commands.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/platform.h"
#include "vexopack/system/terminal.h"
#include "vexopack/tree/stored_names.h"

int main(int argc, char** argv)
{
    StartToolOutput();
    std::string error = TakeToolArguments(&argc, &argv);
    if (!error.empty()) {
        ToolError(error);
        return ExitUsage;
    }
    ToolOptions options;
    error = ParseToolOptions(argc, argv, &options);
    if (!error.empty()) {
        ToolError(error);
        return ExitUsage;
    }
    if (options.version) {
        printf("%s\n", ToolVersion);
        return ExitOk;
    }
    if (options.help) {
        fputs(ToolHelp(options.command), stdout);
        return ExitOk;
    }
    SetNameCodePage(options.codePage);
    const std::string& c = options.command;
    if (c == "pack") return RunPack(options);
    if (c == "update") return RunUpdate(options);
    if (c == "list") return RunList(options);
    if (c == "verify") return RunVerify(options);
    if (c == "info") return RunInfo(options);
    if (c == "explain") return RunExplain(options);
    if (c == "diff") return RunDiff(options);
    return RunExtract(options);
}
