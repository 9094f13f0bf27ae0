#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "extractor/archive/archive_format.h"
#include "tests/support/test_data.h"

// What a test sees of an archive once the reader has loaded it.
struct ReadEntry {
    std::string path;             // folder path with '/' and the name
    FileRecord record;
    int32_t result = 0;           // of DecodeEntry
    std::vector<uint8_t> content;
};

// ReadDirectory over TestHost's archive, then every entry decoded into memory.
int32_t ReadArchive(std::vector<ReadEntry>* entries);

