#pragma once
#include <cstdint>

#include "updater/utf16_text.h"

// The updater's one reporting channel: appends one time-stamped line to the
// log file (and echoes it with the mask's echo bit). format is of the run
// time's wide printf family: "%s" takes a UTF-16 string, "%u" an unsigned
// 32-bit number, "%c" one UTF-16 unit, "%p" a pointer, "%08X" hexadecimal.
// Level 1 marks errors and always-wanted lines, level 4 detail lines.
// Never fails visibly. The program defines it; tests define their own.
void WriteLog(uint32_t level, const Utf16Unit* format, ...);
