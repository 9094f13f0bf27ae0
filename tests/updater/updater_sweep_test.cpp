// Damage sweep: prefixes of a small update (the updater with a tiny
// stand-in extractor, put together by the carrier writer) are each run as
// VexoUpdater.exe under Wine, every cut under a name of its own, so that
// its log and its lock are its own too. A cut of the payload part must end
// with 1 and a level-1 line naming the failure, the whole file with 0 and
// a run of the extractor; never an exception status or a hang. Nothing
// may change outside the cut's own folder (sentinels beside and above it,
// the whole tree listed before and after), and no temporary extractor
// "___<name>___.exe" may stay behind.
//
// A cut inside the program image damages the program itself: Windows
// refuses to start it, Wine's loader may start a process that ends with a
// loader status before any of the updater's code runs (such a cut leaves
// no log). Either is accepted there; a cut program that does run must
// still end with 1.
//
// The short sweep (the marker's edges, every byte of the size fields and
// the parameter block, the start and the end of the image, a stride) runs
// by default; the full one (every prefix of the file) is DISABLED_ here
// and run through the ctest label "full".
// A third table gives the whole update with hostile size fields, marker
// bytes and parameter blocks, judged the same way.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/wine_runner.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string UpdaterExe = std::string(VEXO_WINDOWS_BIN) + "/VexoUpdater.exe";
const std::string ProbeExe = VEXO_UPDATER_PROBE;
const std::string TinyPayload = VEXO_TINY_PAYLOAD;
const char* const BlockText = "/X /F Disk1";
constexpr size_t MarkerSize = 148;
constexpr size_t BatchSize = 48;  // cuts per launcher run; bounds the disk space used
const char* const Sentinel = "sentinel: must stay as it is";
// Files the launcher itself leaves in its folder.
const char* const LauncherFiles[] = {"sweep_list.txt", "sweep_exit.txt", "sweep_stdout.txt", "sweep_stdout.txt.err"};

std::string WinPath(const std::string& unixPath)
{
    std::string out = "Z:" + unixPath;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string TempFolder()
{
    const passwd* user = getpwuid(getuid());
    return std::string(VEXO_WINEPREFIX) + "/drive_c/users/" + (user ? user->pw_name : "root") + "/Temp/";
}

std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

// "+added, -removed" between two listings.
std::string Difference(const std::set<std::string>& before, const std::set<std::string>& after)
{
    std::string out;
    for (const auto& n : after) {
        if (before.count(n) == 0) out += " +" + n;
    }
    for (const auto& n : before) {
        if (after.count(n) == 0) out += " -" + n;
    }
    return out;
}

struct Carrier {
    std::string bytes;
    size_t marker = 0;  // M
    size_t image = 0;   // where the extractor image starts
};

Carrier MakeCarrier(const std::string& scratch)
{
    Carrier c;
    std::string updater = ReadText(UpdaterExe);
    std::string path = scratch + "/whole.exe";
    EXPECT_EQ(CarrierOk, WriteCarrierFile(path.c_str(), reinterpret_cast<const uint8_t*>(updater.data()),
                                          uint32_t(updater.size()), BlockText, TinyPayload.c_str()));
    c.bytes = ReadText(path);
    fs::remove(path);
    c.marker = (updater.size() + 255) / 256 * 256;
    uint32_t blockLength = (uint32_t(strlen(BlockText)) + 1) * 2;
    c.image = c.marker + MarkerSize + 4 + blockLength + 4;
    EXPECT_EQ(c.image + fs::file_size(TinyPayload), c.bytes.size());
    return c;
}

std::vector<size_t> CutPoints(const Carrier& c, bool full)
{
    size_t size = c.bytes.size();
    std::set<size_t> cuts = {0, 1, c.marker / 2, c.marker - 1, size};
    size_t programStride = full ? 1 : 4099;
    for (size_t at = 0; at < c.marker; at += programStride) cuts.insert(at);
    if (full) {
        for (size_t at = c.marker; at <= size; ++at) cuts.insert(at);
    } else {
        // The marker's edges: a block shorter than the marker, the text
        // without its NUL, half of the NUL.
        for (size_t at : {size_t(0), size_t(1), size_t(2), size_t(73), MarkerSize - 2, MarkerSize - 1}) {
            cuts.insert(c.marker + at);
        }
        // L, the parameter block, S and the image's first bytes.
        for (size_t at = c.marker + MarkerSize; at <= c.image + 16; ++at) cuts.insert(at);
        for (size_t at = size - 8; at <= size; ++at) cuts.insert(at);
        for (size_t at = c.image; at < size; at += 257) cuts.insert(at);
    }
    return std::vector<size_t>(cuts.begin(), cuts.end());
}

// How a case may end (see the top of the file).
enum CaseKind {
    ProgramCut,  // the program image itself is damaged
    MustFail,    // 1, with a level-1 line naming the failure
    MayRun,      // as MustFail, or 0 with a correct run
    MustRun,     // 0 with a correct run
};

struct Case {
    std::string label;
    std::string bytes;
    CaseKind kind;
};

std::vector<Case> PrefixCases(const Carrier& c, bool full)
{
    std::vector<Case> cases;
    for (size_t length : CutPoints(c, full)) {
        CaseKind kind = length < c.marker ? ProgramCut : length == c.bytes.size() ? MustRun : MustFail;
        cases.push_back({"cut at " + std::to_string(length), c.bytes.substr(0, length), kind});
    }
    return cases;
}

std::string Le32(uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(char(value >> (8 * i)));
    return out;
}

std::string Utf16Le(const std::u16string& text)
{
    std::string out;
    for (char16_t u : text) out.push_back(char(u & 0xFF)), out.push_back(char(u >> 8));
    return out;
}

std::vector<Case> DamagedFieldCases(const Carrier& c)
{
    std::vector<Case> cases;
    const size_t lengthAt = c.marker + MarkerSize, sizeAt = c.image - 4;
    const uint32_t blockLength = uint32_t(sizeAt - lengthAt - 4);
    const uint32_t imageSize = uint32_t(c.bytes.size() - c.image);
    auto patched = [&](size_t at, const std::string& bytes) {
        std::string out = c.bytes;
        out.replace(at, bytes.size(), bytes);
        return out;
    };
    // L that cannot be allocated, that runs past the file, or that ends the
    // block off its NUL or inside a character, so that S is read from the
    // wrong bytes.
    for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF1u, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFFFu, 0x00100000u,
                            blockLength + 2, blockLength + 1, blockLength - 1, blockLength - 2, 2u, 1u}) {
        cases.push_back({"L=" + std::to_string(length), patched(lengthAt, Le32(length)), MustFail});
    }
    // S past the file, empty, one byte, one short of the image (the loader
    // may take a program without its last byte).
    for (uint32_t size : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, imageSize + 1, 0u, 1u}) {
        cases.push_back({"S=" + std::to_string(size), patched(sizeAt, Le32(size)), MustFail});
    }
    cases.push_back({"S=" + std::to_string(imageSize - 1), patched(sizeAt, Le32(imageSize - 1)), MayRun});
    // The marker as the program holds it (blank-led), and without its NUL.
    cases.push_back({"blank-led marker", patched(c.marker, std::string(" \0", 2)), MustFail});
    cases.push_back({"marker without NUL", patched(lengthAt - 2, "*"), MustFail});

    // Hostile parameter blocks in front of the same image.
    const std::string head = c.bytes.substr(0, lengthAt), image = c.bytes.substr(c.image);
    auto withBlock = [&](const std::string& block) {
        return head + Le32(uint32_t(block.size())) + block + Le32(imageSize) + image;
    };
    std::u16string tokens62 = u"/X", tokens63 = u"/X";
    for (int i = 1; i < 62; ++i) tokens62 += u" t";
    tokens63 = tokens62 + u" t";
    const struct {
        const char* label;
        std::string block;  // UTF-16LE bytes
        CaseKind kind;
    } blocks[] = {
        {"62 tokens", Utf16Le(tokens62 + u'\0'), MustRun},
        {"63 tokens", Utf16Le(tokens63 + u'\0'), MustFail},
        {"/S without its value", Utf16Le(u"/X /S"), MustFail},
        {"/F of 260 characters", Utf16Le(u"/X /F " + std::u16string(260, u'f') + u'\0'), MustFail},
        {"/A of 1023 characters", Utf16Le(u"/X /A " + std::u16string(1023, u'a') + u'\0'), MustRun},
        {"/A of 1024 characters", Utf16Le(u"/X /A " + std::u16string(1024, u'a') + u'\0'), MustFail},
        // No NUL and an odd last byte: the text ends at its last whole character.
        {"block without NUL, odd", Utf16Le(u"/F Disk1 /X") + "\x7F", MustRun},
        // Unpaired surrogates, controls and an unclosed quote.
        {"surrogates and controls",
         Utf16Le(std::u16string(u"\xD800 /X \x01\xDC00/F\t\"Disk1") + u'\0'), MustRun},
    };
    for (const auto& b : blocks) cases.push_back({b.label, withBlock(b.block), b.kind});
    return cases;
}

struct Shard {
    std::string folder;  // the launcher's folder, with the sentinel "above"
    std::string roots;   // one root per cut, beside the sentinel "beside"
    std::vector<size_t> batch;  // indices of the cases
    std::set<std::string> before;
    pid_t launcher = -1;
};

struct Tally {
    std::map<std::string, size_t> results;  // "start=193", "1", "loader 3221225524", ...
    std::vector<std::string> findings;
};

std::string CaseName(const std::string& tag, size_t index)
{
    return "SW" + tag + std::to_string(index);  // upper case already: the updater's own name
}

// The cut's log: whether the updater ran, and whether a level-1 line other
// than the always-written parameter lines names a failure.
struct LogFacts {
    bool ran = false;
    bool failureNamed = false;
};

LogFacts ReadLogFacts(const std::string& path)
{
    LogFacts facts;
    std::string text = ReadText(path);
    facts.ran = text.find(", 0x04, CreateMutex(\"") != std::string::npos;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        size_t level = line.find(", 0x01, ");
        if (level != std::string::npos && line.compare(level + 8, 16, "Parameters size=") != 0 &&
            line.compare(level + 8, 12, "Parameters \"") != 0) {
            facts.failureNamed = true;
        }
        at = end + 1;
    }
    return facts;
}

void Judge(const Case& c, const std::string& result, const LogFacts& log, Tally* tally)
{
    std::string cut = c.label + ": ";
    uint32_t code = 0;
    bool numeric = !result.empty() && result.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) code = uint32_t(std::stoul(result));
    if (result.rfind("start=", 0) == 0) {
        tally->results[result]++;
        if (c.kind != ProgramCut) tally->findings.push_back(cut + "could not start: " + result);
    } else if (!numeric) {
        tally->results[result]++;
        tally->findings.push_back(cut + result);
    } else if (c.kind == ProgramCut && !log.ran && code != 0) {
        tally->results["loader " + result]++;
    } else {
        tally->results[result]++;
        bool runs = c.kind == MustRun || (c.kind == MayRun && code == 0);
        uint32_t expected = runs ? 0 : 1;
        if ((code & 0xF0000000u) == 0xC0000000u) {
            char hex[16];
            snprintf(hex, sizeof hex, "0x%08X", unsigned(code));
            tally->findings.push_back(cut + "exception status " + hex);
        } else if (code != expected) {
            tally->findings.push_back(cut + "result " + result + ", expected " + std::to_string(expected));
        } else if (!log.ran) {
            tally->findings.push_back(cut + "no log");
        } else if (code == 1 && !log.failureNamed) {
            tally->findings.push_back(cut + "no level-1 line names the failure");
        }
    }
}

// Runs the cases spread over shards launchers at a time.
Tally Sweep(const std::vector<Case>& cases, const std::string& tag, size_t shards)
{
    std::string base = std::string(VEXO_BINARY_DIR) + "/tests/updater/sweep_" + tag;
    fs::remove_all(base);
    std::vector<Shard> all(shards);
    for (size_t s = 0; s < shards; ++s) {
        Shard& shard = all[s];
        shard.folder = base + "/s" + std::to_string(s);
        shard.roots = shard.folder + "/roots";
        fs::create_directories(shard.roots);
        WriteText(shard.folder + "/above.txt", Sentinel);
        WriteText(shard.roots + "/beside.txt", Sentinel);
    }
    Tally tally;
    size_t next = 0;
    while (next < cases.size()) {
        for (auto& shard : all) {
            shard.batch.clear();
            std::string list;
            while (next < cases.size() && shard.batch.size() < BatchSize) {
                size_t index = next++;
                shard.batch.push_back(index);
                std::string name = CaseName(tag, index);
                std::string root = shard.roots + "/c" + std::to_string(index);
                fs::create_directory(root);
                fs::remove(TempFolder() + name + ".log");
                WriteText(root + "/" + name + ".exe", cases[index].bytes);
                list += WinPath(root) + "\t\"" + WinPath(root + "/" + name + ".exe") + "\"\n";
            }
            if (shard.batch.empty()) continue;
            WriteText(shard.folder + "/sweep_list.txt", list);
            shard.before = Listing(shard.folder);
            for (const char* file : LauncherFiles) shard.before.insert(file);
            WineOptions options;
            options.folder = shard.folder;
            options.outputName = "sweep_stdout.txt";
            shard.launcher = StartWine({ProbeExe, "sweep"}, options);
        }
        for (auto& shard : all) {
            if (shard.batch.empty()) continue;
            if (WaitWine(shard.launcher, 3600) != 0) tally.findings.push_back(shard.folder + ": the launcher failed");
            std::vector<std::string> results;
            std::string text = ReadText(shard.folder + "/sweep_exit.txt");
            for (size_t at = 0; at < text.size();) {
                size_t end = text.find('\n', at);
                if (end == std::string::npos) end = text.size();
                results.push_back(text.substr(at + 5, end - at - 5));  // after "exit="
                at = end + 1;
            }
            std::set<std::string> expected = shard.before;
            for (size_t i = 0; i < shard.batch.size(); ++i) {
                const Case& c = cases[shard.batch[i]];
                std::string name = CaseName(tag, shard.batch[i]);
                std::string root = "roots/c" + std::to_string(shard.batch[i]);
                std::string result = i < results.size() ? results[i] : "missing";
                // The one file a run may leave: the stand-in extractor's mark.
                if (result == "0") expected.insert(root + "/tiny_ran.txt");
                std::string logPath = TempFolder() + name + ".log";
                Judge(c, result, ReadLogFacts(logPath), &tally);
                fs::remove(logPath);
                // The updater reads its own file only.
                if (ReadText(shard.folder + "/" + root + "/" + name + ".exe") != c.bytes) {
                    tally.findings.push_back(c.label + ": the program file changed");
                }
            }
            std::string change = Difference(expected, Listing(shard.folder));
            if (!change.empty()) tally.findings.push_back(shard.folder + " changed:" + change);
            if (ReadText(shard.roots + "/beside.txt") != Sentinel) tally.findings.push_back("beside.txt changed");
            if (ReadText(shard.folder + "/above.txt") != Sentinel) tally.findings.push_back("above.txt changed");
            for (size_t index : shard.batch) fs::remove_all(shard.roots + "/c" + std::to_string(index));
        }
    }
    if (tally.findings.empty()) fs::remove_all(base);
    return tally;
}

enum SweepKind { ShortSweep, FullSweep, DamagedFields };

void RunAndReport(SweepKind kind)
{
    ASSERT_TRUE(Exists(UpdaterExe)) << "build the windows preset first";
    ASSERT_TRUE(Exists(TinyPayload)) << "build the windows preset first";
    const char* tag = kind == ShortSweep ? "S" : kind == FullSweep ? "F" : "D";
    std::string scratch = std::string(VEXO_BINARY_DIR) + "/tests/updater/sweep_scratch_" + tag;
    fs::create_directories(scratch);
    Carrier carrier = MakeCarrier(scratch);
    std::vector<Case> cases = kind == DamagedFields ? DamagedFieldCases(carrier) : PrefixCases(carrier, kind == FullSweep);
    size_t shards = std::max<size_t>(2, std::min<size_t>(8, size_t(sysconf(_SC_NPROCESSORS_ONLN))));
    auto start = std::chrono::steady_clock::now();
    Tally tally = Sweep(cases, tag, shards);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%zu cases from a %zu-byte update (payload part %zu bytes from %zu), %zu launchers, %.1f s\n",
           cases.size(), carrier.bytes.size(), carrier.bytes.size() - carrier.marker, carrier.marker, shards, seconds);
    for (const auto& r : tally.results) printf("  %-24s %zu\n", r.first.c_str(), r.second);
    for (size_t i = 0; i < tally.findings.size() && i < 30; ++i) ADD_FAILURE() << tally.findings[i];
    EXPECT_TRUE(tally.findings.empty()) << tally.findings.size() << " findings";
}

TEST(UpdaterDamageSweep, EdgesOfEachCarrierFieldAndAStride)
{
    RunAndReport(ShortSweep);
}

TEST(UpdaterDamageSweep, DISABLED_EveryPrefix)
{
    RunAndReport(FullSweep);
}

TEST(UpdaterDamageSweep, HostileSizeFieldsMarkersAndParameterBlocks)
{
    RunAndReport(DamagedFields);
}

}  // namespace
