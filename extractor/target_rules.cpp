// see target_rules.h
#include "extractor/target_rules.h"
#include "extractor/archive/directory_reader.h"

constexpr int64_t LastComparableSecond = 0x7FFFFFFF;  // 2038-01-19 03:14:07 UTC

bool IsNewerThanEntry(int64_t diskSeconds, int32_t entryWriteTime)
{
    if (diskSeconds < 0 || diskSeconds > LastComparableSecond) return false;
    return uint32_t(diskSeconds) > uint32_t(entryWriteTime);
}

TargetStep ChooseTargetStep(const TargetFacts& facts, int32_t entryWriteTime, bool overwriteAll)
{
    switch (facts.kind) {
    case TargetAbsent: return StepCreate;
    case TargetFolder: return StepRefuseFolder;
    case TargetLink: return StepRefuseLink;
    case TargetDevice: return StepRefuseDevice;
    case TargetFile: break;
    }
    if (facts.writeTimeKnown && IsNewerThanEntry(facts.writeSeconds, entryWriteTime)) return StepKeepNewer;
    return overwriteAll ? StepReplace : StepAsk;
}

OverwriteAnswer ReadOverwriteAnswer(char typed)
{
    switch (typed) {
    case 'Y': case 'y': return AnswerYes;
    case 'N': case 'n': return AnswerNo;
    case 'A': case 'a': return AnswerAll;
    default: return AnswerAgain;
    }
}

FolderStep ChooseFolderStep(TargetKind kind)
{
    switch (kind) {
    case TargetFolder: return FolderEnter;
    case TargetAbsent: return FolderMake;
    case TargetLink: return FolderRefuseLink;
    default: return FolderRefuseOther;
    }
}

// The scratch names of one run come from one block of numbers, the
// first in which the directory leaves a number free; a bit per number of
// the block marks those an archive name has.
constexpr uint32_t NumbersPerBlock = 4096;
constexpr uint32_t ScratchPrefixLength = 3;   // "~vx"
constexpr uint32_t ScratchDigits = 8;
constexpr uint32_t ScratchNameLength = ReplacementNameSize - 1;
static uint8_t NumbersTaken[NumbersPerBlock / 8];
static uint32_t ChosenBlock;
static const uint8_t* ChosenFor;  // the file table the block was chosen for

static int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True with the number when name has the scratch form, in any letter case.
static bool ScratchNumber(const char* name, uint32_t* number)
{
    static const char prefix[] = "~vx";
    static const char suffix[] = ".tmp";
    for (uint32_t i = 0; i < ScratchPrefixLength; ++i)
        if ((name[i] | 0x20) != prefix[i]) return false;
    uint32_t value = 0;
    for (uint32_t i = 0; i < ScratchDigits; ++i) {
        int digit = HexValue(name[ScratchPrefixLength + i]);
        if (digit < 0) return false;
        value = value << 4 | uint32_t(digit);
    }
    const char* tail = name + ScratchPrefixLength + ScratchDigits;
    for (uint32_t i = 0; i < 4; ++i)
        if ((tail[i] | (i == 0 ? 0 : 0x20)) != suffix[i]) return false;
    if (tail[4] != 0) return false;
    *number = value;
    return true;
}

static void MarkTaken(const char* name, uint32_t block)
{
    uint32_t number = 0;
    if (!ScratchNumber(name, &number) || number / NumbersPerBlock != block) return;
    uint32_t bit = number % NumbersPerBlock;
    NumbersTaken[bit / 8] |= uint8_t(1u << (bit % 8));
}

static bool IsTaken(uint32_t bit)
{
    return (NumbersTaken[bit / 8] >> (bit % 8) & 1) != 0;
}

// Marks the numbers of block that names of the directory have; true when
// one is left free.
static bool ScanBlock(uint32_t block)
{
    const ArchiveDirectory& d = LoadedDirectory();
    for (uint8_t& byte : NumbersTaken) byte = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord file;
        GetFileRecord(i, &file);
        MarkTaken(ResolveName(file.nameRef), block);
    }
    for (uint16_t i = 0; i < d.folderCount; ++i) {
        FolderRecord folder;
        GetFolderRecord(i, &folder);
        MarkTaken(ResolveName(folder.nameRef), block);
    }
    for (uint32_t bit = 0; bit < NumbersPerBlock; ++bit)
        if (!IsTaken(bit)) return true;
    return false;
}

bool WriteReplacementName(uint32_t attempt, char name[ReplacementNameSize])
{
    if (ChosenFor != LoadedDirectory().fileTable || ChosenFor == nullptr) {
        // The directory holds fewer than 2^17 names, so a block with a free
        // number comes within 33 blocks.
        ChosenBlock = 0;
        while (!ScanBlock(ChosenBlock)) ++ChosenBlock;
        ChosenFor = LoadedDirectory().fileTable;
    }
    uint32_t bit = 0;
    for (uint32_t free = 0;; ++bit) {
        if (bit == NumbersPerBlock) return false;
        if (!IsTaken(bit) && free++ == attempt) break;
    }
    static const char digits[] = "0123456789abcdef";
    uint32_t number = ChosenBlock * NumbersPerBlock + bit;
    name[0] = '~';
    name[1] = 'v';
    name[2] = 'x';
    for (uint32_t i = 0; i < ScratchDigits; ++i)
        name[ScratchPrefixLength + i] = digits[(number >> (28 - 4 * i)) & 0xF];
    const char* suffix = ".tmp";
    for (uint32_t i = 0; i < 4; ++i) name[ScratchPrefixLength + ScratchDigits + i] = suffix[i];
    name[ScratchNameLength] = 0;
    return true;
}
