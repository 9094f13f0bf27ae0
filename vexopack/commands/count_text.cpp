// Counts in the summaries. See count_text.h.
#include <string>

#include "vexopack/commands/count_text.h"

std::string Counted(uint64_t count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
