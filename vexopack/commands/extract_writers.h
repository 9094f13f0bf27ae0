#pragma once
// Extract's writer threads: a file that was created new (nothing stood at
// its name) and whose entry decoded whole is written, timed and closed by
// a writer while the calling thread goes on deciding and creating the
// next ones in archive order. The calling thread takes the writes back in
// the order it posted them, so that what it shows and counts, and where a
// failure stops, stay those of one thread. Files are written in the order
// posted, one per writer at a time.

#include <cstdint>
#include <string>

struct ExtractFile;
struct ExtractWriters;

// Writes in flight at most (each holds a descriptor, its folder and an
// interrupt guard), and their bytes at most.
constexpr uint32_t WritesInFlightLimit = 32;
constexpr uint32_t WriteBytesInFlightLimit = 16u << 20;

struct PostedWrite {
    uint32_t job;       // the caller's
    ExtractFile* file;  // closed by the writer
    int32_t times[3];   // for CloseTargetFile
    uint16_t attributes;
    int32_t guard;      // let go by the writer once the file is whole
    bool ok;            // after the write: written, timed and closed
    std::string error;  // when not ok: the system's text
};

// threads writers (1 or more); nullptr when none could start.
ExtractWriters* StartExtractWriters(uint32_t threads);
// Waits for the writes in flight and ends the writers; nullptr is allowed.
void StopExtractWriters(ExtractWriters* writers);

// True when one more write of count bytes fits the limits.
bool WriteFits(const ExtractWriters* writers, uint32_t count);
// Posts write (its ok and error are the writer's) with count bytes; only
// when WriteFits. The bytes are copied, unless lasting: then they stay
// where they are until the write is taken back, and the writer writes
// them from there.
void PostWrite(ExtractWriters* writers, const PostedWrite& write, const uint8_t* bytes, uint32_t count,
               bool lasting);
// The oldest write posted and not yet taken back, once it is done: waits
// for it when wait, else nullptr when it is not done yet; nullptr when
// none is in flight. TakeBackWrite then gives its place back.
const PostedWrite* OldestWrite(ExtractWriters* writers, bool wait);
void TakeBackWrite(ExtractWriters* writers);
