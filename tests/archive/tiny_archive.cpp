/*
 * Lays out an archive byte by byte behind a program image: header, entry data, name blocks,
 * password, folder table, file table and, last, the program's size. Build drives the rest: it cuts
 * bytes into frames, encrypts names and entry data when there is a key, and goes back to fill in
 * the directory offset once it is known. Offsets inside the archive count from its header, not
 * from the start of the program. The PE helpers make a program image to put in front and a
 * signature to put behind the finished bytes.
 */
#include "tests/archive/tiny_archive.h"
#include "vexopack/writer/archive_encryptor.h"
#include "vexopack/writer/frame_writer.h"

namespace Tiny {

// Low byte first; bits above the low 16 are dropped, so a count of 65537 is written as 1.
void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// size must be at least 248, or 264 with plus, for the last field written here to fit; the
// security directory entry ends later still, at 288 or 304.
std::vector<uint8_t> PeProgram(uint32_t size, bool plus)
{
    std::vector<uint8_t> program(size, 0);
    program[0] = 'M', program[1] = 'Z';
    Set32(program.data() + 0x3C, 0x80);
    program[0x80] = 'P', program[0x81] = 'E';
    Set16(program.data() + 0x80 + 4, 0x14C);       // i386
    Set16(program.data() + 0x80 + 20, plus ? 240 : 224);         // SizeOfOptionalHeader
    Set16(program.data() + 0x80 + 24, plus ? 0x20B : 0x10B);     // PE32+ or PE32
    // PE32+ has this field 16 bytes later because its four stack and heap sizes are 8 bytes wide
    // instead of 4.
    Set32(program.data() + 0x80 + 24 + (plus ? 108 : 92), 16);  // NumberOfRvaAndSizes
    return program;
}

// tableSize must be at least 8 to hold the table's own header, and directory must lie inside
// bytes.
void AppendSignature(std::vector<uint8_t>& bytes, uint32_t tableSize, uint32_t directory)
{
    while (bytes.size() % 8 != 0) bytes.push_back(0);
    // Read after the padding, so the table starts on a multiple of 8: 1001 bytes are padded to
    // 1008 and the offset is 1008.
    uint32_t offset = uint32_t(bytes.size());
    std::vector<uint8_t> table(tableSize, 0x30);
    Set32(table.data(), tableSize);
    Set16(table.data() + 4, 0x200);  // revision 2
    Set16(table.data() + 6, 2);      // PKCS#7 signed data
    bytes.insert(bytes.end(), table.begin(), table.end());
    Set32(bytes.data() + directory, offset);
    Set32(bytes.data() + directory + 4, tableSize);
}

void Set16(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

void Set32(uint8_t* p, uint32_t value)
{
    Set16(p, value & 0xFFFF);
    Set16(p + 2, value >> 16);
}

// Once blockSizes runs out, the rest is cut at 32768: 70000 bytes without sizes give 32768, 32768
// and 4464. The last block shrinks to what is left, and empty input gives no frame at all.
std::vector<uint8_t> Frames(const std::vector<uint8_t>& bytes, bool stored,
                            const std::vector<uint32_t>& blockSizes)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> frame(FrameSizeLimit);
    size_t position = 0, cut = 0;
    while (position < bytes.size()) {
        size_t length = cut < blockSizes.size() ? blockSizes[cut++] : 32768;
        if (length > bytes.size() - position) length = bytes.size() - position;
        uint32_t size = WriteFrame(bytes.data() + position, uint32_t(length),
                                   stored ? FrameStoreOnly : FrameCompressOrStore, frame.data());
        out.insert(out.end(), frame.begin(), frame.begin() + size);
        position += length;
    }
    return out;
}

std::vector<uint8_t> EncryptUnit(const std::vector<uint8_t>& bytes, const std::string& key)
{
    std::vector<uint8_t> unit = bytes;
    // Rounds up to whole 16-byte blocks: 17 becomes 32, while 32 and 0 stay. The added zeros are
    // not marked in the unit, so callers must record the length before this call.
    unit.resize((unit.size() + 15) / 16 * 16, 0);
    EncryptionKey schedule;
    ExpandEncryptionKey(reinterpret_cast<const uint8_t*>(key.data()), int32_t(key.size()), &schedule);
    // A new chain for each call keeps every unit independent of those written before it.
    EncryptionChain chain;
    StartEncryptionUnit(&chain);
    if (!unit.empty()) EncryptBlocks(&schedule, &chain, unit.data(), unit.data(), uint32_t(unit.size()));
    return unit;
}

Built Build(const Archive& a)
{
    Built built;
    bool encrypted = !a.key.empty();
    uint8_t flags = a.flags;
    if (encrypted) flags |= 0x08;
    if (!a.password.empty()) flags |= 0x80;

    // Names: in blocks of namesPerBlock names each.
    std::vector<std::vector<uint8_t>> blocks;
    // Starting at the limit makes the first name open a block, so an archive without names has
    // none.
    size_t inBlock = a.namesPerBlock;
    auto place = [&](const std::string& name) {
        if (inBlock == a.namesPerBlock) {
            blocks.emplace_back();
            inBlock = 0;
        }
        ++inBlock;
        // The high half is the block's number, the low half the byte offset in it: in the second
        // block, the name after "a.txt" gets 0x00010006. A block must stay below 64 KiB or the
        // offset spills into the block number.
        uint32_t ref = uint32_t(blocks.size() - 1) << 16 | uint32_t(blocks.back().size());
        blocks.back().insert(blocks.back().end(), name.begin(), name.end());
        blocks.back().push_back(0);
        return ref;
    };
    std::vector<uint32_t> folderRefs, fileRefs;
    for (const Folder& f : a.folders) folderRefs.push_back(place(f.name));
    for (const File& f : a.files) fileRefs.push_back(place(f.name));

    std::vector<uint8_t>& out = built.bytes;
    if (a.program.empty())
        out.assign(a.programSize, 0x4D);
    else
        out = a.program;
    // Fixed before the header is appended, because the offsets below are the current size less
    // this.
    const uint32_t programSize = uint32_t(out.size());
    built.archiveOffset = programSize;
    out.push_back(flags);
    out.push_back(a.options);
    out.push_back(a.treeOptions);
    out.push_back(0);
    out.push_back('Q');
    out.push_back('X');
    Put32(out, 0);  // directoryOffset, patched below
    if (encrypted) {
        uint8_t check[16];
        MakeKeyCheckBlock(reinterpret_cast<const uint8_t*>(a.key.data()), int32_t(a.key.size()), check);
        out.insert(out.end(), check, check + 16);
    }

    std::vector<uint8_t> fileTable;
    for (size_t i = 0; i < a.files.size(); ++i) {
        const File& f = a.files[i];
        // Raw content goes in without frames, so its stored size equals its content size.
        std::vector<uint8_t> data = f.kind == Raw ? f.content : Frames(f.content, f.kind == Stored, f.blockSizes);
        // Taken before encryption pads the data: 20 coded bytes are recorded as 20 though they
        // fill 32.
        uint32_t storedSize = uint32_t(data.size());
        if (encrypted && !data.empty()) data = EncryptUnit(data, a.key);
        uint32_t offset = uint32_t(out.size() - programSize);
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), a.dataGap, 0);
        built.dataOffsets.push_back(offset);
        built.storedSizes.push_back(storedSize);
        uint8_t record[40] = {};
        Set16(record + 0, f.attributes);
        Set16(record + 2, f.folderId);
        Set32(record + 4, uint32_t(f.accessTime));
        Set32(record + 8, uint32_t(f.writeTime));
        Set32(record + 12, uint32_t(f.creationTime));
        Set32(record + 16, uint32_t(f.content.size()));
        Set32(record + 20, storedSize);
        Set32(record + 24, offset);
        Set32(record + 28, fileRefs[i]);
        // Compressed and stored entries get the same value here; they differ only inside their
        // frames.
        Set32(record + 32, f.kind == Raw ? 0 : 0x100);
        // Runs when the record is complete, so a patch can override any field; the offsets and
        // sizes returned in built keep the unpatched values.
        if (a.patchFile) a.patchFile(record, i);
        fileTable.insert(fileTable.end(), record, record + 40);
    }

    built.directoryOffset = uint32_t(out.size() - programSize);
    // Six bytes of the header come before this field, hence the 6.
    Set32(out.data() + programSize + 6, built.directoryOffset);
    Put16(out, uint32_t(blocks.size()));
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<uint8_t>& block = blocks[b];
        std::vector<uint8_t> frames = Frames(block, a.storedNames);
        // Decoded size first, then the framed size without cipher padding. A reader has to round
        // the latter up to 16 to find the next block when there is a key.
        Put16(out, uint32_t(int(block.size()) + (b == 0 ? a.nameBlockSizeDelta : 0)));
        Put16(out, uint32_t(frames.size()));
        if (encrypted) frames = EncryptUnit(frames, a.key);
        out.insert(out.end(), frames.begin(), frames.end());
    }
    if (!a.password.empty()) {
        std::vector<uint8_t> text(a.password.begin(), a.password.end());
        if (a.passwordTerminator) text.push_back(0);
        std::vector<uint8_t> frame = Frames(text, true);
        Put16(out, uint32_t(frame.size()));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    // Without folders the count stands alone, with no table size or frames after it.
    Put16(out, uint32_t(int(a.folders.size()) + a.folderCountDelta));
    if (!a.folders.empty()) {
        std::vector<uint8_t> table;
        for (size_t i = 0; i < a.folders.size(); ++i) {
            uint8_t record[10] = {};
            // The id is the position plus 1, while the sibling and child links below are written
            // as given.
            Set16(record + 0, uint32_t(i + 1));
            Set32(record + 2, folderRefs[i]);
            Set16(record + 6, a.folders[i].nextSibling);
            Set16(record + 8, a.folders[i].firstChild);
            if (a.patchFolder) a.patchFolder(record, i);
            table.insert(table.end(), record, record + 10);
        }
        std::vector<uint8_t> frames = Frames(table, false);
        Put16(out, uint32_t(frames.size()));
        out.insert(out.end(), frames.begin(), frames.end());
    }
    // Added in 64 bits and then cut to 32, so a delta of -1 on no files writes 0xFFFFFFFF.
    Put32(out, uint32_t(int64_t(a.files.size()) + a.fileCountDelta));
    std::vector<uint8_t> frames = Frames(fileTable, false);
    Put32(out, uint32_t(int64_t(frames.size()) + a.fileCodedSizeDelta));
    out.insert(out.end(), frames.begin(), frames.end());
    // The last four bytes tell where the archive starts when the file is read from its end.
    Put32(out, programSize);
    return built;
}

}  // namespace Tiny
