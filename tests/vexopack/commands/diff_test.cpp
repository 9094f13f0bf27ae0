// vexopack diff: two packages or updates compared for the customer, entry
// by entry after decoding. The trees differ by one change each (a table),
// packed by the tool; what diff says of content is checked against diff -r
// of the two trees the tool extracts, and --json is read back by python3.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// The sample tree in folder/NAME, with a Setup, packed into NAME.exe.
CommandRun PackTree(const std::string& folder, const std::string& name, const std::string& options,
                    const std::function<void(const std::string&)>& change = nullptr)
{
    std::string root = folder + "/" + name;
    MakeSampleTree(root);
    if (change) change(root);
    return RunIn(folder, Tool() + " pack -q -o " + name + ".exe --extractor " + Quote(TolvexPath()) + " " + options +
                             " -C " + name + " Disk1 top.txt");
}

}  // namespace

// How entries are stored does not count: the same tree packed raw, stored,
// encrypted, on one thread, is the same for the customer (exit 0). One
// change each is named on its own line, with exit 1.
TEST(VexopackDiff, OneLinePerChangeAndStorageDoesNotCount)
{
    std::string folder = FreshFolder("diff_changes");
    WriteFile(folder + "/key", Bytes{'s', 'e', 'c', 'r', 'e', 't', '1', '2'});
    ASSERT_EQ(PackTree(folder, "old", "").exitCode, 0);
    const struct {
        const char* name;
        const char* options;
        std::function<void(const std::string&)> change;
        const char* expected;  // the lines before the count; "" for the same
    } cases[] = {
        {"raw", "--raw", nullptr, ""},
        {"stored", "--store -j 1", nullptr, ""},
        {"encrypted", "--key-file key", nullptr, "~ keyEncrypted: false -> true\n"},
        {"password", "--password-file key", nullptr, "~ passwordProtected: false -> true\n"},
        // Same size, same time: only the decoded bytes tell.
        {"content", "", [](const std::string& r) {
             Bytes b = ReadFile(r + "/Disk1/data/big.bin");
             b[150000] ^= 1;
             WriteFile(r + "/Disk1/data/big.bin", b);
             SetWriteTime(r + "/Disk1/data/big.bin", 1400000000);
         }, "~ Disk1/data/big.bin: content\n"},
        {"size", "", [](const std::string& r) {
             WriteFile(r + "/top.txt", TextBytes(101, 7));
             SetWriteTime(r + "/top.txt", 900000000);
         }, "~ top.txt: content; size 100 -> 101\n"},
        {"time", "", [](const std::string& r) { SetWriteTime(r + "/top.txt", 900000060); },
         "~ top.txt: modified 1998-07-09 16:00:00 -> 1998-07-09 16:01:00\n"},
        {"attributes", "", [](const std::string& r) { chmod((r + "/top.txt").c_str(), 0444); },
         "~ top.txt: attributes ---A -> R--A\n"},
        {"removed", "", [](const std::string& r) { fs::remove(r + "/Disk1/data/empty.dat"); },
         "- Disk1/data/empty.dat (0 bytes, 2004-11-09 11:33:20, ---A)\n"},
        {"added", "", [](const std::string& r) {
             WriteFile(r + "/Disk1/new.txt", TextBytes(5, 9));
             SetWriteTime(r + "/Disk1/new.txt", 1000000000);
             fs::create_directories(r + "/Disk1/more");
         }, "+ Disk1/more/ (folder)\n+ Disk1/new.txt (5 bytes, 2001-09-09 01:46:40, ---A)\n"},
        {"type", "", [](const std::string& r) {
             fs::remove_all(r + "/Disk1/empty-folder");
             WriteFile(r + "/Disk1/empty-folder", {});
         }, "~ Disk1/empty-folder: a folder -> a file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRun packed = PackTree(folder, c.name, c.options, c.change);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        std::string command = Tool() + " diff --key-file key old.exe " + c.name + ".exe";
        CommandRun run = RunIn(folder, command);
        std::string expected = c.expected;
        EXPECT_EQ(run.exitCode, expected.empty() ? 0 : 1) << run.err;
        if (expected.empty()) {
            EXPECT_EQ(run.out, "old.exe and " + std::string(c.name) + ".exe are the same for the customer\n");
        } else {
            EXPECT_EQ(run.out.substr(0, run.out.rfind("old.exe and")), expected);
        }
        // diff -r of the extracted trees agrees on the content.
        std::string a = FreshFolder("diff_changes_x/old"), b = FreshFolder(std::string("diff_changes_x/") + c.name);
        ASSERT_EQ(RunIn(folder, Tool() + " extract --key-file key --password-file key -C " + Quote(a) + " old.exe").exitCode, 0);
        ASSERT_EQ(RunIn(folder, Tool() + " extract --key-file key --password-file key -C " + Quote(b) + " " + c.name + ".exe").exitCode, 0);
        bool contentSame = RunIn(folder, "diff -r " + Quote(a) + " " + Quote(b)).exitCode == 0;
        EXPECT_EQ(contentSame, run.out.find("content") == std::string::npos && run.out.find("+ ") == std::string::npos &&
                                   run.out.find("- ") == std::string::npos && run.out.find("a folder") == std::string::npos);
    }
}

// An update's built-in parameters and what they make it run; a package
// against an update; trouble (a missing or broken file, a key not given)
// is exit 2, as for diff and cmp.
TEST(VexopackDiff, UpdatesAndTrouble)
{
    std::string folder = FreshFolder("diff_updates");
    ASSERT_EQ(PackTree(folder, "p", "").exitCode, 0);
    for (const char* name : {"a", "b"}) {
        std::string params = std::string(name) == std::string("a") ? "/A x" : "/A y /D";
        CommandRun made = RunIn(folder, Tool() + " update -q -o " + name + ".exe --updater " + Quote(UpdaterPath()) +
                                            " --params " + Quote(params) + " --image p.exe");
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    CommandRun run = RunIn(folder, Tool() + " diff a.exe b.exe");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "~ parameters: '/A x' -> '/A y /D'\n"
                       "~ setupParameters: 'x' -> 'y'\n"
                       "~ deleteWithoutAsking: false -> true\n"
                       "a.exe and b.exe differ: 0 added, 0 removed, 0 changed, 3 settings\n");
    run = RunIn(folder, Tool() + " diff p.exe a.exe");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n', run.out.find('\n') + 1) + 1),
              "~ kind: package -> update\n~ parameters: none (a package) -> '/A x'\n");

    // Another password is named, never shown; the same one is no change.
    for (const char* name : {"pw1", "pw2", "pw3"}) {
        WriteFile(folder + "/" + name + ".txt", Bytes{'p', 'w', uint8_t(std::string(name) == "pw2" ? '2' : '1')});
        ASSERT_EQ(PackTree(folder, name, std::string("--password-file ") + name + ".txt").exitCode, 0);
    }
    run = RunIn(folder, Tool() + " diff pw1.exe pw2.exe");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "~ password: another one\n");
    EXPECT_EQ(RunIn(folder, Tool() + " diff pw1.exe pw3.exe").exitCode, 0);

    Bytes broken = ReadFile(folder + "/p.exe");
    broken.resize(broken.size() - 50);
    WriteFile(folder + "/broken.exe", broken);
    WriteFile(folder + "/key", Bytes{'k', 'e', 'y'});
    ASSERT_EQ(PackTree(folder, "k", "--key-file key").exitCode, 0);
    for (const char* files : {"p.exe missing.exe", "broken.exe p.exe", "p.exe k.exe", "p.exe", "--json p.exe"}) {
        SCOPED_TRACE(files);
        CommandRun trouble = RunIn(folder, Tool() + " diff " + files);
        EXPECT_EQ(trouble.exitCode, 2);
        EXPECT_EQ(trouble.out, "");
        EXPECT_NE(trouble.err, "");
    }
}

// --json: one object, read back by python3; paths with '/', the entries'
// old and new states, the settings typed, and the totals.
TEST(VexopackDiff, JsonReadsBack)
{
    std::string folder = FreshFolder("diff_json");
    ASSERT_EQ(PackTree(folder, "old", "").exitCode, 0);
    ASSERT_EQ(PackTree(folder, "new", "", [](const std::string& r) {
                  chmod((r + "/Disk1/data/deeper/leaf.txt").c_str(), 0444);
                  fs::remove(r + "/Disk1/data/noise.bin");
              }).exitCode, 0);
    CommandRun same = RunIn(folder, Tool() + " diff --json old.exe old.exe");
    EXPECT_EQ(same.exitCode, 0);
    CommandRun run = RunIn(folder, Tool() + " diff --json old.exe new.exe");
    EXPECT_EQ(run.exitCode, 1);
    WriteFile(folder + "/same.json", Bytes(same.out.begin(), same.out.end()));
    WriteFile(folder + "/out.json", Bytes(run.out.begin(), run.out.end()));
    CommandRun fields = RunIn(folder, "python3 -c 'import json; s=json.load(open(\"same.json\")); "
                                      "d=json.load(open(\"out.json\")); e=d[\"entries\"]; "
                                      "print(s[\"schema\"], s[\"same\"], d[\"same\"], d[\"totals\"]); "
                                      "print([(x[\"path\"], x[\"change\"], x[\"changes\"]) for x in e]); "
                                      "print(e[0][\"old\"][\"attributes\"], e[0][\"new\"][\"attributes\"], "
                                      "e[1][\"new\"], e[1][\"old\"][\"size\"], len(e[1][\"old\"][\"sha256\"]))'");
    EXPECT_EQ(fields.exitCode, 0) << fields.err;
    EXPECT_EQ(fields.out, "vexopack-diff True False {'settings': 0, 'added': 0, 'removed': 1, 'changed': 1}\n"
                          "[('Disk1/data/deeper/leaf.txt', 'changed', ['attributes']), ('Disk1/data/noise.bin', 'removed', [])]\n"
                          "32 33 None 70000 64\n");
}
