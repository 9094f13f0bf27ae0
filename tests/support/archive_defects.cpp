#include "tests/support/archive_defects.h"

#include <cstring>
#include <map>

#include "extractor/archive/crc32_digest.h"
#include "extractor/archive/package_seal.h"
#include "tests/archive/tiny_archive.h"
#include "tests/vexopack/writer/archive_parse.h"
#include "vexopack/writer/archive_encryptor.h"
#include "vexopack/writer/frame_writer.h"

namespace {

// An archive as parts that can be changed one by one: the bytes before the
// directory stay as written, the directory is written anew from the parts,
// with its count and size fields kept apart from what they count.
struct ArchiveParts {
    Bytes front;                          // program image, header, key check block, entries
    uint32_t archiveOffset = 0;
    std::string keyText;                  // empty: not encrypted
    std::vector<std::string> nameBlocks;  // decoded bytes
    std::vector<uint32_t> nameBlockSizes; // decodedSize fields
    bool hasPassword = false;
    std::string password;                 // the frame's decoded bytes, terminator included
    int32_t passwordClaim = -1;           // payload length the frame header claims; -1: its own
    uint32_t folderCountField = 0;
    std::vector<FolderRecord> folders;
    uint32_t fileCountField = 0;
    uint32_t fileCodedSizeCut = 0;
    std::vector<FileRecord> files;
};

using Tiny::Put16;
using Tiny::Put32;
using Tiny::Set16;
using Tiny::Set32;

// Frames cut at 32768 bytes, each compressed or stored, as the writer cuts them.
Bytes Frames(const uint8_t* bytes, size_t length)
{
    static uint8_t frame[FrameSizeLimit];
    Bytes out;
    while (length > 0) {
        uint32_t block = length > WriterFrameBlock ? WriterFrameBlock : uint32_t(length);
        uint32_t size = WriteFrame(bytes, block, FrameCompressOrStore, frame);
        out.insert(out.end(), frame, frame + size);
        bytes += block;
        length -= block;
    }
    return out;
}

bool TakeApart(const Bytes& file, const std::string& keyText, ArchiveParts* parts)
{
    ParsedArchive a = ParseArchive(file, keyText);
    if (!a.ok) return false;
    bool encrypted = (a.header[HeaderFlags] & FlagKeyEncrypted) != 0;
    parts->front.assign(file.begin(), file.begin() + long(a.archiveOffset + a.directoryOffset));
    parts->archiveOffset = a.archiveOffset;
    parts->keyText = encrypted ? keyText : "";
    for (const ParsedNameBlock& block : a.nameBlocks) {
        parts->nameBlocks.push_back(block.names);
        parts->nameBlockSizes.push_back(block.decodedSize);
    }
    parts->hasPassword = a.hasPassword;
    parts->password = a.password;
    parts->folderCountField = a.folderCount;
    parts->folders = a.folders;
    parts->fileCountField = a.fileCount;
    parts->files = a.files;
    return true;
}

Bytes PutTogether(const ArchiveParts& parts)
{
    Bytes out = parts.front;
    Put16(out, uint32_t(parts.nameBlocks.size()));
    for (size_t i = 0; i < parts.nameBlocks.size(); ++i) {
        const std::string& names = parts.nameBlocks[i];
        Bytes frames = Frames(reinterpret_cast<const uint8_t*>(names.data()), names.size());
        Put16(out, parts.nameBlockSizes[i] & 0xFFFF);
        Put16(out, uint32_t(frames.size()));
        if (!parts.keyText.empty()) {
            uint32_t padded = RoundUp16(uint32_t(frames.size()));
            frames.resize(padded, 0);
            EncryptionKey key;
            ExpandEncryptionKey(reinterpret_cast<const uint8_t*>(parts.keyText.data()),
                                int32_t(parts.keyText.size()), &key);
            EncryptionChain chain;
            StartEncryptionUnit(&chain);
            EncryptBlocks(&key, &chain, frames.data(), frames.data(), padded);
        }
        out.insert(out.end(), frames.begin(), frames.end());
    }
    if (parts.hasPassword) {
        Bytes frame = Frames(reinterpret_cast<const uint8_t*>(parts.password.data()), parts.password.size());
        if (parts.passwordClaim >= 0) {
            uint32_t header = (frame[0] & 0x80u) << 8 | (uint32_t(parts.passwordClaim) & 0x7FFF);
            frame[0] = uint8_t(header >> 8);
            frame[1] = uint8_t(header);
        }
        Put16(out, uint32_t(frame.size()));
        out.insert(out.end(), frame.begin(), frame.end());
    }
    Put16(out, parts.folderCountField & 0xFFFF);
    if (!parts.folders.empty() || parts.folderCountField != 0) {
        Bytes table(parts.folders.size() * FolderRecordSize);
        for (size_t i = 0; i < parts.folders.size(); ++i) {
            const FolderRecord& r = parts.folders[i];
            uint8_t* p = table.data() + i * FolderRecordSize;
            Set16(p + FolderId, r.folderId);
            Set32(p + FolderNameRef, r.nameRef);
            Set16(p + FolderNextSibling, r.nextSibling);
            Set16(p + FolderFirstChild, r.firstChild);
        }
        Bytes frames = Frames(table.data(), table.size());
        Put16(out, uint32_t(frames.size()));
        out.insert(out.end(), frames.begin(), frames.end());
    }
    Bytes table(parts.files.size() * FileRecordSize, 0);
    for (size_t i = 0; i < parts.files.size(); ++i) {
        const FileRecord& r = parts.files[i];
        uint8_t* p = table.data() + i * FileRecordSize;
        Set16(p + FileAttributes, r.attributes);
        Set16(p + FileFolderId, r.folderId);
        Set32(p + FileAccessTime, uint32_t(r.accessTime));
        Set32(p + FileWriteTime, uint32_t(r.writeTime));
        Set32(p + FileCreationTime, uint32_t(r.creationTime));
        Set32(p + FileSize, r.fileSize);
        Set32(p + FileStoredSize, r.storedSize);
        Set32(p + FileDataOffset, r.dataOffset);
        Set32(p + FileNameRef, r.nameRef);
        Set32(p + FileMethod, r.method);
    }
    Bytes frames = Frames(table.data(), table.size());
    Put32(out, parts.fileCountField);
    Put32(out, uint32_t(frames.size()) - parts.fileCodedSizeCut);
    out.insert(out.end(), frames.begin(), frames.end());
    Put32(out, parts.archiveOffset);
    return out;
}

std::string NameAt(const ArchiveParts& parts, uint32_t ref)
{
    return std::string(parts.nameBlocks.at(NameRefBlock(ref)).c_str() + NameRefOffset(ref));
}

// Puts every name back in place of its placeholder, in the writer's order
// (folder records, then files) and by its rule: a name goes into the last
// block while it fits under limit, else into a new one.
void RestoreNames(ArchiveParts* parts, const std::map<std::string, std::string>& real, uint32_t limit)
{
    std::vector<std::string> blocks;
    auto add = [&](uint32_t ref) {
        std::string name = real.at(NameAt(*parts, ref));
        if (blocks.empty() || blocks.back().size() + name.size() + 1 > limit) blocks.emplace_back();
        uint32_t placed = MakeNameRef(uint32_t(blocks.size() - 1), uint32_t(blocks.back().size()));
        blocks.back().append(name.c_str(), name.size() + 1);
        return placed;
    };
    std::vector<uint32_t> folderRefs, fileRefs;
    for (const FolderRecord& r : parts->folders) folderRefs.push_back(add(r.nameRef));
    for (const FileRecord& r : parts->files) fileRefs.push_back(add(r.nameRef));
    for (size_t i = 0; i < parts->folders.size(); ++i) parts->folders[i].nameRef = folderRefs[i];
    for (size_t i = 0; i < parts->files.size(); ++i) parts->files[i].nameRef = fileRefs[i];
    parts->nameBlocks = blocks;
    parts->nameBlockSizes.clear();
    for (const std::string& block : blocks) parts->nameBlockSizes.push_back(uint32_t(block.size()));
}

// The changes inside the directory.
void BreakParts(ArchiveParts* parts, ArchiveDefect defect)
{
    uint32_t i = defect.index, value = defect.value;
    if (i < parts->nameBlocks.size()) {
        std::string& block = parts->nameBlocks[i];
        uint32_t& size = parts->nameBlockSizes[i];
        if (defect.kind == DefectNameUnterminated && !block.empty()) block.pop_back(), size = uint32_t(block.size());
        if (defect.kind == DefectNameBlockShort) size += value;
        if (defect.kind == DefectNameBlockLong) size -= value;
    }
    if (defect.kind == DefectPasswordFrame) parts->passwordClaim = int32_t(value & 0x7FFF);
    if (i < parts->folders.size()) {
        FolderRecord& r = parts->folders[i];
        switch (defect.kind) {
        case DefectFolderCycle: r.firstChild = uint16_t(i); break;
        case DefectFolderSharedChild: r.nextSibling = r.firstChild != 0 ? r.firstChild : uint16_t(i); break;
        case DefectFolderLinkRange: r.firstChild = uint16_t(parts->folders.size()); break;
        case DefectFolderIdDuplicate: r.folderId = parts->folders[0].folderId; break;
        case DefectFolderIdZero: r.folderId = 0; break;
        case DefectFolderNameRefOffset:
            r.nameRef = MakeNameRef(NameRefBlock(r.nameRef),
                                    uint32_t(parts->nameBlocks[NameRefBlock(r.nameRef)].size()));
            break;
        default: break;
        }
    }
    if (defect.kind == DefectFolderTableShort) parts->folderCountField += value;
    if (defect.kind == DefectFolderTableLong) parts->folderCountField -= value;
    if (i < parts->files.size()) {
        FileRecord& r = parts->files[i];
        switch (defect.kind) {
        case DefectFileFolderUnknown: r.folderId = uint16_t(parts->folders.size() + 1); break;
        case DefectFileNameRefOffset:
            r.nameRef = MakeNameRef(NameRefBlock(r.nameRef),
                                    uint32_t(parts->nameBlocks[NameRefBlock(r.nameRef)].size()));
            break;
        case DefectFileNameRefBlock:
            r.nameRef = MakeNameRef(uint32_t(parts->nameBlocks.size()), NameRefOffset(r.nameRef));
            break;
        case DefectFileDataOffset: r.dataOffset += value; break;
        case DefectFileStoredSizeLong: r.storedSize += value; break;
        case DefectFileStoredSizeShort: r.storedSize -= value; break;
        case DefectFileSizeLong: r.fileSize += value; break;
        case DefectFileSizeShort: r.fileSize -= value; break;
        default: break;
        }
    }
    if (defect.kind == DefectFileTableShort) parts->fileCountField += value;
    if (defect.kind == DefectFileTableLong) parts->fileCountField -= value;
    if (defect.kind == DefectFileCodedSizeShort) parts->fileCodedSizeCut = value;
}

// The changes outside the directory, on the archive put back together;
// soundFiles: the file records before any change.
void BreakBytes(Bytes* file, const ArchiveParts& parts, const std::vector<FileRecord>& soundFiles,
                ArchiveDefect defect)
{
    uint8_t* header = file->data() + parts.archiveOffset;
    if (defect.kind == DefectSignature) header[HeaderSignature + 1] = 'Y';
    if (defect.kind == DefectVersion)
        header[HeaderFlags] = uint8_t((header[HeaderFlags] & ~FlagVersionMask) | (defect.value << 4 & 0x70));
    if (defect.kind == DefectDirectoryOffset) Set32(header + HeaderDirectoryOffset, defect.value);
    if (defect.kind == DefectCutDirectory) {
        size_t directory = file->size() - TrailerSize - parts.front.size();
        size_t cut = defect.value < directory ? defect.value : directory;
        file->erase(file->end() - long(TrailerSize + cut), file->end() - long(TrailerSize));
    }
    if (defect.kind == DefectTrailerOffset) Set32(file->data() + file->size() - TrailerSize, defect.value);
    if (defect.kind == DefectEntryByte && defect.index < soundFiles.size()) {
        uint64_t at = uint64_t(parts.archiveOffset) + soundFiles[defect.index].dataOffset + defect.value;
        if (at < file->size()) (*file)[at] ^= 0xFF;
    }
}

}  // namespace

void SealPackage(std::vector<uint8_t>* package, uint32_t archiveOffset)
{
    if (archiveOffset > package->size()) return;
    SealMarkerSearch search;
    SearchSealMarker(&search, package->data(), archiveOffset);
    PackageSeal old;
    if (search.found != 1 || search.first + SealSlotSize > archiveOffset) return;
    uint8_t* fields = package->data() + search.first + SealMarkerSize;
    if (!DecodeSeal(fields, &old)) return;
    uint32_t length = uint32_t(package->size() - archiveOffset);
    EncodeSeal({length, Crc32Update(0, package->data() + archiveOffset, length)}, fields);
}

bool BreakArchive(std::vector<uint8_t>* archive, ArchiveDefect defect, const std::string& keyText)
{
    ArchiveParts parts;
    if (!TakeApart(*archive, keyText, &parts)) return false;
    std::vector<FileRecord> soundFiles = parts.files;
    BreakParts(&parts, defect);
    *archive = PutTogether(parts);
    BreakBytes(archive, parts, soundFiles, defect);
    SealPackage(archive, parts.archiveOffset);
    return true;
}

WriterResult WriteBrokenArchive(const ArchiveDescription* description, ArchiveDefect defect,
                                const uint8_t* programImage, uint32_t programSize,
                                std::vector<uint8_t>* archive, ArchiveWriteReport* report)
{
    if (defect.kind == DefectNone)
        return WriteArchiveToMemory(description, programImage, programSize, archive, report);
    // Placeholders: one per folder and file, all different, all writable.
    std::map<std::string, std::string> real;
    std::vector<std::string> placeholders;
    placeholders.reserve(description->folderCount + description->fileCount);
    std::vector<WriterFolder> folders(description->folders, description->folders + description->folderCount);
    std::vector<WriterFile> files(description->files, description->files + description->fileCount);
    for (size_t i = 0; i < folders.size(); ++i) {
        placeholders.push_back("F" + std::to_string(i));
        real[placeholders.back()] = folders[i].name != nullptr ? folders[i].name : "";
        folders[i].name = placeholders.back().c_str();
    }
    for (size_t i = 0; i < files.size(); ++i) {
        placeholders.push_back("G" + std::to_string(i));
        real[placeholders.back()] = files[i].name != nullptr ? files[i].name : "";
        files[i].name = placeholders.back().c_str();
    }
    ArchiveDescription d = *description;
    d.folders = folders.data();
    d.files = files.data();
    ArchiveWriteReport written = {};
    WriterResult result = WriteArchiveToMemory(&d, programImage, programSize, archive, &written);
    if (result != WriterOk) {
        if (report != nullptr) *report = written;
        return result;
    }
    std::string keyText;
    if (d.keyText != nullptr) keyText.assign(reinterpret_cast<const char*>(d.keyText), d.keyLength);
    ArchiveParts parts;
    if (!TakeApart(*archive, keyText, &parts)) return WriterOutputFailed;
    std::vector<FileRecord> soundFiles = parts.files;
    RestoreNames(&parts, real, d.nameBlockLimit != 0 ? d.nameBlockLimit : NameBlockDefaultLimit);
    uint32_t nameBlocks = uint32_t(parts.nameBlocks.size());
    BreakParts(&parts, defect);
    *archive = PutTogether(parts);
    BreakBytes(archive, parts, soundFiles, defect);
    SealPackage(archive, parts.archiveOffset);
    written.nameBlockCount = nameBlocks;
    written.totalSize = archive->size();
    if (report != nullptr) *report = written;
    return WriterOk;
}
