#pragma once
#include "vexopack/commands/tool_options.h"

// The commands; each returns the tool's exit code.
int RunPack(const ToolOptions& options);
int RunUpdate(const ToolOptions& options);
int RunList(const ToolOptions& options);
int RunVerify(const ToolOptions& options);
int RunExtract(const ToolOptions& options);
int RunInfo(const ToolOptions& options);
int RunExplain(const ToolOptions& options);
int RunDiff(const ToolOptions& options);
