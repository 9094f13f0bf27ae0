#pragma once
// The sample archives of the reader's suites: one from the tests' own
// builder and one description for the packing tool's writer, each with
// every kind of entry.

#include <cstdint>
#include <vector>

#include "tests/archive/tiny_archive.h"
#include "vexopack/writer/archive_writer.h"

// A tree A{B{}, C{}} plus D at the root, and files in the root and below.
Tiny::Archive SampleArchive();

// A description for the writer with the storage it points into.
struct Sample {
    std::vector<WriterFolder> folders;
    std::vector<WriterFile> files;
    std::vector<std::vector<uint8_t>> contents;
    ArchiveDescription description = {};
};

// Folders listed out of depth-first order on purpose: the writer reorders.
void MakeSample(Sample* s);
