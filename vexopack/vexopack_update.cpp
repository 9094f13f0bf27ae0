// The update command: a package wrapped in a VexoUpdater carrier.
#include "vexopack/vexopack_tool.h"

int RunUpdate(const ToolOptions&)
{
    ToolError("update is not available yet");
    return ExitFailed;
}
