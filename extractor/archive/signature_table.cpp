// see signature_table.h
#include "extractor/archive/signature_table.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/extract_result.h"

// PE layout: "MZ" at 0 and the PE header's position at 0x3C; there
// "PE\0\0", the 20-byte file header (SizeOfOptionalHeader at 16), then the
// optional header: magic, and for PE32 (PE32+) the directory count at 92
// (108) and the directories, 8 bytes each, from 96 (112).
constexpr uint32_t DosHeaderSize = 64, PeOffsetField = 0x3C;
constexpr uint32_t FileHeaderSize = 24;  // "PE\0\0" and the file header
constexpr uint32_t OptionalSizeField = 20;
constexpr uint16_t MagicPe32 = 0x10B, MagicPe32Plus = 0x20B;
constexpr uint32_t SecurityDirectory = 4, DirectoryEntrySize = 8;
// The optional header fields read here, up to the security directory of PE32+.
constexpr uint32_t OptionalReadSize = 112 + (SecurityDirectory + 1) * DirectoryEntrySize;

static uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
static uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

struct HeaderSource {
    HeaderRead read;
    void* context;
};

// Reads count bytes at position; complete is false when the file has fewer there.
static int32_t ReadHeaderBytes(const HeaderSource& source, uint64_t position, uint64_t fileLength,
                               uint8_t* buffer, uint32_t count, bool* complete)
{
    *complete = false;
    if (position > fileLength || fileLength - position < count) return Success;
    uint32_t got = 0;
    int32_t result = source.read(source.context, position, buffer, count, &got);
    *complete = result == Success && got == count;
    return result;
}

static int32_t ReadArchiveFile(void*, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    return ArchiveReadAt(position, buffer, count, got);
}

int32_t FindSignatureTable(uint64_t fileLength, uint64_t* tableOffset)
{
    return FindSignatureTableIn(ReadArchiveFile, nullptr, fileLength, tableOffset);
}

int32_t FindSignatureTableIn(HeaderRead read, void* context, uint64_t fileLength, uint64_t* tableOffset)
{
    const HeaderSource source = {read, context};
    *tableOffset = fileLength;
    uint8_t dos[DosHeaderSize];
    bool complete = false;
    int32_t result = ReadHeaderBytes(source, 0, fileLength, dos, DosHeaderSize, &complete);
    if (result != Success || !complete || dos[0] != 'M' || dos[1] != 'Z') return result;

    uint64_t pe = Le32(dos + PeOffsetField);
    uint8_t header[FileHeaderSize + OptionalReadSize] = {};
    result = ReadHeaderBytes(source, pe, fileLength, header, FileHeaderSize, &complete);
    if (result != Success || !complete) return result;
    if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0) return Success;
    uint32_t optionalSize = Le16(header + OptionalSizeField);
    uint32_t wanted = optionalSize < OptionalReadSize ? optionalSize : OptionalReadSize;
    result = ReadHeaderBytes(source, pe + FileHeaderSize, fileLength, header + FileHeaderSize, wanted, &complete);
    if (result != Success || !complete) return result;

    const uint8_t* optional = header + FileHeaderSize;
    uint32_t countField, directories;
    if (wanted >= 2 && Le16(optional) == MagicPe32) {
        countField = 92, directories = 96;
    } else if (wanted >= 2 && Le16(optional) == MagicPe32Plus) {
        countField = 108, directories = 112;
    } else {
        return Success;
    }
    uint32_t entry = directories + SecurityDirectory * DirectoryEntrySize;
    if (entry + DirectoryEntrySize > optionalSize || Le32(optional + countField) <= SecurityDirectory)
        return Success;
    // The security directory holds a file position, not an address.
    uint64_t offset = Le32(optional + entry), size = Le32(optional + entry + 4);
    uint64_t headersEnd = pe + FileHeaderSize + optionalSize;
    if (size < CertificateHeaderSize || offset < headersEnd || offset + size != fileLength) return Success;
    *tableOffset = offset;
    return Success;
}
