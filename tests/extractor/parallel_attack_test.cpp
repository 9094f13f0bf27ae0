// Tolvex.exe with its file writers against archives and folders made to
// break what one thread guarantees: files of later entries that must not
// remain after a writer's failure, whatever attributes they were given.
#include <gtest/gtest.h>

#include "tests/extractor/wine_harness.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

}  // namespace

// A disk that fills while writers are busy, with two empty read-only files
// after every file of data: an empty file needs no room, so its writer
// completes it (and makes it read-only) while an earlier file's write is
// failing. None of them may stay after the failing entry, as on one
// thread, though a read-only file resists a plain deletion. Which file
// fails first varies from run to run: several runs make the race likely.
TEST(TolvexParallelAttack, ReadOnlyFilesAfterADiskThatFillsAreDeleted)
{
    namespace fs = std::filesystem;
    constexpr uint32_t Groups = 80, GroupSize = 3, Rounds = 4;
    PackPlan plan;
    for (uint32_t i = 0; i < Groups; ++i) {
        plan.File("f" + std::to_string(i) + "_0.dat", Pattern(6000, i, false));
        for (uint32_t k = 1; k < GroupSize; ++k)
            plan.File("f" + std::to_string(i) + "_" + std::to_string(k) + ".dat", {}).attributes = 0x21;
    }
    for (bool oneThread : {true, false}) {
        WineFolder folder(TestName() + (oneThread ? ".t1" : ".tn"));
        if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
        std::string disk = folder.root() + "/disk";
        SmallDisk small(disk, 'v', "256k");
        if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
        folder.WritePack(plan);
        for (uint32_t round = 0; round < (oneThread ? 1 : Rounds); ++round) {
            SCOPED_TRACE(std::string(oneThread ? "one thread" : "all") + ", round " + std::to_string(round));
            WineRun run = folder.RunIn("disk", "", "'" + WindowsPath(folder.root() + "/pack.exe") + "'");
            EXPECT_EQ(100u, run.exitCode) << run.out;
            // What stays must be a prefix of the archive: fI_K is entry GroupSize * I + K.
            std::vector<bool> present(Groups * GroupSize, false);
            for (auto& entry : fs::directory_iterator(disk)) {
                std::string name = entry.path().filename().string();
                size_t underscore = name.find('_');
                ASSERT_NE(std::string::npos, underscore) << name;
                size_t group = std::stoul(name.substr(1, underscore - 1));
                size_t k = std::stoul(name.substr(underscore + 1));
                ASSERT_LT(group, Groups) << name;
                ASSERT_LT(k, GroupSize) << name;
                present[GroupSize * group + k] = true;
            }
            size_t kept = 0;
            while (kept < present.size() && present[kept]) ++kept;
            EXPECT_GT(kept, 0u);
            EXPECT_LT(kept, present.size());
            for (size_t i = kept; i < present.size(); ++i)
                EXPECT_FALSE(present[i]) << "f" << i / GroupSize << "_" << i % GroupSize << " after the failure";
            for (auto& entry : fs::directory_iterator(disk)) {
                fs::permissions(entry.path(), fs::perms::owner_all);
                fs::remove(entry.path());
            }
        }
    }
}
