#pragma once
// An archive taken apart by the format's own rules, written for the tests
// from the layout alone (trailer, header, directory fields), with the block
// decoder and the reader's cipher for frames and encrypted units. It checks
// nothing itself beyond what it needs to walk: the tests compare.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_format.h"
#include "extractor/archive/block_decoder.h"

using Bytes = std::vector<uint8_t>;

struct ParsedFrame {
    bool stored;
    uint32_t payloadLength;
    Bytes decoded;
};

struct ParsedNameBlock {
    uint16_t decodedSize;
    uint16_t codedSize;
    uint32_t unitSize;  // bytes the block's frames take in the archive
    std::vector<ParsedFrame> frames;
    std::string names;  // the decoded bytes
};

struct ParsedArchive {
    bool ok = false;
    std::string error;
    uint32_t archiveOffset = 0;
    uint8_t header[HeaderSize] = {};
    uint32_t directoryOffset = 0;
    uint32_t dataStart = 0;
    std::vector<ParsedNameBlock> nameBlocks;
    std::string password;  // decoded bytes of the PasswordBlock's frame
    bool hasPassword = false;
    uint16_t folderCount = 0;
    std::vector<FolderRecord> folders;
    uint32_t fileCount = 0;
    std::vector<FileRecord> files;
    size_t directoryEnd = 0;  // position after the file table
};

// The records by their field offsets, without the reader's own decoding.
inline FolderRecord ParseFolderRecord(const uint8_t* p)
{
    FolderRecord r;
    r.folderId = ReadLe16(p + FolderId);
    r.nameRef = ReadLe32(p + FolderNameRef);
    r.nextSibling = ReadLe16(p + FolderNextSibling);
    r.firstChild = ReadLe16(p + FolderFirstChild);
    return r;
}

inline FileRecord ParseFileRecord(const uint8_t* p)
{
    FileRecord r;
    r.attributes = ReadLe16(p + FileAttributes);
    r.folderId = ReadLe16(p + FileFolderId);
    r.accessTime = int32_t(ReadLe32(p + FileAccessTime));
    r.writeTime = int32_t(ReadLe32(p + FileWriteTime));
    r.creationTime = int32_t(ReadLe32(p + FileCreationTime));
    r.fileSize = ReadLe32(p + FileSize);
    r.storedSize = ReadLe32(p + FileStoredSize);
    r.dataOffset = ReadLe32(p + FileDataOffset);
    r.nameRef = ReadLe32(p + FileNameRef);
    r.method = ReadLe32(p + FileMethod);
    return r;
}

inline bool DecodeOneFrame(const uint8_t* p, size_t available, ParsedFrame* frame, size_t* used)
{
    if (available < 2) return false;
    uint16_t header = ReadFrameHeader(p);
    frame->stored = (header & FrameStoredBit) != 0;
    frame->payloadLength = FramePayloadLength(header);
    if (available - 2 < frame->payloadLength) return false;
    static uint8_t out[FrameOutputLimit];
    uint16_t produced = 0;
    if (DecodeFrame(p + 2, out, uint16_t(frame->payloadLength), &produced,
                    frame->stored ? 1 : 0) != 0)
        return false;
    frame->decoded.assign(out, out + (produced == 0 ? 0 : produced));
    *used = 2 + frame->payloadLength;
    return true;
}

// Decrypts one unit (length a multiple of 16) under the key the reader's
// cipher holds.
inline Bytes DecryptUnit(const uint8_t* p, uint32_t length)
{
    Bytes plain(length);
    uint32_t produced = 0;
    RestartDataChain();
    DecryptBlocks(p, plain.data(), length, &produced);
    return plain;
}

// Frames from p until decodedSize bytes are decoded.
inline bool TakeFrames(const uint8_t* p, size_t available, size_t decodedSize,
                       std::vector<ParsedFrame>* frames, std::string* decoded, size_t* used)
{
    *used = 0;
    while (decoded->size() < decodedSize) {
        ParsedFrame frame;
        size_t n = 0;
        if (!DecodeOneFrame(p + *used, available - *used, &frame, &n)) return false;
        *used += n;
        decoded->append(frame.decoded.begin(), frame.decoded.end());
        frames->push_back(frame);
    }
    return decoded->size() == decodedSize;
}

// keyText: the key to decrypt with when the archive is key-encrypted.
inline ParsedArchive ParseArchive(const Bytes& file, const std::string& keyText = "")
{
    ParsedArchive a;
    SetUpBlockDecoder();
    if (file.size() < TrailerSize + HeaderSize) return a.error = "too short", a;
    a.archiveOffset = ReadLe32(file.data() + file.size() - TrailerSize);
    if (a.archiveOffset + HeaderSize > file.size()) return a.error = "offset", a;
    const uint8_t* base = file.data() + a.archiveOffset;
    memcpy(a.header, base, HeaderSize);
    a.directoryOffset = ReadLe32(base + HeaderDirectoryOffset);
    bool encrypted = (a.header[HeaderFlags] & FlagKeyEncrypted) != 0;
    a.dataStart = HeaderSize + (encrypted ? KeyCheckBlockSize : 0);
    if (encrypted) {
        if (CheckKey(base + HeaderSize, reinterpret_cast<const uint8_t*>(keyText.data()),
                     int32_t(keyText.size())) != 0)
            return a.error = "key", a;
    }
    size_t end = file.size() - TrailerSize;
    size_t pos = a.archiveOffset + size_t(a.directoryOffset);
    auto need = [&](size_t n) { return pos + n <= end; };
    if (!need(2)) return a.error = "directory", a;
    uint16_t blockCount = ReadLe16(&file[pos]);
    pos += 2;
    for (uint32_t b = 0; b < blockCount; ++b) {
        ParsedNameBlock block;
        if (!need(4)) return a.error = "name block sizes", a;
        block.decodedSize = ReadLe16(&file[pos]);
        block.codedSize = ReadLe16(&file[pos + 2]);
        pos += 4;
        block.unitSize = encrypted ? RoundUp16(block.codedSize) : block.codedSize;
        if (!need(block.unitSize)) return a.error = "name block", a;
        Bytes unit(file.begin() + long(pos), file.begin() + long(pos + block.unitSize));
        if (encrypted) unit = DecryptUnit(unit.data(), block.unitSize);
        size_t used = 0;
        if (!TakeFrames(unit.data(), unit.size(), block.decodedSize, &block.frames, &block.names,
                        &used) ||
            used != block.codedSize)
            return a.error = "name frames", a;
        pos += block.unitSize;
        a.nameBlocks.push_back(block);
    }
    if (a.header[HeaderFlags] & FlagPasswordProtected) {
        if (!need(2)) return a.error = "password size", a;
        uint16_t length = ReadLe16(&file[pos]);
        pos += 2;
        ParsedFrame frame;
        size_t used = 0;
        if (!need(length) || !DecodeOneFrame(&file[pos], length, &frame, &used) || used != length)
            return a.error = "password", a;
        a.password.assign(frame.decoded.begin(), frame.decoded.end());
        a.hasPassword = true;
        pos += length;
    }
    if (!need(2)) return a.error = "folder count", a;
    a.folderCount = ReadLe16(&file[pos]);
    pos += 2;
    if (a.folderCount != 0) {
        if (!need(2)) return a.error = "folder coded size", a;
        uint16_t coded = ReadLe16(&file[pos]);
        pos += 2;
        std::vector<ParsedFrame> frames;
        std::string table;
        size_t used = 0;
        if (!TakeFrames(&file[pos], end - pos, size_t(a.folderCount) * FolderRecordSize, &frames,
                        &table, &used) ||
            used != coded)
            return a.error = "folder table", a;
        pos += used;
        for (uint32_t i = 0; i < a.folderCount; ++i) {
            a.folders.push_back(
                ParseFolderRecord(reinterpret_cast<const uint8_t*>(table.data()) + i * FolderRecordSize));
        }
    }
    if (!need(8)) return a.error = "file count", a;
    a.fileCount = ReadLe32(&file[pos]);
    uint32_t coded = ReadLe32(&file[pos + 4]);
    pos += 8;
    std::vector<ParsedFrame> frames;
    std::string table;
    size_t used = 0;
    if (!TakeFrames(&file[pos], end - pos, size_t(a.fileCount) * FileRecordSize, &frames, &table,
                    &used) ||
        used != coded)
        return a.error = "file table", a;
    pos += used;
    for (uint32_t i = 0; i < a.fileCount; ++i) {
        a.files.push_back(ParseFileRecord(reinterpret_cast<const uint8_t*>(table.data()) + i * FileRecordSize));
    }
    a.directoryEnd = pos;
    a.ok = true;
    return a;
}

inline std::string NameAt(const ParsedArchive& a, uint32_t ref)
{
    const std::string& names = a.nameBlocks.at(NameRefBlock(ref)).names;
    return std::string(names.c_str() + NameRefOffset(ref));
}

// The archive bytes an entry takes.
inline uint32_t EntryBytes(const ParsedArchive& a, const FileRecord& f)
{
    bool encrypted = (a.header[HeaderFlags] & FlagKeyEncrypted) != 0;
    uint32_t n = f.storedSize == 0 ? 0 : IsFramed(f) ? f.storedSize : f.fileSize;
    return encrypted ? RoundUp16(n) : n;
}

// An entry's frames (framed) or bytes (raw), decrypted when needed.
struct ParsedEntry {
    bool ok = false;
    std::vector<ParsedFrame> frames;
    Bytes content;
};

inline ParsedEntry ParseEntry(const Bytes& file, const ParsedArchive& a, const FileRecord& f)
{
    ParsedEntry e;
    bool encrypted = (a.header[HeaderFlags] & FlagKeyEncrypted) != 0;
    uint32_t bytes = EntryBytes(a, f);
    size_t start = a.archiveOffset + size_t(f.dataOffset);
    if (start + bytes > file.size()) return e;
    Bytes unit(file.begin() + long(start), file.begin() + long(start + bytes));
    if (encrypted && bytes != 0) unit = DecryptUnit(unit.data(), bytes);
    if (!IsFramed(f)) {
        unit.resize(f.storedSize == 0 ? 0 : f.fileSize);
        e.content = unit;
        e.ok = true;
        return e;
    }
    size_t pos = 0;
    while (pos < f.storedSize) {
        ParsedFrame frame;
        size_t used = 0;
        if (!DecodeOneFrame(unit.data() + pos, f.storedSize - pos, &frame, &used)) return e;
        pos += used;
        e.content.insert(e.content.end(), frame.decoded.begin(), frame.decoded.end());
        e.frames.push_back(frame);
    }
    e.ok = pos == f.storedSize;
    return e;
}
