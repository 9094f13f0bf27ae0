// See seal_check.h.
#include "vexopack/commands/open_seal.h"

#include "extractor/archive/archive_host.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/commands/result_text.h"

namespace {

SealFacts Seal;

}  // namespace

std::string CheckOpenSeal(const std::string& path)
{
    Seal = SealFacts{};
    std::string failed = "'" + path + "': " + ResultText(SystemError);
    uint64_t end = 0, size = 0;
    int32_t located = LocateArchive(&end);
    if (located == SystemError || ArchiveFileSize(&size) != Success) return failed;
    uint64_t archive = located == Success ? LoadedDirectory().archiveOffset : size;
    // The slot lies in the program, before the archive; when the archive
    // cannot be found, anywhere in the package: a sealed package whose
    // trailer was damaged is still told by its seal.
    uint64_t slot = NoSealSlot;
    if (FindSealSlot(archive, &slot) != Success) return failed;
    if (slot == NoSealSlot) return "";
    uint8_t fields[SealFieldsSize];
    uint32_t got = 0;
    if (ArchiveReadAt(slot + SealMarkerSize, fields, SealFieldsSize, &got) != Success || got != SealFieldsSize)
        return failed;
    if (!DecodeSeal(fields, &Seal.sealed)) return "";
    Seal.slot = slot;
    Seal.verdict = SealDiffers;
    if (located != Success || end - archive > UINT32_MAX) return "";
    Seal.actual.archiveLength = uint32_t(end - archive);
    int32_t digested = DigestArchive(archive, Seal.actual.archiveLength, &Seal.actual.crc);
    if (digested != Success) return "'" + path + "': " + ResultText(digested);
    if (Seal.actual.archiveLength == Seal.sealed.archiveLength && Seal.actual.crc == Seal.sealed.crc)
        Seal.verdict = SealHolds;
    return "";
}

const SealFacts& OpenSeal()
{
    return Seal;
}
