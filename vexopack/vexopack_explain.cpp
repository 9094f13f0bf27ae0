#include "vexopack/vexopack_tool.h"
int RunExplain(const ToolOptions&) { return ExitFailed; }
