#pragma once
#include <cstdint>

// Whether Windows would open a file of this name as a device: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM1-COM9 and LPT1-LPT9 (and with the superscript
// digits one to three, as 1252 and 949 write them), in any letter case,
// alone or before a dot or blanks ("nul.txt", "CON .log"). The reader refuses such names in an archive and
// the packing tool refuses to write them.
bool IsDeviceName(const char* name, uint32_t length);
