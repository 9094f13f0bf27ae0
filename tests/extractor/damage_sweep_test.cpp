// Damage sweeps of Tolvex.exe under Wine: a small package from the packing
// tool's writer (folders, framed, stored and raw entries, an empty file;
// plain, key-encrypted and password-protected), cut at many lengths and
// with single bytes changed, each case run in a fresh extraction root of
// its own. The packages are sealed (the writer fills Tolvex.exe's seal
// slot); each damaged case is sealed anew, as a crafted package would be,
// so that the damage reaches the reader's own checks, and the sampled sweep
// also runs changes left unsealed, which the seal must refuse as a whole.
//
// What every case must show:
//   - an exit code of the result table, never an exception status;
//   - nothing written beside or above the root (sentinel files and the
//     listings of both folders are compared before and after);
//   - no file that is not complete and correct: every file present is the
//     decoding of its entry by the archive reader (run here, natively, on
//     the same bytes), which for undamaged entries is the original;
//   - where the names and paths leave no doubt about what Windows makes of
//     them, exactly the outcome that the reader's verdict gives: the
//     directory's result and nothing written, or every entry up to the
//     first failing one, that one absent, and its result as exit code.
//
// The cases of one sweep all run inside one Wine session (sweep_probe.exe
// starts them, several at a time). The default sweep samples a few hundred
// cases, every byte of the header, the key check block, the directory and
// the trailer among them; the full sweep (label "full") takes every cut,
// every byte with nine changes each, and every value of the header's and
// the trailer's bytes.
#include <gtest/gtest.h>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/seal_check.h"
#include "tests/support/archive_defects.h"
#include "tests/extractor/wine_harness.h"
#include "tests/support/archive_test_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Three lines of the key: the key question takes one per try, and a
// password question (a damaged flag may ask one) the next.
const std::string SweepInput = "k\rk\rk\r";
const std::set<uint32_t> ResultCodes = {0, 1, 2, 3, 4, 6, 100, 0xFFFFFFFF};
constexpr uint32_t PathBufferSize = 512;  // Tolvex.exe's target path, terminator included

enum Protection { Plain, KeyEncrypted, PasswordProtected };
const char* const ProtectionNames[] = {"plain", "key", "password"};

struct Package {
    Protection protection = Plain;
    std::vector<uint8_t> bytes;
    uint32_t archiveOffset = 0, dataStart = 0, directoryStart = 0;
    uint64_t sealSlot = NoSealSlot;
    std::map<std::string, std::vector<uint8_t>> originals;  // relative path with '/'
};

Package MakePackage(Protection protection)
{
    bool keyEncrypted = protection == KeyEncrypted;
    PackPlan plan;
    int32_t docs = plan.Folder("Docs");
    int32_t deep = plan.Folder("Deep", docs);
    plan.Folder("Empty");
    std::string text;
    for (int i = 0; i < 12; ++i) text += "Line " + std::to_string(i % 4) + " of the read-me file.\r\n";
    plan.File("readme.txt", Bytes(text));
    plan.File("empty.dat", {});
    plan.File("noise.bin", Pattern(300, 11, false), docs);
    plan.File("stored.txt", Bytes("stored as it is\r\n"), docs, EntryFramedStored);
    plan.File("raw.bin", Pattern(200, 12, true), deep, EntryRaw);
    plan.File("last.txt", Bytes("the last entry\r\n"), deep);
    plan.createFolders = true;
    if (keyEncrypted) plan.key = "k";
    if (protection == PasswordProtected) plan.password = "k";

    ArchiveDescription d = {};
    d.folders = plan.folders.data();
    d.folderCount = uint32_t(plan.folders.size());
    d.files = plan.files.data();
    d.fileCount = uint32_t(plan.files.size());
    if (keyEncrypted) {
        d.keyText = reinterpret_cast<const uint8_t*>(plan.key.data());
        d.keyLength = uint32_t(plan.key.size());
    }
    if (!plan.password.empty()) d.password = plan.password.c_str();
    d.createFolders = plan.createFolders;
    Package package;
    package.protection = protection;
    ArchiveOutput output = {};
    MakeMemoryOutput(&package.bytes, &output);
    ArchiveWriteReport report = {};
    std::string program = std::string(VEXO_WINDOWS_BIN) + "/Tolvex.exe";
    WriterResult result = WriteArchiveWithProgramFile(&d, program.c_str(), &output, &report);
    EXPECT_EQ(WriterOk, result) << WriterResultText(result);
    package.archiveOffset = report.archiveOffset;
    package.sealSlot = report.sealSlot;
    EXPECT_NE(NoSealSlot, report.sealSlot) << "Tolvex.exe has a seal slot";
    package.dataStart = report.archiveOffset + HeaderSize + (keyEncrypted ? KeyCheckBlockSize : 0);
    package.directoryStart = report.archiveOffset + report.directoryOffset;
    const char* paths[] = {"readme.txt", "empty.dat", "Docs/noise.bin", "Docs/stored.txt",
                           "Docs/Deep/raw.bin", "Docs/Deep/last.txt"};
    for (size_t i = 0; i < plan.contents.size(); ++i) package.originals[paths[i]] = plan.contents[i];
    return package;
}

struct Case {
    std::string label;
    std::vector<uint8_t> bytes;
    const Package* package;
    bool undamaged = false;   // must extract whole: exit code 0 and every original
};

// A case is sealed anew unless it stands for damage after packing.
enum Sealing { Resealed, Damaged };

Case Cut(const Package& p, uint32_t length, const char* variant, Sealing sealing = Resealed)
{
    Case c = {std::string(variant) + (sealing == Damaged ? " sealed" : "") + " cut to " + std::to_string(length),
              std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + length), &p};
    if (sealing == Resealed) SealPackage(&c.bytes, p.archiveOffset);
    return c;
}

Case Change(const Package& p, uint32_t position, uint8_t mask, const char* variant, Sealing sealing = Resealed)
{
    Case c = {std::string(variant) + (sealing == Damaged ? " sealed" : "") + " byte " + std::to_string(position) +
                  " ^ " + std::to_string(mask),
              p.bytes, &p};
    c.bytes[position] ^= mask;
    if (sealing == Resealed) SealPackage(&c.bytes, p.archiveOffset);
    return c;
}

// A path component that Windows stores as it is and that no other
// component can stand for (printable ASCII, no character that Windows
// refuses, no trailing dot or blank, which Windows drops).
bool PlainComponent(const std::string& name)
{
    if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
    for (unsigned char c : name)
        if (c < 0x20 || c > 0x7E || strchr("<>\"|?*", c)) return false;
    return true;
}

std::string Folded(std::string path)
{
    for (char& c : path) c = char(tolower(static_cast<unsigned char>(c)));
    return path;
}

// What the reader's verdict says Tolvex.exe must do with the bytes.
struct Verdict {
    bool exact = true;                    // false: only the invariants apply
    uint32_t exitCode = 0;
    std::map<std::string, std::vector<uint8_t>> files;  // relative path: content
    std::set<std::string> folders;        // relative paths ending in '/'
    std::vector<std::vector<uint8_t>> decoded;  // every entry that decodes whole
};

static int32_t Collect(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* content = static_cast<std::vector<uint8_t>*>(context);
    content->insert(content->end(), bytes, bytes + count);
    return 0;
}

// Adds path's folders ("A/", "A/B/") to the verdict; false when one of them
// is not plain or is known as a file.
bool AddFolders(Verdict& v, const std::string& folderPath, std::map<std::string, std::string>& seen)
{
    size_t start = 0;
    for (size_t slash = folderPath.find('/'); slash != std::string::npos; slash = folderPath.find('/', start)) {
        std::string component = folderPath.substr(start, slash - start);
        std::string path = folderPath.substr(0, slash + 1);
        if (!PlainComponent(component)) return false;
        auto known = seen.emplace(Folded(path), path);
        if (!known.second && known.first->second != path) return false;  // differs in letter case only
        v.folders.insert(path);
        start = slash + 1;
    }
    return true;
}

Verdict Judge(const std::vector<uint8_t>& bytes, uint64_t sealSlot, uint32_t rootLength)
{
    Verdict v;
    // The case's bytes in memory, and the answer "k" to every question, as
    // the sweep's standard input gives it.
    ResetHost(bytes, "k", "k");
    // Tolvex.exe checks the seal in its own slot first.
    int32_t result = sealSlot == NoSealSlot ? 0 : CheckArchiveSeal(bytes.data() + sealSlot + SealMarkerSize);
    if (result == 0) result = ReadDirectory();
    if (result != 0) {
        v.exitCode = uint32_t(result);
        FreeDirectory();
        return v;
    }
    const ArchiveDirectory& d = LoadedDirectory();
    uint32_t longest = LongestEntryPath();
    if (longest == PathTooLong || longest >= PathBufferSize - rootLength) {
        v.exitCode = 100;
        FreeDirectory();
        return v;
    }
    // Folded path: path, of the folders ("a/") and files ("a") made so far;
    // Windows finds them in any letter case.
    std::map<std::string, std::string> seen;
    auto folderPath = [&](uint16_t index) {
        static char path[70000];
        path[0] = 0;
        if (index != NoFolder) WriteFolderPath(index, '/', path, sizeof path);
        return std::string(path);
    };
    if (WantsFolderTree()) {
        for (uint16_t i = 0; i < d.folderCount; ++i)
            if (!AddFolders(v, folderPath(d.folderOrder[i]), seen)) v.exact = false;
    }
    // Entries in order, while the outcome is certain; the contents of all.
    bool certain = v.exact;
    v.exitCode = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord file;
        GetFileRecord(i, &file);
        std::vector<uint8_t> content;
        int32_t decoded = DecodeEntry(file, Collect, &content);
        if (decoded == 0) v.decoded.push_back(content);
        if (!certain) continue;
        std::string folder = file.folderId == 0 ? "" : folderPath(FindFolderIndex(file.folderId));
        std::string name = ResolveName(file.nameRef);
        std::string path = folder + name;
        // A file where a folder of the path should be: the folder cannot be made.
        bool fileInTheWay = false;
        for (size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1))
            if (seen.count(Folded(folder.substr(0, slash)))) fileInTheWay = true;
        if (fileInTheWay) {
            certain = v.exact = false;  // the folders before it are made, then 100
            continue;
        }
        if (!AddFolders(v, folder, seen) || !PlainComponent(name)) {
            certain = v.exact = false;
            continue;
        }
        auto known = seen.find(Folded(path));
        if (known != seen.end()) {
            certain = v.exact = false;  // an existing file: skipped or asked about
            continue;
        }
        if (seen.count(Folded(path + "/"))) {
            v.exitCode = 0xFFFFFFFF;  // TargetIsFolder
            certain = false;
            break;
        }
        seen.emplace(Folded(path), path);
        if (decoded != 0) {
            v.exitCode = uint32_t(decoded);
            certain = false;
            break;
        }
        v.files[path] = content;
    }
    FreeDirectory();
    return v;
}

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::string text = ReadText(path.string());
    return std::vector<uint8_t>(text.begin(), text.end());
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The names in folder, one level, each with its size ("-" for folders).
std::string Listing(const fs::path& folder)
{
    std::vector<std::string> lines;
    for (auto& entry : fs::directory_iterator(folder))
        lines.push_back(entry.path().filename().string() + " " +
                        (entry.is_directory() ? std::string("-") : std::to_string(entry.file_size())));
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

struct Outcome {
    std::map<std::string, std::vector<uint8_t>> files;
    std::set<std::string> folders;
};

Outcome Extracted(const fs::path& root)
{
    Outcome o;
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).string();
        if (relative == "pack.exe") continue;
        // Extracted read-only files must not stop the clean-up.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        if (entry.is_directory())
            o.folders.insert(relative + "/");
        else
            o.files[relative] = ReadBytes(entry.path());
    }
    return o;
}

const std::vector<uint8_t> Sentinel = Bytes("sentinel: nothing may change this file\r\n");

struct SweepFigures {
    size_t cases = 0, exact = 0, succeeded = 0;
    std::map<uint32_t, size_t> codes;
    double seconds = 0;
};

// Runs the cases in one Wine session and checks each; returns the figures.
SweepFigures RunSweep(const std::string& name, const std::vector<Case>& cases, int parallel)
{
    SweepFigures figures;
    fs::path batch = fs::path(VEXO_BINARY_DIR) / "tests/extractor/sweep" / name;
    std::error_code ignored;
    if (fs::exists(batch)) Extracted(batch);  // restores write permission
    fs::remove_all(batch, ignored);
    fs::create_directories(batch / "cases");
    batch = fs::canonical(batch);
    fs::path cagesFolder = batch / "cases";
    WriteBytes(batch / "input", Bytes(SweepInput));
    WriteBytes(cagesFolder / "above.txt", Sentinel);
    std::string list;
    std::vector<fs::path> roots;
    for (size_t i = 0; i < cases.size(); ++i) {
        fs::path cage = cagesFolder / ("c" + std::to_string(i));
        fs::create_directories(cage / "root");
        WriteBytes(cage / "beside.txt", Sentinel);
        WriteBytes(cage / "root" / "pack.exe", cases[i].bytes);
        roots.push_back(cage / "root");
        list += WindowsPath((cage / "root").string()) + "\r\n";
    }
    WriteBytes(batch / "list", Bytes(list));
    std::string cagesBefore = Listing(cagesFolder);
    std::string cageBefore = Listing(cagesFolder / "c0");

    auto start = std::chrono::steady_clock::now();
    std::string probe = std::string(VEXO_WINDOWS_BIN) + "/../testbin/sweep_probe.exe";
    std::string command = "env WINEDEBUG=-all WINEPREFIX='" + std::string(VEXO_WINEPREFIX) + "' wine '" + probe + "' '" +
                          WindowsPath((batch / "list").string()) + "' '" + WindowsPath((batch / "results").string()) +
                          "' '" + WindowsPath((batch / "input").string()) + "' " + std::to_string(parallel) +
                          " </dev/null >/dev/null 2>'" + (batch / "probe.err").string() + "'";
    EXPECT_EQ(0, std::system(command.c_str())) << ReadText((batch / "probe.err").string());
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::map<size_t, std::string> results;
    std::istringstream lines(ReadText((batch / "results").string()));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t blank = line.find(' ');
        if (blank != std::string::npos) results[std::stoul(line.substr(0, blank))] = line.substr(blank + 1);
    }
    EXPECT_EQ(Listing(batch / "cases"), cagesBefore) << "something was written above the roots";
    EXPECT_EQ(Sentinel, ReadBytes(cagesFolder / "above.txt"));

    size_t failures = 0;
    uint32_t rootLength = uint32_t(WindowsPath(roots[0].string()).size()) + 1;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<std::string> faults;
        fs::path cage = roots[i].parent_path();
        uint32_t code = 0xDEADBEEF;
        auto result = results.find(i);
        if (result == results.end() || result->second.find_first_not_of("0123456789") != std::string::npos) {
            faults.push_back("no exit code: " + (result == results.end() ? std::string("none") : result->second));
        } else {
            code = uint32_t(std::stoul(result->second));
            if (!ResultCodes.count(code)) faults.push_back("exit code " + std::to_string(code) + " is no result");
        }
        std::string cageNow = Listing(cage);
        if (cageNow != cageBefore) faults.push_back("beside the root: " + cageNow);
        if (ReadBytes(cage / "beside.txt") != Sentinel) faults.push_back("the sentinel beside the root changed");

        Verdict v = Judge(c.bytes, c.package->sealSlot, rootLength);
        Outcome o = Extracted(roots[i]);
        for (const auto& [path, content] : o.files) {
            auto expected = v.files.find(path);
            bool complete = expected != v.files.end() ? expected->second == content
                            : std::find(v.decoded.begin(), v.decoded.end(), content) != v.decoded.end();
            if (!complete) faults.push_back(path + ": not a whole entry (" + std::to_string(content.size()) + " bytes)");
        }
        if (v.exact) {
            ++figures.exact;
            if (code != v.exitCode)
                faults.push_back("exit code " + std::to_string(code) + ", the reader says " + std::to_string(v.exitCode));
            for (const auto& [path, content] : v.files)
                if (!o.files.count(path)) faults.push_back(path + ": missing");
            for (const auto& [path, content] : o.files)
                if (!v.files.count(path)) faults.push_back(path + ": not expected");
            if (o.folders != v.folders) {
                std::string made;
                for (const std::string& f : o.folders) made += f + " ";
                faults.push_back("folders made: " + made);
            }
        }
        if (c.undamaged && (code != 0 || o.files != c.package->originals))
            faults.push_back("the undamaged package did not extract whole");
        ++figures.codes[code];
        if (code == 0) ++figures.succeeded;
        if (!faults.empty()) {
            ++failures;
            if (failures <= 20) {
                std::string text;
                for (const std::string& f : faults) text += "\n  " + f;
                ADD_FAILURE() << c.label << " (case " << i << "):" << text;
            }
        }
    }
    EXPECT_EQ(0u, failures) << "cases with faults";
    figures.cases = cases.size();
    if (failures == 0) {
        Extracted(batch);
        fs::remove_all(batch, ignored);
    }
    return figures;
}

void Report(const std::string& name, const SweepFigures& f)
{
    std::string codes;
    for (const auto& [code, count] : f.codes) codes += " " + std::to_string(int32_t(code)) + ":" + std::to_string(count);
    printf("%s: %zu cases in %.1f s (%.1f ms each), %zu judged exactly, exit codes%s\n", name.c_str(), f.cases,
           f.seconds, f.cases ? f.seconds * 1000 / double(f.cases) : 0.0, f.exact, codes.c_str());
    ::testing::Test::RecordProperty(name + "_cases", int(f.cases));
    ::testing::Test::RecordProperty(name + "_ms", int(f.seconds * 1000));
}

// Positions from first to end (exclusive) in steps.
std::vector<uint32_t> Span(uint32_t first, uint32_t end, uint32_t step = 1)
{
    std::vector<uint32_t> positions;
    for (uint32_t p = first; p < end; p += step) positions.push_back(p);
    return positions;
}

int Parallel()
{
    int cores = int(std::thread::hardware_concurrency());
    return cores < 2 ? 1 : cores > 16 ? 16 : cores;
}

TEST(TolvexDamageSweep, SampledCutsAndByteChanges)
{
    std::vector<Package> packages = {MakePackage(Plain), MakePackage(KeyEncrypted), MakePackage(PasswordProtected)};
    std::vector<Case> cases;
    for (const Package& p : packages) {
        const char* variant = ProtectionNames[p.protection];
        uint32_t total = uint32_t(p.bytes.size());
        // Every byte of the header, key check block, directory and trailer;
        // the entry data sampled. The password package differs from the
        // plain one only in its directory, which it gives every 8th byte.
        bool password = p.protection == PasswordProtected;
        std::vector<uint32_t> changed = Span(p.archiveOffset, p.dataStart);
        if (!password)
            for (uint32_t q : Span(p.dataStart, p.directoryStart, 29)) changed.push_back(q);
        for (uint32_t q : Span(p.directoryStart, total - TrailerSize, password ? 8 : 1)) changed.push_back(q);
        for (uint32_t q : Span(total - TrailerSize, total)) changed.push_back(q);
        for (uint32_t q : changed) cases.push_back(Change(p, q, 0xFF, variant));
        // Cuts: a few in each region, and the last bytes of the trailer.
        for (uint32_t q : Span(p.archiveOffset, total, password ? 97 : 41)) cases.push_back(Cut(p, q, variant));
        for (uint32_t q : Span(total - 6, total)) cases.push_back(Cut(p, q, variant));
        // The undamaged package extracts whole.
        cases.push_back({std::string(variant) + " undamaged", p.bytes, &p, true});
        // The same changes and a few cuts as damage after packing: the seal refuses each.
        if (p.protection == Plain) {
            for (uint32_t q : changed) cases.push_back(Change(p, q, uint8_t(1u << (q % 8)), variant, Damaged));
            for (uint32_t q : Span(p.archiveOffset, total, 97)) cases.push_back(Cut(p, q, variant, Damaged));
        }
        printf("%s package: archive of %zu bytes (data %u, directory and trailer %zu)\n", variant, p.bytes.size() - p.archiveOffset,
               p.directoryStart - p.dataStart, p.bytes.size() - p.directoryStart);
    }
    Report("sampled", RunSweep("sampled", cases, Parallel()));
}

// Every cut, and every byte with each single bit flipped and all bits
// flipped; the bytes of the header, the key check block and
// the trailer (flags, offsets) take all 255 other values; three packages. With
// VEXO_SWEEP_EVERY_VALUE=1 in the environment every byte does (some 420000
// cases). Run with the label "full".
TEST(TolvexDamageSweep, DISABLED_EveryCutAndByte)
{
    std::vector<uint8_t> masks = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF}, everyMask;
    for (int m = 1; m < 256; ++m) everyMask.push_back(uint8_t(m));
    const char* everyValue = getenv("VEXO_SWEEP_EVERY_VALUE");
    if (everyValue && std::string(everyValue) == "1") masks = everyMask;
    std::vector<Package> packages = {MakePackage(Plain), MakePackage(KeyEncrypted), MakePackage(PasswordProtected)};
    SweepFigures all;
    for (const Package& package : packages) {
        const Package* p = &package;
        const char* variant = ProtectionNames[p->protection];
        uint32_t total = uint32_t(p->bytes.size());
        std::vector<Case> cases;
        for (uint32_t q : Span(p->archiveOffset, total)) cases.push_back(Cut(*p, q, variant));
        for (uint32_t q : Span(p->archiveOffset, total)) {
            bool headerOrTrailer = q < p->dataStart || q >= total - TrailerSize;
            for (uint8_t mask : headerOrTrailer ? everyMask : masks) cases.push_back(Change(*p, q, mask, variant));
        }
        // In batches, so that the cases' folders stay small on disk.
        for (size_t from = 0; from < cases.size(); from += 2000) {
            std::vector<Case> batch(cases.begin() + long(from),
                                    cases.begin() + long(std::min(cases.size(), from + 2000)));
            SweepFigures f = RunSweep(std::string("full_") + variant, batch, Parallel());
            all.cases += f.cases;
            all.exact += f.exact;
            all.succeeded += f.succeeded;
            all.seconds += f.seconds;
            for (const auto& [code, count] : f.codes) all.codes[code] += count;
        }
    }
    Report("full", all);
}

}  // namespace
