// Tolvex.exe deletes the file in progress when Ctrl+C ends the run, and the
// file of an entry that turns out broken. Someone who can write in the
// extraction folder swaps that file for a link to a file of the user's
// outside it, the moment it is made: the deletion must leave the outside
// file alone (under Wine, deleting a link by its name deletes the file it
// points at).
#include <gtest/gtest.h>

#include "tests/extractor/wine_harness.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Renames a link to target over folder/name as soon as name is made there.
class LinkSwapper {
public:
    LinkSwapper(const std::string& folder, const std::string& name, const std::string& target)
        : linked_(symlink(target.c_str(), (folder + "/.swap").c_str()) == 0),
          watch_(folder, IN_CREATE, [this, folder, name](const std::string& made) {
              if (made == name && rename((folder + "/.swap").c_str(), (folder + "/" + name).c_str()) == 0)
                  swapped_.store(true);
              return swapped_.load();
          })
    {
        EXPECT_TRUE(linked_);
        EXPECT_TRUE(watch_.watching());
    }
    bool swapped() const { return swapped_.load(); }

private:
    bool linked_;
    std::atomic<bool> swapped_{false};
    FolderWatch watch_;
};

// A file of the user's outside the extraction folder, of size bytes (sparse).
std::string OutsideVictim(const WineFolder& folder, uint64_t size)
{
    std::string outside = folder.root() + "-outside";
    std::error_code ignored;
    fs::remove_all(outside, ignored);
    fs::create_directories(outside);
    std::string victim = outside + "/victim.bin";
    {
        std::ofstream(victim) << "outside";
    }
    fs::resize_file(victim, size);
    return victim;
}

// An entry of size zeros: long enough to be swapped and interrupted.
void AddZeros(PackPlan& plan, const char* name, uint64_t* size)
{
    WriterFile& big = plan.File(name, {});
    big.fileSize = *size;
    big.source.kind = EntryFromReader;
    big.source.read = ReadZeros;
    big.source.context = size;
}

}  // namespace

// The probe sends Ctrl+C once the watched name holds more bytes than the
// entry has: only through the link, so the swap always comes first.
TEST(TolvexFailureCleanupAttack, CtrlCAfterTheFileInProgressBecameALinkLeavesTheOutsideFile)
{
    constexpr uint64_t OutsideSize = 3ull << 30;
    for (bool oneThread : {true, false}) {
        SCOPED_TRACE(oneThread ? "one thread" : "all");
        WineFolder folder(TestName() + (oneThread ? ".t1" : ".tn"));
        if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
        PackPlan plan;
        plan.File("first.txt", Bytes("first"));
        static uint64_t bigSize = 1ull << 30;
        AddZeros(plan, "big.bin", &bigSize);
        plan.File("last.txt", Bytes("last"));
        folder.WritePack(plan);
        std::string victim = OutsideVictim(folder, OutsideSize);
        std::string record;
        {
            LinkSwapper swapper(folder.root(), "big.bin", victim);
            std::string terminal;
            record = folder.RunInterrupted("big.bin", "", OutsideSize - 1, &terminal);
            EXPECT_TRUE(swapper.swapped());
        }
        EXPECT_EQ(0u, record.find("sent=1 exit=2 ")) << record;
        struct stat info;
        ASSERT_EQ(0, stat(victim.c_str(), &info)) << "the outside file was deleted through the link";
        EXPECT_EQ(OutsideSize, uint64_t(info.st_size));
        fs::remove_all(fs::path(victim).parent_path());
    }
}

// The entry's frames give one byte less than its record says: the run
// fails at its end and deletes its file, a link by then.
TEST(TolvexFailureCleanupAttack, BrokenEntryWhoseFileBecameALinkLeavesTheOutsideFile)
{
    for (bool encrypted : {false, true}) {
        for (bool oneThread : {true, false}) {
            SCOPED_TRACE(std::string(oneThread ? "one thread" : "all") + (encrypted ? ", key" : ", plain"));
            WineFolder folder(TestName() + (oneThread ? ".t1" : ".tn") + (encrypted ? "k" : "p"));
            if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
            PackPlan plan;
            plan.File("good.bin", Pattern(5000, 1, false));
            static uint64_t badSize = 64ull << 20;
            AddZeros(plan, "bad.bin", &badSize);
            plan.File("after.bin", Pattern(10, 3, true));
            if (encrypted) plan.key = "k";
            plan.defect = {DefectFileSizeLong, 1, 1};
            folder.WritePack(plan);
            std::string victim = OutsideVictim(folder, 7);
            {
                LinkSwapper swapper(folder.root(), "bad.bin", victim);
                WineRun run = folder.Run(encrypted ? "k\r" : "");
                EXPECT_EQ(3u, run.exitCode) << run.out;
                EXPECT_TRUE(swapper.swapped());
            }
            struct stat info;
            ASSERT_EQ(0, stat(victim.c_str(), &info)) << "the outside file was deleted through the link";
            EXPECT_EQ(7, info.st_size);
            fs::remove_all(fs::path(victim).parent_path());
        }
    }
}
