// Counts in the summaries. See vexopack_tool.h.
#include <string>

#include "vexopack/vexopack_tool.h"

std::string Counted(uint64_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
