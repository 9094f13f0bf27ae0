#pragma once
// How list, info and the problem lines name the loaded directory's
// entries and show their times and attributes.

#include <cstdint>
#include <string>

#include "extractor/archive/archive_format.h"

// Paths of the loaded directory's entries, joined with separator.
std::string FolderPath(uint16_t index, char separator);
std::string EntryPath(const FileRecord& file, char separator);
// "YYYY-MM-DD hh:mm:ss" in UTC; "R", "H", "S", "A" or "-" for each attribute.
std::string FormatTime(int32_t seconds);
std::string FormatAttributes(uint16_t attributes);
