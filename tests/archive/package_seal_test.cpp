// The seal's parts natively: CRC-32 against its published check values and
// whole against pieces, the writer's joining of two CRCs, the marker search
// across pieces, the writer's filling of a program image's one slot, and
// the check that Tolvex.exe runs, over packages in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/archive/crc32_digest.h"
#include "extractor/archive/extract_result.h"
#include "extractor/archive/seal_check.h"
#include "tests/support/archive_test_host.h"
#include "tests/support/test_data.h"
#include "vexopack/writer/archive_seal.h"
#include "vexopack/writer/archive_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Crc(const std::string& text)
{
    return Crc32Update(0, reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()));
}

// A program image of size bytes with the marker at each of slots, and
// zero fields after it as far as they fit.
Bytes ProgramWithSlots(uint32_t size, const std::vector<uint32_t>& slots)
{
    Bytes program = NoiseBytes(size, 3);
    for (uint32_t slot : slots) {
        memcpy(program.data() + slot, SealMarker, SealMarkerSize);
        uint32_t fields = std::min(SealFieldsSize, size - slot - SealMarkerSize);
        memset(program.data() + slot + SealMarkerSize, 0, fields);
    }
    return program;
}

Bytes WritePackage(const Bytes& program, ArchiveWriteReport* report)
{
    Bytes content = TextBytes(70000, 4), noise = NoiseBytes(5000, 5);
    WriterFile files[2] = {};
    files[0] = {"a.txt", NoParent, 0x20, TimeAsWrite, 1700000000, TimeAsWrite, content.size(),
                {EntryFromMemory, content.data(), nullptr, nullptr, nullptr}, EntryFramed};
    files[1] = {"n.bin", NoParent, 0x20, TimeAsWrite, 1700000000, TimeAsWrite, noise.size(),
                {EntryFromMemory, noise.data(), nullptr, nullptr, nullptr}, EntryFramedStored};
    ArchiveDescription d = {};
    d.files = files;
    d.fileCount = 2;
    Bytes package;
    EXPECT_EQ(WriterOk, WriteArchiveToMemory(&d, program.data(), uint32_t(program.size()), &package, report));
    return package;
}

}  // namespace

// "123456789" is the check value every CRC-32 catalogue gives; the empty
// text and "a" as zlib computes them.
TEST(Crc32, CheckValuesAndPieces)
{
    EXPECT_EQ(0xCBF43926u, Crc("123456789"));
    EXPECT_EQ(0u, Crc(""));
    EXPECT_EQ(0xE8B7BE43u, Crc("a"));
    EXPECT_EQ(0x414FA339u, Crc("The quick brown fox jumps over the lazy dog"));
    // Whole against pieces of every length up to 17, which cross the 8-byte steps.
    Bytes bytes = NoiseBytes(1000, 7);
    uint32_t whole = Crc32Update(0, bytes.data(), uint32_t(bytes.size()));
    for (uint32_t piece = 1; piece <= 17; ++piece) {
        uint32_t crc = 0;
        for (uint32_t at = 0; at < bytes.size(); at += piece)
            crc = Crc32Update(crc, bytes.data() + at, std::min<uint32_t>(piece, uint32_t(bytes.size()) - at));
        EXPECT_EQ(whole, crc) << piece;
    }
}

TEST(Crc32, CombineJoinsTwoCrcs)
{
    Bytes bytes = NoiseBytes(100000, 8);
    for (uint32_t cut : {0u, 1u, 10u, 4096u, 65537u, 99999u, 100000u}) {
        uint32_t a = Crc32Update(0, bytes.data(), cut);
        uint32_t b = Crc32Update(0, bytes.data() + cut, uint32_t(bytes.size()) - cut);
        EXPECT_EQ(Crc32Update(0, bytes.data(), uint32_t(bytes.size())), Crc32Combine(a, b, bytes.size() - cut)) << cut;
    }
}

// The marker is found whatever the pieces, after a false start at its own
// first byte, and counted when it occurs twice.
TEST(SealMarkerSearch, FindsTheFirstAcrossPieces)
{
    Bytes stream = NoiseBytes(300, 9);
    std::string falseStart = "Tolvex.SealTTolvex.Seal.slo";  // ends one byte short
    memcpy(stream.data() + 20, falseStart.data(), falseStart.size());
    memcpy(stream.data() + 100, "T", 1);
    memcpy(stream.data() + 101, SealMarker, SealMarkerSize);
    memcpy(stream.data() + 200, SealMarker, SealMarkerSize);
    for (uint32_t piece : {1u, 3u, 16u, 300u}) {
        SealMarkerSearch search;
        for (uint32_t at = 0; at < stream.size(); at += piece)
            SearchSealMarker(&search, stream.data() + at, std::min<uint32_t>(piece, uint32_t(stream.size()) - at));
        EXPECT_EQ(101u, search.first) << piece;
        EXPECT_EQ(2u, search.found) << piece;
    }
}

// The writer seals only an image with exactly one slot that lies wholly
// in it; otherwise the image goes out as it is.
TEST(ArchiveSeal, WriterFillsTheOneSlotOnly)
{
    const struct {
        const char* what;
        uint32_t size;
        std::vector<uint32_t> slots;
        bool sealed;
    } Cases[] = {
        {"one slot", 4096, {1000}, true},
        {"slot at the very end", 4096, {4096 - SealSlotSize}, true},
        {"no slot", 4096, {}, false},
        {"two slots", 4096, {1000, 3000}, false},
        {"marker without room for the fields", 4096, {4096 - SealMarkerSize}, false},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.what);
        Bytes program = ProgramWithSlots(c.size, c.slots);
        ArchiveWriteReport report = {};
        Bytes package = WritePackage(program, &report);
        uint32_t length = uint32_t(package.size() - program.size());
        if (!c.sealed) {
            EXPECT_EQ(NoSealSlot, report.sealSlot);
            EXPECT_TRUE(std::equal(program.begin(), program.end(), package.begin())) << "the image as it was";
            continue;
        }
        ASSERT_EQ(uint64_t(c.slots[0]), report.sealSlot);
        PackageSeal seal;
        ASSERT_TRUE(DecodeSeal(package.data() + c.slots[0] + SealMarkerSize, &seal));
        EXPECT_EQ(length, seal.archiveLength);
        EXPECT_EQ(Crc32Update(0, package.data() + program.size(), length), seal.crc);
        EXPECT_EQ(report.seal.crc, seal.crc);
    }
}

// Tolvex.exe's check over a package in memory: its empty slot passes
// anything; a sealed one passes only the archive it was sealed with, down
// to one bit and one byte more or less.
TEST(ArchiveSeal, CheckRefusesAnyChange)
{
    Bytes program = ProgramWithSlots(2048, {512});
    ArchiveWriteReport report = {};
    Bytes package = WritePackage(program, &report);
    const uint8_t* fields = package.data() + 512 + SealMarkerSize;
    Bytes sealedFields(fields, fields + SealFieldsSize), empty(SealFieldsSize, 0);

    ResetHost(package);
    EXPECT_EQ(Success, CheckArchiveSeal(sealedFields.data()));
    EXPECT_EQ(Success, CheckArchiveSeal(empty.data()));
    uint64_t slot = 0;
    EXPECT_EQ(Success, FindSealSlot(2048, &slot));
    EXPECT_EQ(512u, slot);
    EXPECT_EQ(Success, FindSealSlot(512 + SealSlotSize - 1, &slot));
    EXPECT_EQ(NoSealSlot, slot) << "the fields must lie below the limit too";

    for (size_t at = program.size(); at < package.size(); at += 997) {
        Bytes damaged = package;
        damaged[at] ^= 0x04;
        ResetHost(damaged);
        EXPECT_EQ(ArchiveBroken, CheckArchiveSeal(sealedFields.data())) << at;
        EXPECT_EQ(Success, CheckArchiveSeal(empty.data())) << at;
    }
    Bytes sealedLonger = sealedFields;
    sealedLonger[SealLengthField] ^= 1;
    ResetHost(package);
    EXPECT_EQ(ArchiveBroken, CheckArchiveSeal(sealedLonger.data()));
    TestHost::failReads = true;
    EXPECT_EQ(SystemError, CheckArchiveSeal(sealedFields.data()));
}
