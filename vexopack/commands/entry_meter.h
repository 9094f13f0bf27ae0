#pragma once
#include <string>

// What verify and extract show while they run: a progress line over the
// loaded directory's files, drawn on standard error only when it is a
// terminal (vexopack/progress_meter.h), and for -v a line on standard
// output naming an entry done, the progress line taken away first.
struct ProgressMeter;
void StartDirectoryMeter(ProgressMeter* meter);
void NameEntryDone(ProgressMeter* meter, const std::string& path);
