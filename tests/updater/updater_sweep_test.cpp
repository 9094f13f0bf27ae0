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
// by default; the full one (every byte of the payload part, every 8th byte
// of the program) is DISABLED_ here and run through the ctest label "full".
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

#include "vexopack/carrier_writer.h"
#include "wine_run.h"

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
    size_t programStride = full ? 8 : 4099;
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

struct Shard {
    std::string folder;  // the launcher's folder, with the sentinel "above"
    std::string roots;   // one root per cut, beside the sentinel "beside"
    std::vector<size_t> batch;
    std::set<std::string> before;
    pid_t launcher = -1;
};

struct Tally {
    std::map<std::string, size_t> results;  // "start=193", "1", "loader 3221225524", ...
    std::vector<std::string> findings;
};

std::string CutName(const std::string& tag, size_t length)
{
    return "SW" + tag + std::to_string(length);  // upper case already: the updater's own name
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
        if (level != std::string::npos && line.compare(level + 8, 10, "Parameters") != 0) facts.failureNamed = true;
        at = end + 1;
    }
    return facts;
}

void Judge(const Carrier& carrier, size_t length, const std::string& result, const LogFacts& log, Tally* tally)
{
    std::string cut = "cut at " + std::to_string(length) + ": ";
    bool whole = length == carrier.bytes.size();
    bool inProgram = length < carrier.marker;
    uint32_t code = 0;
    bool numeric = !result.empty() && result.find_first_not_of("0123456789") == std::string::npos;
    if (numeric) code = uint32_t(std::stoul(result));
    if (result.rfind("start=", 0) == 0) {
        tally->results[result]++;
        if (!inProgram) tally->findings.push_back(cut + "could not start: " + result);
    } else if (!numeric) {
        tally->results[result]++;
        tally->findings.push_back(cut + result);
    } else if (inProgram && !log.ran && code != 0) {
        tally->results["loader " + result]++;
    } else {
        tally->results[result]++;
        uint32_t expected = whole ? 0 : 1;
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

// Runs the cuts spread over shards launchers at a time.
Tally Sweep(const Carrier& carrier, const std::vector<size_t>& cuts, const std::string& tag, size_t shards)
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
    while (next < cuts.size()) {
        for (auto& shard : all) {
            shard.batch.clear();
            std::string list;
            while (next < cuts.size() && shard.batch.size() < BatchSize) {
                size_t length = cuts[next++];
                shard.batch.push_back(length);
                std::string name = CutName(tag, length);
                std::string root = shard.roots + "/c" + std::to_string(length);
                fs::create_directory(root);
                fs::remove(TempFolder() + name + ".log");
                WriteText(root + "/" + name + ".exe", carrier.bytes.substr(0, length));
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
                size_t length = shard.batch[i];
                std::string name = CutName(tag, length);
                std::string exe = shard.roots + "/c" + std::to_string(length) + "/" + name + ".exe";
                if (length == carrier.bytes.size()) {
                    expected.insert(fs::relative(fs::path(exe).parent_path() / "tiny_ran.txt", shard.folder).string());
                }
                std::string logPath = TempFolder() + name + ".log";
                Judge(carrier, length, i < results.size() ? results[i] : "missing", ReadLogFacts(logPath), &tally);
                fs::remove(logPath);
                // The updater reads its own file only.
                std::error_code error;
                if (fs::file_size(exe, error) != length) tally.findings.push_back(exe + " changed or went");
            }
            std::string change = Difference(expected, Listing(shard.folder));
            if (!change.empty()) tally.findings.push_back(shard.folder + " changed:" + change);
            if (ReadText(shard.roots + "/beside.txt") != Sentinel) tally.findings.push_back("beside.txt changed");
            if (ReadText(shard.folder + "/above.txt") != Sentinel) tally.findings.push_back("above.txt changed");
            for (size_t length : shard.batch) fs::remove_all(shard.roots + "/c" + std::to_string(length));
        }
    }
    if (tally.findings.empty()) fs::remove_all(base);
    return tally;
}

void RunAndReport(bool full)
{
    ASSERT_TRUE(Exists(UpdaterExe)) << "build the windows preset first";
    ASSERT_TRUE(Exists(TinyPayload)) << "build the windows preset first";
    std::string scratch = std::string(VEXO_BINARY_DIR) + "/tests/updater/sweep_scratch_" + (full ? "f" : "s");
    fs::create_directories(scratch);
    Carrier carrier = MakeCarrier(scratch);
    std::vector<size_t> cuts = CutPoints(carrier, full);
    size_t shards = std::max<size_t>(2, std::min<size_t>(8, size_t(sysconf(_SC_NPROCESSORS_ONLN))));
    auto start = std::chrono::steady_clock::now();
    Tally tally = Sweep(carrier, cuts, full ? "F" : "S", shards);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%zu cuts of a %zu-byte update (payload part %zu bytes from %zu), %zu launchers, %.1f s\n", cuts.size(),
           carrier.bytes.size(), carrier.bytes.size() - carrier.marker, carrier.marker, shards, seconds);
    for (const auto& r : tally.results) printf("  %-24s %zu\n", r.first.c_str(), r.second);
    for (size_t i = 0; i < tally.findings.size() && i < 30; ++i) ADD_FAILURE() << tally.findings[i];
    EXPECT_TRUE(tally.findings.empty()) << tally.findings.size() << " findings";
}

TEST(UpdaterDamageSweep, EdgesOfEachCarrierFieldAndAStride)
{
    RunAndReport(false);
}

TEST(UpdaterDamageSweep, DISABLED_EveryPrefixOfThePayloadPart)
{
    RunAndReport(true);
}

}  // namespace
