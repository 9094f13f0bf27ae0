#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A small archive builder written from the byte layout alone, independent
// of the packing tool's writer: it lets a test choose every frame size and
// patch any record, for the cases the writer cannot make (frames that
// straddle the reader's chunks, sizes near 2^32, single bad fields).
namespace Tiny {

enum EntryKind { Compressed, Stored, Raw };

struct Folder {
    std::string name;
    uint16_t nextSibling = 0;
    uint16_t firstChild = 0;
};

struct File {
    std::string name;
    uint16_t folderId = 0;
    std::vector<uint8_t> content;
    EntryKind kind = Compressed;
    std::vector<uint32_t> blockSizes;  // how the content is cut into frames; empty: 32768 each
    uint16_t attributes = 0x20;
    int32_t accessTime = -1;
    int32_t writeTime = 1700000000;
    int32_t creationTime = -1;
};

struct Archive {
    uint32_t programSize = 64;      // filler bytes before the archive, unless program is given
    std::vector<uint8_t> program;   // a real program image, such as Tolvex.exe
    uint8_t flags = 0x56;
    uint8_t options = 0;
    uint8_t treeOptions = 0;
    std::string key;        // KeyEncrypted when not empty
    std::string password;   // PasswordProtected when not empty
    std::vector<Folder> folders;
    std::vector<File> files;
    size_t namesPerBlock = 1000;
    // Counts and sizes that disagree with what follows them.
    int folderCountDelta = 0;
    int fileCountDelta = 0;
    int fileCodedSizeDelta = 0;
    int nameBlockSizeDelta = 0;       // decodedSize of name block 0
    bool passwordTerminator = true;
    bool storedNames = false;         // name blocks in stored frames: codedSize = decodedSize + 2 per frame
    uint32_t dataGap = 0;             // unused bytes after each entry's data, so a record can grow into them
    // Applied to each 40-byte file record / 10-byte folder record before the tables are coded.
    std::function<void(uint8_t* record, size_t index)> patchFile;
    std::function<void(uint8_t* record, size_t index)> patchFolder;
};

struct Built {
    std::vector<uint8_t> bytes;
    uint32_t archiveOffset = 0;
    uint32_t directoryOffset = 0;
    std::vector<uint32_t> dataOffsets;
    std::vector<uint32_t> storedSizes;
};

Built Build(const Archive& archive);

// Frames for bytes cut at blockSizes (32768 each when empty), stored or not.
std::vector<uint8_t> Frames(const std::vector<uint8_t>& bytes, bool stored,
                            const std::vector<uint32_t>& blockSizes = {});

// Bytes extended with zeros to whole cipher blocks and encrypted as one unit under key.
std::vector<uint8_t> EncryptUnit(const std::vector<uint8_t>& bytes, const std::string& key);

// A program of size bytes that is a PE32 image to a reader of its headers:
// "MZ", the PE header at 0x80, an optional header of 224 bytes with 16
// data directories, all empty; the rest zero. plus: a PE32+ image (240
// bytes of optional header).
std::vector<uint8_t> PeProgram(uint32_t size = 512, bool plus = false);
// Where PeProgram puts the security directory (offset, then size).
constexpr uint32_t PeSecurityDirectory = 0x80 + 24 + 96 + 4 * 8;
constexpr uint32_t PePlusSecurityDirectory = 0x80 + 24 + 112 + 4 * 8;

// Signs bytes (a PeProgram with its archive) as signing tools do: zero
// padding to a multiple of 8, a certificate table of tableSize bytes, and
// the security directory pointing at it.
void AppendSignature(std::vector<uint8_t>& bytes, uint32_t tableSize = 1500,
                     uint32_t directory = PeSecurityDirectory);

void Put16(std::vector<uint8_t>& out, uint32_t value);
void Put32(std::vector<uint8_t>& out, uint32_t value);
void Set16(uint8_t* p, uint32_t value);
void Set32(uint8_t* p, uint32_t value);

}  // namespace Tiny
