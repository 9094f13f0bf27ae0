// The package seal end to end: a package that vexopack wrote and whose
// bytes changed afterwards (one bit of an entry's stored bytes, of the
// header, of the trailer, of the seal itself) is refused whole by
// Tolvex.exe under Wine (3, nothing written), by verify (naming the seal),
// list and extract (nothing written), and shown by info; random single-bit
// flips of a package of 200 files are all caught; a signed sealed package
// still verifies and runs; an update's carried package is checked the same
// way by the updater's run; and a package without a seal (the tests' own
// archive builder, or an older writer's empty slot) reads as before. The
// seal's CRC-32 is compared with Python's zlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>

#include "extractor/archive/package_seal.h"
#include "tests/archive/tiny_archive.h"
#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string Damaged = "the package's bytes are not those that were packed";

size_t SlotOf(const Bytes& package)
{
    auto at = std::search(package.begin(), package.end(), SealMarker, SealMarker + SealMarkerSize);
    return at == package.end() ? std::string::npos : size_t(at - package.begin());
}

uint32_t ArchiveOffsetOf(const Bytes& package)
{
    const uint8_t* p = package.data() + package.size() - 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The position of byte `into` of entryPath's stored bytes in the file, from
// list --json: the writer lays the entries out in table order from the
// header (and key check block) on.
size_t EntryByte(const std::string& folder, const std::string& file, const std::string& entryPath, size_t into)
{
    CommandRun list = RunIn(folder, Tool() + " list --json " + file);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    std::smatch offset;
    EXPECT_TRUE(std::regex_search(list.out, offset, std::regex("\"archiveOffset\": (\\d+)")));
    size_t at = std::stoul(offset[1]) + 10;
    std::regex entry("\"path\": \"([^\"]*)\", \"size\": \\d+, \"stored\": (\\d+)");
    for (auto it = std::sregex_iterator(list.out.begin(), list.out.end(), entry); it != std::sregex_iterator(); ++it) {
        if ((*it)[1] == entryPath) return at + into;
        at += std::stoul((*it)[2]);
    }
    ADD_FAILURE() << entryPath << " not listed";
    return 0;
}

// Tolvex.exe run on package in a fresh folder; the exit code and whether
// anything beside the program was written.
struct TolvexRun {
    int exitCode;
    bool wroteNothing;
};

TolvexRun RunTolvex(const std::string& folder, const Bytes& package, const std::string& input = "")
{
    std::string run = FreshFolder(fs::path(folder).filename().string() + "-run");
    WriteFile(run + "/pack.exe", package);
    CommandRun wine = RunIn(run, Wine() + "pack.exe", input);
    size_t entries = size_t(std::distance(fs::directory_iterator(run), fs::directory_iterator()));
    return {wine.exitCode, entries == 1};
}

// The archive's length and CRC-32 by Python's zlib, as "N xxxxxxxx".
std::string ZlibSeal(const std::string& folder, const std::string& file)
{
    CommandRun python = RunIn(folder, "python3 -c 'import sys, zlib; b = open(sys.argv[1], \"rb\").read(); "
                                      "a = int.from_bytes(b[-4:], \"little\"); "
                                      "print(len(b) - a, \"%08x\" % zlib.crc32(b[a:]))' " + file);
    EXPECT_EQ(python.exitCode, 0) << python.err;
    return python.out.substr(0, python.out.find('\n'));
}

std::string SampleFolder(const std::string& name)
{
    std::string folder = FreshFolder(name);
    MakeSampleTree(folder + "/src");
    return folder;
}

std::string Pack(const std::string& output, const std::string& options = "")
{
    return Tool() + " pack -o " + output + " --extractor " + Quote(TolvexPath()) + " " + options +
           " -C src Disk1 top.txt";
}

}  // namespace

// The seal that pack writes is the archive's length and zlib's CRC-32 of
// it, in the one slot of Tolvex.exe, and info shows it.
TEST(PackageSeal, PackWritesTheArchivesCrcIntoTheSlot)
{
    std::string folder = SampleFolder("seal-written");
    WriteFile(folder + "/key.txt", {'k', 'e', 'y'});
    for (const std::string& options : {std::string(""), std::string("--key-file key.txt"), std::string("--raw")}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(RunIn(folder, Pack("p.exe", options)).exitCode, 0);
        Bytes package = ReadFile(folder + "/p.exe");
        size_t slot = SlotOf(package);
        ASSERT_NE(slot, std::string::npos);
        EXPECT_EQ(slot, SlotOf(ReadFile(TolvexPath()))) << "the program's own slot";
        const uint8_t* f = package.data() + slot + SealMarkerSize;
        char expected[32];
        snprintf(expected, sizeof expected, "%u %02x%02x%02x%02x", unsigned(f[0] | f[1] << 8 | f[2] << 16 | f[3] << 24),
                 f[7], f[6], f[5], f[4]);
        EXPECT_EQ(ZlibSeal(folder, "p.exe"), expected);
        std::string key = options.find("key") != std::string::npos ? " --key-file key.txt" : "";
        CommandRun info = RunIn(folder, Tool() + " info" + key + " p.exe");
        EXPECT_EQ(info.exitCode, 0) << info.err;
        std::string crc = std::string(expected).substr(std::string(expected).find(' ') + 1);
        EXPECT_NE(info.out.find("  seal:             CRC-32 " + crc + " of " +
                                std::string(expected).substr(0, std::string(expected).find(' ')) +
                                " archive bytes: intact\n"),
                  std::string::npos)
            << info.out;
        CommandRun json = RunIn(folder, Tool() + " info --json" + key + " p.exe");
        EXPECT_NE(json.out.find("\"seal\": {\"present\": true, \"archiveBytes\": " +
                                std::string(expected).substr(0, std::string(expected).find(' ')) +
                                ", \"crc32\": \"" + crc + "\", \"intact\": true}"),
                  std::string::npos)
            << json.out;
    }
}

// One flipped bit anywhere the seal covers, or in the seal: Tolvex.exe ends
// with 3 and writes nothing; verify names the seal; list and extract
// refuse, extract writing nothing; info shows the verdict. A bit of a
// stored entry and one of the header byte nobody reads passed everything
// before.
TEST(PackageSeal, OneFlippedBitIsRefusedEverywhere)
{
    std::string folder = SampleFolder("seal-flips");
    ASSERT_EQ(RunIn(folder, Pack("p.exe")).exitCode, 0);
    Bytes package = ReadFile(folder + "/p.exe");
    size_t slot = SlotOf(package), archive = ArchiveOffsetOf(package);
    EXPECT_NE(slot, std::string::npos) << "Tolvex.exe has a seal slot";
    TolvexRun whole = RunTolvex(folder, package);
    EXPECT_EQ(whole.exitCode, 0);
    auto inSlot = [&](size_t field) { return slot == std::string::npos ? SIZE_MAX : slot + SealMarkerSize + field; };
    const struct {
        const char* what;
        size_t at;
        uint8_t mask;
        bool infoReadsOn;  // the directory is still found: info shows everything and the verdict
    } Flips[] = {
        {"an entry's stored bytes", EntryByte(folder, "p.exe", "Disk1/Setup.exe", 2 + 1500), 0x10, true},
        {"the header's unread byte", archive + 3, 0x01, true},
        {"the trailer", package.size() - 2, 0x40, false},
        {"the seal's CRC", inSlot(SealCrcField + 1), 0x08, true},
        {"the seal's length", inSlot(SealLengthField), 0x01, true},
    };
    for (const auto& flip : Flips) {
        SCOPED_TRACE(flip.what);
        if (flip.at >= package.size()) continue;  // no slot
        Bytes damaged = package;
        damaged[flip.at] ^= flip.mask;
        WriteFile(folder + "/d.exe", damaged);
        CommandRun verify = RunIn(folder, Tool() + " verify d.exe");
        EXPECT_EQ(verify.exitCode, 1);
        EXPECT_EQ(verify.err, "vexopack: 'd.exe': " + Damaged + "\n");
        CommandRun list = RunIn(folder, Tool() + " list d.exe");
        EXPECT_EQ(list.exitCode, 1);
        EXPECT_EQ(list.out, "");
        EXPECT_NE(list.err.find(Damaged), std::string::npos) << list.err;
        std::string out = FreshFolder("seal-flips-out");
        CommandRun extract = RunIn(folder, Tool() + " extract --overwrite -C " + Quote(out) + " d.exe");
        EXPECT_EQ(extract.exitCode, 1);
        EXPECT_NE(extract.err.find(Damaged), std::string::npos) << extract.err;
        EXPECT_TRUE(fs::is_empty(out));
        CommandRun info = RunIn(folder, Tool() + " info d.exe");
        if (flip.infoReadsOn) {
            EXPECT_EQ(info.exitCode, 0) << info.err;
            EXPECT_NE(info.out.find(" archive bytes: " + Damaged + "\n"), std::string::npos) << info.out;
            CommandRun json = RunIn(folder, Tool() + " info --json d.exe");
            EXPECT_NE(json.out.find("\"intact\": false}"), std::string::npos) << json.out;
        } else {
            EXPECT_EQ(info.exitCode, 1);
            EXPECT_NE(info.err.find(Damaged), std::string::npos) << info.err;
        }
        TolvexRun run = RunTolvex(folder, damaged);
        EXPECT_EQ(run.exitCode, 3);
        EXPECT_TRUE(run.wroteNothing);
    }
}

// 100 random single-bit flips of the archive of a package of 200 files
// (text, noise in stored frames, empty files; framed and raw): verify
// catches each one. Before the seal, 68 of 100 such flips passed.
TEST(PackageSeal, RandomSingleBitFlipsAreAllCaught)
{
    std::string folder = FreshFolder("seal-random");
    for (uint32_t i = 0; i < 200; ++i) {
        std::string path = folder + "/src/Disk1/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat";
        size_t size = i % 23 == 0 ? 0 : 100 + (i * 397) % 5000;
        WriteFile(path, i % 3 == 0 ? NoiseBytes(size, i) : TextBytes(size, i));
    }
    for (const char* options : {"", "--raw"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(RunIn(folder, Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) + " " + options +
                                    " -C src Disk1")
                      .exitCode,
                  0);
        Bytes package = ReadFile(folder + "/p.exe");
        uint32_t archive = ArchiveOffsetOf(package);
        std::mt19937 random(21);
        std::uniform_int_distribution<size_t> position(archive, package.size() - 1);
        std::uniform_int_distribution<int> bit(0, 7);
        int passed = 0;
        for (int i = 0; i < 50; ++i) {
            Bytes damaged = package;
            size_t at = position(random);
            damaged[at] ^= uint8_t(1 << bit(random));
            WriteFile(folder + "/d.exe", damaged);
            CommandRun verify = RunIn(folder, Tool() + " verify d.exe");
            if (verify.exitCode == 0) ++passed;
            EXPECT_NE(verify.err.find(Damaged), std::string::npos) << "byte " << at << ": " << verify.err;
        }
        EXPECT_EQ(passed, 0) << "of 50 flips";
    }
}

// A package without a seal reads as it did: one from the tests' own
// archive builder behind Tolvex.exe, one whose slot is empty as an older
// writer left it, and one behind a program without a slot (an older
// Tolvex.exe), for which pack warns. A changed byte of a stored entry goes unseen there,
// as before; info says there is no seal.
TEST(PackageSeal, PackageWithoutASealReadsAsBefore)
{
    std::string folder = SampleFolder("seal-none");
    ASSERT_EQ(RunIn(folder, Pack("p.exe")).exitCode, 0);
    Bytes older = ReadFile(folder + "/p.exe");
    size_t slot = SlotOf(older);
    ASSERT_NE(slot, std::string::npos);
    std::fill(older.begin() + long(slot + SealMarkerSize), older.begin() + long(slot + SealSlotSize), 0);

    // A program without the slot: pack warns and writes the package unsealed.
    Bytes noSlot = ReadFile(TolvexPath());
    size_t ownSlot = SlotOf(noSlot);
    if (ownSlot != std::string::npos) noSlot[ownSlot] = 'X';
    WriteFile(folder + "/OldTolvex.exe", noSlot);
    CommandRun unsealed = RunIn(folder, Tool() + " pack -q -o old.exe --extractor OldTolvex.exe -C src Disk1 top.txt");
    EXPECT_EQ(unsealed.exitCode, 0) << unsealed.err;
    EXPECT_EQ(unsealed.err, "vexopack: warning: the self-extractor 'OldTolvex.exe' has no seal slot: the package is "
                            "not sealed\n");
    Bytes oldProgram = ReadFile(folder + "/old.exe");

    Tiny::Archive tiny;
    tiny.program = ReadFile(TolvexPath());
    Tiny::File noise, text;
    noise.name = "noise.bin";
    noise.content = NoiseBytes(3000, 9);
    noise.kind = Tiny::Stored;
    text.name = "text.txt";
    text.content = TextBytes(2000, 8);
    tiny.files = {noise, text};
    Bytes built = Tiny::Build(tiny).bytes;

    const struct {
        const char* what;
        Bytes package;
        size_t storedByte;  // a byte inside a stored frame's payload
    } Packages[] = {
        {"older writer", older, EntryByte(folder, "p.exe", "Disk1/Setup.exe", 2 + 1500)},
        {"program without a slot", oldProgram, EntryByte(folder, "old.exe", "Disk1/Setup.exe", 2 + 1500)},
        {"tests' builder", built, tiny.program.size() + 10 + 2 + 1000},
    };
    for (const auto& p : Packages) {
        SCOPED_TRACE(p.what);
        for (bool changed : {false, true}) {
            Bytes package = p.package;
            if (changed) package[p.storedByte] ^= 0x10;
            WriteFile(folder + "/u.exe", package);
            CommandRun verify = RunIn(folder, Tool() + " verify u.exe");
            EXPECT_EQ(verify.exitCode, 0) << verify.err;
            CommandRun info = RunIn(folder, Tool() + " info u.exe");
            EXPECT_NE(info.out.find("  seal:             none\n"), std::string::npos) << info.out;
            CommandRun json = RunIn(folder, Tool() + " info --json u.exe");
            EXPECT_NE(json.out.find("\"seal\": {\"present\": false}"), std::string::npos) << json.out;
            TolvexRun run = RunTolvex(folder, package);
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_FALSE(run.wroteNothing);
        }
    }
}

// A vendor signs the sealed package: the signature covers the slot, the
// package still verifies and runs, and a bit changed after signing is
// refused by the seal alone, without the certificate.
TEST(PackageSeal, SignedSealedPackageVerifiesAndRuns)
{
    std::string folder = SampleFolder("seal-signed");
    ASSERT_EQ(RunIn(folder, Pack("p.exe")).exitCode, 0);
    ASSERT_EQ(RunIn(folder, "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
                            "-subj '/CN=Vexo Seal Signer' 2>/dev/null")
                  .exitCode,
              0);
    CommandRun sign = RunIn(folder, "osslsigncode sign -certs cert.pem -key key.pem -in p.exe -out s.exe");
    ASSERT_EQ(sign.exitCode, 0) << sign.out << sign.err;
    CommandRun check = RunIn(folder, "osslsigncode verify -CAfile cert.pem s.exe");
    EXPECT_NE(check.out.find("Signature verification: ok"), std::string::npos) << check.out << check.err;
    CommandRun verify = RunIn(folder, Tool() + " verify s.exe");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    CommandRun info = RunIn(folder, Tool() + " info s.exe");
    EXPECT_NE(info.out.find(" archive bytes: intact\n"), std::string::npos) << info.out;
    Bytes signedPackage = ReadFile(folder + "/s.exe");
    TolvexRun run = RunTolvex(folder, signedPackage);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.wroteNothing);

    signedPackage[EntryByte(folder, "s.exe", "Disk1/Setup.exe", 2 + 700)] ^= 0x02;
    WriteFile(folder + "/d.exe", signedPackage);
    verify = RunIn(folder, Tool() + " verify d.exe");
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_NE(verify.err.find(Damaged), std::string::npos) << verify.err;
    run = RunTolvex(folder, signedPackage);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.wroteNothing);
}

// An update carries its package whole, seal included: a bit changed in the
// carried package's stored bytes makes verify name the seal, and the
// updater's run end with the extractor's 3, before any file is extracted
// or Setup runs.
TEST(PackageSeal, UpdateCarriesTheSealedPackage)
{
    std::string folder = SampleFolder("seal-update");
    fs::copy_file(std::string(VEXO_WINDOWS_BIN) + "/../examples/Setup.exe", folder + "/src/Disk1/Setup.exe",
                  fs::copy_options::overwrite_existing);
    CommandRun made = RunIn(folder, Tool() + " update -o Update.exe --updater " + Quote(UpdaterPath()) +
                                        " --extractor " + Quote(TolvexPath()) + " --params '/A \"-s -f1\"' -C src Disk1");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    Bytes update = ReadFile(folder + "/Update.exe");
    CommandRun info = RunIn(folder, Tool() + " info Update.exe");
    EXPECT_NE(info.out.find(" archive bytes: intact\n"), std::string::npos) << info.out;
    update[EntryByte(folder, "Update.exe", "Disk1/data/noise.bin", 2 + 20000)] ^= 0x80;
    WriteFile(folder + "/Damaged.exe", update);
    CommandRun verify = RunIn(folder, Tool() + " verify Damaged.exe");
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_NE(verify.err.find(Damaged), std::string::npos) << verify.err;

    std::string run = FreshFolder("seal-update-run");
    WriteFile(run + "/Damaged.exe", update);
    CommandRun wine = RunIn(run, Wine() + "Damaged.exe /H");
    EXPECT_EQ(wine.exitCode, 3) << wine.out;
    EXPECT_FALSE(fs::exists(run + "/Disk1"));
    EXPECT_FALSE(fs::exists(run + "/DemoSetup-record.txt")) << "Setup did not run";
}
