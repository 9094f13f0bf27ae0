#pragma once
#include <cstdint>

// The byte layout of a self-extractor archive. All integers are
// little-endian except BlockFrame headers (big-endian, see block_decoder.h).
//
//   0                 the self-extractor program; its size is the archive offset A
//   A                 ArchiveHeader (10 bytes)
//   A + 10            KeyCheckBlock (16 bytes), only with KeyEncrypted
//   after those       entry data, each at A + dataOffset of its FileRecord
//   A + directoryOffset  directory: name blocks, PasswordBlock, folder table, file table
//   end - 4           ArchiveTrailer: A as unsigned 32-bit

// Limits of the format, for readers and writers alike.
constexpr uint32_t KeyTextLimit = 16;         // key bytes that count: the key digest reads the first 16
constexpr uint32_t PasswordInputLimit = 64;   // typed password bytes the extractor takes
constexpr uint32_t FolderCountLimit = 65535;  // a 16-bit count; folderIds 1 to 65535
constexpr uint32_t NameBlockCountLimit = 65535;  // a 16-bit count

constexpr uint32_t TrailerSize = 4;
constexpr uint32_t HeaderSize = 10;
constexpr uint32_t KeyCheckBlockSize = 16;

// ArchiveHeader bytes.
constexpr uint32_t HeaderFlags = 0, HeaderOptions = 1, HeaderTreeOptions = 2;
constexpr uint32_t HeaderSignature = 4, HeaderDirectoryOffset = 6;
constexpr uint8_t FlagPasswordProtected = 0x80;
constexpr uint8_t FlagKeyEncrypted = 0x08;
constexpr uint8_t FlagVersionMask = 0x70, FlagVersion = 0x50;
constexpr uint8_t FlagsPlain = 0x56;  // what writers put in an archive without key or password
constexpr uint8_t OptionsCreateFolders = 0x01;      // both bits set: create every folder first
constexpr uint8_t TreeOptionsCreateFolders = 0x40;
constexpr uint8_t SignatureFirst = 'Q', SignatureSecond = 'X';

// FolderRecord: 10 bytes.
constexpr uint32_t FolderRecordSize = 10;
constexpr uint32_t FolderId = 0, FolderNameRef = 2, FolderNextSibling = 6, FolderFirstChild = 8;

// FileRecord: 40 bytes.
constexpr uint32_t FileRecordSize = 40;
constexpr uint32_t FileAttributes = 0, FileFolderId = 2, FileAccessTime = 4, FileWriteTime = 8,
                   FileCreationTime = 12, FileSize = 16, FileStoredSize = 20, FileDataOffset = 24,
                   FileNameRef = 28, FileMethod = 32;
constexpr uint32_t MethodFramedMask = 0xFF00;  // byte 33 not 0: the data are BlockFrames
constexpr uint32_t MethodFramed = 0x100, MethodFramedAlt = 0x140, MethodRaw = 0;
constexpr int32_t TimeSameAsWrite = -1;        // accessTime and creationTime only

// A NameRef: block index in bits 16-31, offset inside the decoded block in bits 0-15.
inline uint32_t NameRefBlock(uint32_t ref) { return ref >> 16; }
inline uint32_t NameRefOffset(uint32_t ref) { return ref & 0xFFFF; }
inline uint32_t MakeNameRef(uint32_t block, uint32_t offset) { return block << 16 | offset; }

// Widen before shifting: a byte promoted to int and shifted by 24 can reach the sign bit.
inline uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One FileRecord, decoded.
struct FileRecord {
    uint16_t attributes;
    uint16_t folderId;      // 0: the extraction root
    int32_t accessTime;     // seconds since 1970 UTC; -1: as writeTime
    int32_t writeTime;
    int32_t creationTime;   // -1: as writeTime
    uint32_t fileSize;
    uint32_t storedSize;    // 0: empty file, no data read
    uint32_t dataOffset;    // from byte 0 of the ArchiveHeader
    uint32_t nameRef;
    uint32_t method;
};

// One FolderRecord, decoded.
struct FolderRecord {
    uint16_t folderId;
    uint32_t nameRef;
    uint16_t nextSibling;   // record index, 0: none
    uint16_t firstChild;    // record index, 0: none
};

inline bool IsFramed(const FileRecord& file) { return (file.method & MethodFramedMask) != 0; }

void DecodeFileRecord(const uint8_t* bytes, FileRecord* record);
void DecodeFolderRecord(const uint8_t* bytes, FolderRecord* record);
