/*
 * Fills two sample archives with fixed patterns whose sizes hit the edges of framing: nothing,
 * exactly one block of 32768 bytes, and several blocks. One is a plain value for the tests' own
 * builder, the other a description made of pointers into the storage beside it.
 */
#include "tests/archive/sample_archives.h"

#include "tests/support/test_data.h"

Tiny::Archive SampleArchive()
{
    Tiny::Archive a;
    // Sibling and child links are positions in this list counted from 0, with 0 also meaning none:
    // A's next sibling is 3, D, and its first child is 1, B. The files' folder ids count from 1
    // instead, so folderId 2 below is B.
    a.folders = {{"A", 3, 1}, {"B", 2, 0}, {"C", 0, 0}, {"D", 0, 0}};
    Tiny::File root;
    root.name = "root.txt";
    root.content = Pattern(1000, 1, true);
    Tiny::File empty;
    empty.name = "empty.bin";
    Tiny::File exact;
    exact.name = "exact.bin";
    exact.folderId = 2;
    exact.content = Pattern(32768, 2, true);
    Tiny::File big;
    big.name = "big.bin";
    big.folderId = 2;
    big.content = Pattern(70000, 3, false);
    Tiny::File stored;
    stored.name = "stored.bin";
    stored.folderId = 3;
    stored.kind = Tiny::Stored;
    stored.content = Pattern(5000, 4, true);
    Tiny::File raw;
    raw.name = "raw.bin";
    raw.folderId = 4;
    raw.kind = Tiny::Raw;
    raw.content = Pattern(40001, 5, false);
    raw.attributes = 0x21;
    raw.writeTime = 1234567890;
    raw.accessTime = 1234567000;
    raw.creationTime = 1000000000;
    a.files = {root, empty, exact, big, stored, raw};
    return a;
}

// Needs s->files empty, as entries are appended to it. A copy of a filled Sample still points into
// the vectors of the first one.
void MakeSample(Sample* s)
{
    s->folders = {{"top", NoParent}, {"second", NoParent}, {"inner", 0}, {"deep", 1}};
    s->contents = {Pattern(0, 0, true), Pattern(32768, 1, true), Pattern(100000, 2, false),
                   Pattern(27, 3, false), Pattern(70000, 4, true), Pattern(1, 5, true)};
    const char* names[] = {"empty", "exact", "large", "raw27", "stored", "one"};
    int32_t folders[] = {NoParent, 0, 3, 1, 2, NoParent};
    EntryMethod methods[] = {EntryFramed, EntryFramed, EntryFramed, EntryRaw, EntryFramedStored, EntryFramed};
    for (size_t i = 0; i < 6; ++i) {
        WriterFile f = {};
        f.name = names[i];
        f.folder = folders[i];
        f.attributes = uint16_t(i == 3 ? 0x23 : 0x20);
        f.accessTime = TimeAsWrite;
        f.writeTime = int32_t(1600000000 + i);
        f.creationTime = i == 2 ? -5 : TimeAsWrite;
        f.fileSize = s->contents[i].size();
        f.source.kind = EntryFromMemory;
        f.source.bytes = s->contents[i].data();
        f.method = methods[i];
        s->files.push_back(f);
    }
    // Taken after the loop, since push_back may move the files.
    s->description.folders = s->folders.data();
    s->description.folderCount = uint32_t(s->folders.size());
    s->description.files = s->files.data();
    s->description.fileCount = uint32_t(s->files.size());
}

