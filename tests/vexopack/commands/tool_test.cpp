// The packing tool end to end: packages made by vexopack, extracted by
// vexopack itself and by Tolvex.exe under Wine, trees compared with their
// times and read-only flags; reproducible output, verify on damaged
// packages, the one-line errors, hostile archives, the Windows build.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/archive_defects.h"
#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/writer/archive_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string TheKey = "s3cret key";
const std::string ThePassword = "pass word";

// Meant to run in a SampleFolder. -C src keeps "src/" out of the stored names, so an extracted
// tree compares directly with the one below src.
std::string PackCommand(const std::string& output, const std::string& options)
{
    return Tool() + " pack -o " + output + " --extractor " + Quote(TolvexPath()) + " " + options +
           " -C src Disk1 top.txt";
}

// A folder with the sample tree in src/ and the secrets in files.
std::string SampleFolder(const std::string& name)
{
    std::string folder = FreshFolder(name);
    MakeSampleTree(folder + "/src");
    // No line feed here, but one after the password below: the "all" case of the round trip packs
    // with the bare password from the environment and reads with pw.txt, so both forms must come
    // to the same password.
    WriteFile(folder + "/key.txt", Bytes(TheKey.begin(), TheKey.end()));
    std::string pw = ThePassword + "\n";
    WriteFile(folder + "/pw.txt", Bytes(pw.begin(), pw.end()));
    return folder;
}

// Packs the sample tree once for each set of options, then unpacks the package twice, with the
// native tool and by running it under Wine, and holds both results against a description of the
// source.
TEST(VexopackTool, RoundTripThroughEveryOption)
{
    struct Case {
        const char* name;
        const char* packOptions;
        const char* readOptions;
        // With both a key and a password the key is typed first. The "all" case ends its lines
        // with a bare carriage return, the others with CR LF, so both endings are covered.
        const char* tolvexInput;  // what is typed at Tolvex's prompts
        bool createFolders;
    } cases[] = {
        {"default", "", "", "", false},
        {"one thread, key", "-j 1 --key-file key.txt", "-j1 --key-file key.txt", "s3cret key\r\n", false},
        {"raw", "--raw", "", "", false},
        {"store", "--store", "", "", false},
        {"folders", "--create-folders", "", "", true},
        {"key file", "--key-file key.txt", "--key-file key.txt", "s3cret key\r\n", false},
        {"key env", "--key-env VEXO_TEST_KEY", "--key-env VEXO_TEST_KEY", "s3cret key\r\n", false},
        {"password", "--password-file pw.txt", "--password-file pw.txt", "pass word\r\n", false},
        {"all", "--raw --create-folders --key-file key.txt --password-env VEXO_TEST_PW",
         "--key-env VEXO_TEST_KEY --password-file pw.txt", "s3cret key\rpass word\r", true},
    };
    // Set in the test's own process; the shells RunIn starts inherit them, which is how --key-env
    // and --password-env find their values.
    setenv("VEXO_TEST_KEY", TheKey.c_str(), 1);
    setenv("VEXO_TEST_PW", ThePassword.c_str(), 1);
    std::string folder = SampleFolder("round-trip");
    // Without --create-folders, Disk1/empty-folder does not come back, so each description fits
    // one kind of case: files alone, or files and folders.
    std::string filesOnly = DescribeTree(folder + "/src", false);
    std::string withFolders = DescribeTree(folder + "/src", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position in the table, 0 for the first case, gives each case its own package and
        // output folders; nothing left by one can help the next to pass.
        std::string id = std::to_string(&c - cases);
        std::string package = "p" + id + ".exe";
        CommandRun pack = RunIn(folder, PackCommand(package, c.packOptions));
        ASSERT_EQ(pack.exitCode, 0) << pack.err;
        EXPECT_EQ(pack.out.find(package + ": 8 files, "), 0u) << pack.out;
        EXPECT_EQ(pack.err, "");
        const std::string& expected = c.createFolders ? withFolders : filesOnly;

        std::string out = "out" + id;
        fs::create_directories(folder + "/" + out);
        CommandRun extract = RunIn(folder, Tool() + " extract " + c.readOptions + " -C " + out + " " + package);
        ASSERT_EQ(extract.exitCode, 0) << extract.err;
        EXPECT_EQ(DescribeTree(folder + "/" + out, c.createFolders), expected);

        // The package unpacks into the folder it is run in, so it gets a copy in a folder of its
        // own. DescribeTree is then told to skip that copy, which the source tree does not have.
        std::string wine = folder + "/wine" + id;
        fs::create_directories(wine);
        fs::copy_file(folder + "/" + package, wine + "/" + package);
        // The package is named twice: as the program Wine starts and as that program's argument.
        CommandRun tolvex = RunIn(wine, Wine() + package + " " + package, c.tolvexInput);
        ASSERT_EQ(tolvex.exitCode, 0) << tolvex.out;
        EXPECT_EQ(DescribeTree(wine, c.createFolders, package), expected);
    }
}

// Packs the same tree twice per set of options and compares the files byte for byte. The second
// set brings in key and password, so encryption must give the same bytes each time too, and the
// work of several threads must be put together in a fixed order.
TEST(VexopackTool, SameInputsGiveIdenticalPackages)
{
    std::string folder = SampleFolder("reproducible");
    // b.exe on all cores, a.exe on one thread.
    for (std::string options : {"", "--key-file key.txt --password-file pw.txt --create-folders"}) {
        ASSERT_EQ(RunIn(folder, PackCommand("a.exe", options + " -j 1")).exitCode, 0);
        ASSERT_EQ(RunIn(folder, PackCommand("b.exe", options)).exitCode, 0);
        EXPECT_EQ(ReadFile(folder + "/a.exe"), ReadFile(folder + "/b.exe")) << options;
    }
}

TEST(VexopackTool, VerifyFailsOnDamagedPackages)
{
    std::string folder = SampleFolder("verify");
    ASSERT_EQ(RunIn(folder, PackCommand("p.exe", "")).exitCode, 0);
    CommandRun intact = RunIn(folder, Tool() + " verify p.exe");
    EXPECT_EQ(intact.exitCode, 0) << intact.err;
    // The sum of MakeSampleTree's sizes: 3000 + 900 + 200000 + 32768 + 70000 + 0 + 27 + 100 =
    // 306795. The folders are Disk1, data, deeper and empty-folder, counted even though the
    // package was made without --create-folders.
    EXPECT_EQ(intact.out, "p.exe: intact, 4 folders, 8 files, 306795 bytes\n");

    Bytes package = ReadFile(folder + "/p.exe");
    // A package is the extractor followed by the archive, so the extractor's size is the offset at
    // which the archive starts.
    size_t archive = ReadFile(TolvexPath()).size();
    struct Damage {
        const char* what;
        size_t cut;      // bytes cut from the end
        // 0 can mean "none" because that offset lies in the extractor, in front of the archive
        // these cases damage.
        size_t flipAt;   // a byte to invert (0: none)
    } damages[] = {
        {"one byte cut", 1, 0},
        {"half cut", package.size() / 2, 0},
        {"trailer only left", package.size() - 4, 0},
        // The first entry (Setup.exe, noise) is one stored frame of 3002
        // bytes; big.bin's compressed frames follow it.
        {"compressed data flipped", 0, archive + 10 + 3002 + 100},
        {"directory flipped", 0, package.size() - 10},
        {"header flipped", 0, archive + 4},
    };
    // Whatever the damage, the answer has one form: exit code 1, nothing on standard output, and a
    // single line on standard error that starts with the tool's name.
    for (const Damage& d : damages) {
        Bytes damaged(package.begin(), package.end() - long(d.cut));
        // Inverting all eight bits changes the byte whatever it held. The cases that flip cut
        // nothing, so their offsets, taken from the whole package, still fit.
        if (d.flipAt != 0) damaged[d.flipAt] ^= 0xFF;
        WriteFile(folder + "/damaged.exe", damaged);
        CommandRun run = RunIn(folder, Tool() + " verify damaged.exe");
        EXPECT_EQ(run.exitCode, 1) << d.what;
        EXPECT_EQ(run.out, "") << d.what;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << d.what << ": " << run.err;
        EXPECT_EQ(run.err.find("vexopack: "), 0u) << run.err;
    }
}

TEST(VexopackTool, ListShowsEntriesAndFlags)
{
    std::string folder = SampleFolder("list");
    ASSERT_EQ(RunIn(folder, PackCommand("p.exe", "--create-folders --key-file key.txt")).exitCode, 0);
    CommandRun list = RunIn(folder, Tool() + " list --key-file key.txt p.exe");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // The listing names the archive's offset, which is the size of the extractor in front of it
    // and so changes with each build of Tolvex.exe; it is measured here rather than written out.
    std::string archiveAt = std::to_string(ReadFile(TolvexPath()).size());
    EXPECT_EQ(list.out.find("p.exe: package, archive at " + archiveAt +
                            ", flags 0x5E 0x01 0x40: key-encrypted create-folders\n"),
              0u)
        << list.out;
    // The times are the sample tree's write times in UTC: 1500000000 is 2017-07-14 02:40:00 and
    // 1100000000 is 2004-11-09 11:33:20. The readme.txt line is looked for in two pieces, as the
    // stored size between them depends on the compression. Its R comes from the 0444 mode the tree
    // gives that file.
    for (const char* line : {
             "         -          -  folder  -                    -     Disk1/empty-folder/\n",
             "       900        ",  // readme.txt: its size, then the stored size
             "  framed  2017-07-14 02:40:00  R--A  Disk1/readme.txt\n",
             "         0          0  framed  2004-11-09 11:33:20  ---A  Disk1/data/empty.dat\n",
             "4 folders, 8 files, 306795 bytes\n"})
        EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
    // RunIn captures the last command of the line, so raw.out holds the listing without pack's
    // summary; && keeps list from running on a package that was not made. Under --raw the stored
    // size equals the file's own, 100 and 100.
    CommandRun raw = RunIn(folder, PackCommand("r.exe", "--raw") + " && " + Tool() + " list r.exe");
    EXPECT_NE(raw.out.find("       100        100  raw     1998-07-09 16:00:00  ---A  top.txt\n"),
              std::string::npos)
        << raw.out;
}

// Lays out one small tree for each kind of refusal, then runs a table of commands that must all
// fail. Exit code 2 stands for a command line the tool does not accept, 1 for a command that was
// understood but could not be carried out.
TEST(VexopackTool, ErrorsAreOneLineWithNonZeroExit)
{
    std::string folder = SampleFolder("errors");
    // Linux takes both names, Windows neither: CON is a reserved device name, and a colon may not
    // stand in a file name.
    WriteFile(folder + "/names/CON", {});
    WriteFile(folder + "/names2/a:b", {});
    WriteFile(folder + "/names3/\xC3\xA9t\xC3\xA9.txt", {});
    // Needs a file system that tells letter case apart; elsewhere the second write would replace
    // the first file and leave no clash to find.
    WriteFile(folder + "/case/Readme", {});
    WriteFile(folder + "/case/README", {});
    // Windows folds letters beyond ASCII too: one file for both names.
    WriteFile(folder + "/case2/\xC3\xA9t\xC3\xA9.txt", {});
    // The same name in capitals, in UTF-8: C3 A9 is the small e with acute, C3 89 the capital one.
    WriteFile(folder + "/case2/\xC3\x89T\xC3\x89.txt", {});
    // One byte more than the 16 a key may have.
    WriteFile(folder + "/long-key.txt", Bytes(17, 'k'));
    WriteFile(folder + "/noise.bin", NoiseBytes(5000, 9));
    fs::create_directories(folder + "/huge");  // sparse: takes no room
    // 4294967296 is 2^32, one byte more than the 4 GiB - 1 an entry may hold, so this is the
    // smallest size that must be refused.
    ASSERT_EQ(std::system(("truncate -s 4294967296 " + Quote(folder + "/huge/big.bin")).c_str()), 0);
    // The one package here that is meant to be made; the list cases further down open it without a
    // key and with a wrong one.
    ASSERT_EQ(RunIn(folder, PackCommand("enc.exe", "--key-file key.txt")).exitCode, 0);
    std::string pack = Tool() + " pack --extractor " + Quote(TolvexPath()) + " -o x.exe ";
    // Commands are shell lines, so a case can set a variable or write a file before the tool
    // starts. $(...) drops line feeds at the end of its output but keeps the one inside "a\nb",
    // and printf turns \303\244 into the two UTF-8 bytes of an a with umlaut.
    struct Case {
        std::string command;
        int exitCode;
        const char* message;
        int lines = 1;  // a problem of the tree is followed by the line that counts it
    } cases[] = {
        {pack + "missing", 1, "'missing' does not exist", 2},
        {Tool() + " pack missing", 2, "no output given"},
        {Tool() + " frob", 2, "unknown command"},
        {pack + "--key secret src", 2, "never taken from the command line"},
        {pack + "--password=secret src", 2, "never taken from the command line"},
        {pack + "--bogus src", 2, "unknown option"},
        {pack + "-j 0 src", 2, "needs a thread count of 1 or more"},
        {pack + "--jobs x src", 2, "needs a thread count of 1 or more"},
        {pack + "names", 1, "cannot be a Windows file or folder name", 2},
        {pack + "names2", 1, "cannot be a Windows file or folder name", 2},
        {pack + "names3", 1, "not plain ASCII", 2},
        {pack + "case", 1, "have the same name (letter case aside): 'case/README' and 'case/Readme'", 2},
        {pack + "--code-page 1252 case2", 1, "have the same name (letter case aside)", 2},
        // A PATH is stored as given, as tar stores it.
        {pack + "src/top.txt src/top.txt", 1, "have the same name (letter case aside): 'src/top.txt'", 2},
        {pack + "huge", 1, "larger than the 4 GiB - 1 bytes", 2},
        {pack + "--key-file long-key.txt src", 1, "the key must be 1 to 16 bytes"},
        {pack + "--key-file no-such-file src", 1, "cannot read the key file"},
        {pack + "--key-env VEXO_UNSET_VARIABLE src", 1, "is not set"},
        // Tolvex.exe ends a typed line at a line feed: such a key could never be typed.
        {"VEXO_LF_KEY=$(printf 'a\\nb') " + pack + "--key-env VEXO_LF_KEY src", 1, "the key must be 1 to 16 bytes"},
        // The customer's console sends its own code page's bytes for a
        // character beyond ASCII, never these UTF-8 ones.
        {"VEXO_UMLAUT_KEY=$(printf 'p\\303\\244ss') " + pack + "--key-env VEXO_UMLAUT_KEY src", 1,
         "the key holds a character that is not ASCII"},
        {"printf 'p\\303\\244ssw\\303\\266rd\\n' >pw8.txt && " + pack + "--password-file pw8.txt src", 1,
         "the password holds a character that is not ASCII"},
        {Tool() + " pack -o x.exe --extractor nope.exe src", 1, "'nope.exe' does not exist"},
        {Tool() + " list nothing.exe", 1, "cannot open 'nothing.exe': No such file or directory"},
        {Tool() + " list noise.bin", 1, "'noise.bin': not a package or an update"},
        {Tool() + " list enc.exe", 1, "give --key-file FILE or --key-env VAR"},
        {Tool() + " list --key-file pw.txt enc.exe", 1, "the key is not correct"},
        {Tool() + " list a.exe b.exe", 2, "takes exactly one FILE"},
    };
    // The number of lines is checked exactly, so a stray warning or a second report of the same
    // problem fails the case as well.
    for (const Case& c : cases) {
        CommandRun run = RunIn(folder, c.command);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.command << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.command << "\n" << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.lines) << c.command << "\n" << run.err;
        if (c.lines == 2) {
            // The leading line feed in the search ties the count to the second line; the first
            // must be the one that names the problem.
            EXPECT_NE(run.err.find("\nvexopack: 1 problem in the tree (named above)"), std::string::npos) << run.err;
        }
        // The cases share the name x.exe and none may create it, so the check holds from one case
        // to the next without any clearing up.
        EXPECT_FALSE(fs::exists(folder + "/x.exe")) << c.command << ": no half package stays";
    }
}

// More folders than the folder table can number.
TEST(VexopackTool, MoreThan65535FoldersAreRefused)
{
    std::string folder = FreshFolder("many-folders");
    // 256 parents, d0 to d255, with 256 folders in each: i = 65535 makes d255/255. The 65536
    // innermost folders alone pass the limit by one, and the parents and tree itself come on top.
    // Spreading them keeps any single folder small.
    for (int i = 0; i < 65536; ++i) fs::create_directories(folder + "/tree/d" + std::to_string(i / 256) + "/" + std::to_string(i % 256));
    CommandRun run = RunIn(folder, Tool() + " pack --extractor " + Quote(TolvexPath()) + " -o x.exe tree");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("more than 65535 folders"), std::string::npos) << run.err;
}

// Archives the writer breaks on purpose: extract refuses them and writes
// nothing at all.
TEST(VexopackTool, HostileArchivesExtractNothing)
{
    std::string folder = FreshFolder("hostile");
    Bytes program = ReadFile(TolvexPath());
    struct Case {
        const char* name;
        ArchiveDefectKind defect;
        uint32_t index;
    } cases[] = {
        {"..", DefectUncheckedNames, 0},  {"CON", DefectUncheckedNames, 0},
        {"a\\b", DefectUncheckedNames, 0}, {"ok.txt", DefectFolderCycle, 1},
        {"ok.txt", DefectFolderLinkRange, 0}, {"ok.txt", DefectFileFolderUnknown, 1},
    };
    for (const Case& c : cases) {
        // The layout is A, B inside A, a sound first.txt at the top and the case's file in A/B. As
        // the sound file comes first, an output folder left empty shows that the archive is
        // refused before anything is written.
        std::string names[] = {"A", "B", "first.txt"};
        WriterFolder folders[] = {{names[0].c_str(), NoParent}, {names[1].c_str(), 0}};
        Bytes content = TextBytes(500, 1);
        // The descriptions hold bare pointers to names, content and folders, so these locals must
        // live until WriteBrokenArchive returns.
        WriterFile files[2] = {};
        const char* fileNames[] = {names[2].c_str(), c.name};
        for (int i = 0; i < 2; ++i) {
            files[i].name = fileNames[i];
            // NoParent puts the first file at the top; 1 is the index of B in folders.
            files[i].folder = i == 0 ? NoParent : 1;
            files[i].writeTime = 1600000000;
            files[i].accessTime = files[i].creationTime = TimeAsWrite;
            files[i].fileSize = content.size();
            files[i].source = {EntryFromMemory, content.data(), nullptr, nullptr, nullptr};
        }
        ArchiveDescription d{};
        d.folders = folders;
        d.folderCount = 2;
        d.files = files;
        d.fileCount = 2;
        d.createFolders = true;
        Bytes archive;
        ASSERT_EQ(WriteBrokenArchive(&d, {c.defect, c.index, 0}, program.data(), uint32_t(program.size()), &archive),
                  WriterOk);
        WriteFile(folder + "/bad.exe", archive);
        // Emptied again for each case, so the check below speaks of this case's run alone.
        std::string out = FreshFolder("hostile-out");
        CommandRun run = RunIn(folder, Tool() + " extract -C " + Quote(out) + " bad.exe");
        EXPECT_EQ(run.exitCode, 1) << c.name;
        EXPECT_NE(run.err.find("the archive is broken"), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(out)) << c.name;
    }
}

// A fault deep in a large entry, met on threads many batches in: the file
// before it is written, the damaged one removed, the one after it never
// created, and the message is that of one thread; the same with the
// Windows build under Wine, whose threads read the package at offsets.
TEST(VexopackTool, FaultMidwayKeepsWhatCameBefore)
{
    std::string folder = FreshFolder("midway");
    WriteFile(folder + "/key.txt", Bytes(TheKey.begin(), TheKey.end()));
    Bytes program = ReadFile(TolvexPath());
    std::string names[] = {"a.txt", "big.bin", "z.txt"};
    // The middle file is far larger than its neighbours, so the fault can lie deep inside it while
    // a.txt and z.txt show what happens before and after.
    Bytes contents[] = {TextBytes(5000, 1), TextBytes(3000000, 2), TextBytes(5000, 3)};
    WriterFile files[3] = {};
    for (int i = 0; i < 3; ++i) {
        files[i].name = names[i].c_str();
        files[i].folder = NoParent;
        files[i].writeTime = 1600000000;
        files[i].accessTime = files[i].creationTime = TimeAsWrite;
        files[i].fileSize = contents[i].size();
        files[i].source = {EntryFromMemory, contents[i].data(), nullptr, nullptr, nullptr};
    }
    for (bool key : {false, true}) {
        ArchiveDescription d{};
        d.files = files;
        d.fileCount = 3;
        if (key) {
            // The key goes in as bytes with a length. It is the text SampleFolder and this test
            // write to key.txt, which is what --key-file hands back to the tool below.
            d.keyText = reinterpret_cast<const uint8_t*>(TheKey.data());
            d.keyLength = uint32_t(TheKey.size());
        }
        // Near the middle of big.bin's 92 frames, many batches in.
        Bytes archive;
        // Index 1 is big.bin, the second of the three files.
        ASSERT_EQ(WriteBrokenArchive(&d, {DefectEntryByte, 1, 150000}, program.data(), uint32_t(program.size()),
                                     &archive),
                  WriterOk);
        WriteFile(folder + "/bad.exe", archive);
        const struct {
            std::string tool;
            // "-j 1" must come first, as its message is the one the other runs are measured
            // against; the empty string leaves the number of threads to the tool.
            std::vector<const char*> jobs;
        } tools[] = {{Tool(), {"-j 1", "-j 2", ""}},
                     {Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe"), {"-j 1", "-j 4"}}};
        for (const auto& t : tools) {
            // Starts anew for each tool, so the Windows build is compared with its own run on one
            // thread and not with the native text.
            std::string oneThread;
            for (const char* jobs : t.jobs) {
                SCOPED_TRACE(std::string(key ? "key " : "plain ") + jobs + " " + t.tool);
                // The path is the same for each run, so a message that names it still compares
                // equal, while the contents are cleared and no file of an earlier run can satisfy
                // the checks.
                std::string out = FreshFolder("midway-out");
                CommandRun run = RunIn(folder, t.tool + " extract " + jobs + (key ? " --key-file key.txt" : "") +
                                                   " -C " + Quote(out) + " bad.exe");
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_NE(run.err.find("big.bin': the archive is broken"), std::string::npos) << run.err;
                // The first run sets the text and then compares with itself; the comparison tells
                // something from the second run on.
                if (oneThread.empty()) oneThread = run.err;
                EXPECT_EQ(run.err, oneThread);
                // a.txt must be complete although its neighbour failed, and neither the part of
                // big.bin decoded before the fault nor z.txt may be there, however far other
                // threads had come.
                EXPECT_EQ(ReadFile(out + "/a.txt"), contents[0]);
                EXPECT_FALSE(fs::exists(out + "/big.bin"));
                EXPECT_FALSE(fs::exists(out + "/z.txt"));
                // verify meets the same fault without writing files, and must name the same entry
                // at each thread count.
                CommandRun verify =
                    RunIn(folder, t.tool + " verify " + jobs + (key ? " --key-file key.txt" : "") + " bad.exe");
                EXPECT_EQ(verify.exitCode, 1);
                EXPECT_NE(verify.err.find("big.bin: the archive is broken"), std::string::npos) << verify.err;
            }
        }
    }
}

// Existing files: a newer one stays, an older one is replaced after the
// question (asked on standard error); the end of the input ends the run.
TEST(VexopackTool, ExtractAsksBeforeReplacingOlderFiles)
{
    std::string folder = SampleFolder("overwrite");
    ASSERT_EQ(RunIn(folder, PackCommand("p.exe", "")).exitCode, 0);
    std::string out = folder + "/out";
    WriteFile(out + "/top.txt", Bytes{'n', 'e', 'w'});
    // The entry's time is 900000000, so this file is newer; the Setup.exe below, at 100, is older
    // than its entry's 1600000000 and brings up the question.
    SetWriteTime(out + "/top.txt", 2000000000);  // newer than the entry
    WriteFile(out + "/Disk1/Setup.exe", Bytes{'o', 'l', 'd'});
    SetWriteTime(out + "/Disk1/Setup.exe", 100);
    // With empty input the question finds no answer. That ends the run with 2, not 1, and leaves
    // the old file as it was.
    CommandRun no = RunIn(folder, Tool() + " extract -C out p.exe", "");
    EXPECT_EQ(no.exitCode, 2) << no.err;
    EXPECT_NE(no.err.find("Setup.exe: The file already exists.Overwrite?(Yes/No/All)"), std::string::npos);
    EXPECT_EQ(ReadFile(out + "/Disk1/Setup.exe"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ReadFile(out + "/top.txt"), (Bytes{'n', 'e', 'w'}));
    // "x" is no answer, so the tool has to ask again and take the "y" after it; if "x" counted as
    // a No, Setup.exe would keep its old bytes and the comparison below would fail.
    CommandRun yes = RunIn(folder, Tool() + " extract -C out p.exe", "x\ny\n");
    EXPECT_EQ(yes.exitCode, 0) << yes.err;
    EXPECT_EQ(ReadFile(out + "/Disk1/Setup.exe"), ReadFile(folder + "/src/Disk1/Setup.exe"));
    EXPECT_EQ(ReadFile(out + "/top.txt"), (Bytes{'n', 'e', 'w'})) << "newer: kept without a question";
}

// An update carries the package behind VexoUpdater.exe with its built-in
// parameters; list, verify and extract read through the carrier, and the
// update runs under Wine ("/X": extract only, the folder stays).
TEST(VexopackTool, UpdatesCarryPackages)
{
    std::string folder = SampleFolder("update");
    // The part the update commands share; each adds its output and either paths to pack or an
    // --image to wrap.
    std::string update = Tool() + " update --updater " + Quote(UpdaterPath()) + " --extractor " +
                         Quote(TolvexPath());
    // The single quotes are for the shell: they bring the parameters to the tool as one argument
    // with the inner double quotes kept, just as list must print them.
    CommandRun made = RunIn(folder, update + " -o U.exe --params '/X /A \"-s -f1\"' -C src Disk1");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_FALSE(fs::exists(folder + "/U.exe.package")) << "the intermediate package is gone";
    CommandRun list = RunIn(folder, Tool() + " list U.exe");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out.find("U.exe: update, archive at "), 0u) << list.out;
    EXPECT_NE(list.out.find("built-in parameters: /X /A \"-s -f1\"\n"), std::string::npos) << list.out;
    EXPECT_EQ(RunIn(folder, Tool() + " verify U.exe").exitCode, 0);

    // --image wraps an existing package byte for byte.
    ASSERT_EQ(RunIn(folder, PackCommand("p.exe", "")).exitCode, 0);
    ASSERT_EQ(RunIn(folder, update + " -o U2.exe --image p.exe").exitCode, 0);
    Bytes package = ReadFile(folder + "/p.exe"), carrier = ReadFile(folder + "/U2.exe");
    // Finds the whole package as one unbroken run of bytes in the carrier, so a single changed or
    // missing byte makes the search fail.
    EXPECT_NE(std::search(carrier.begin(), carrier.end(), package.begin(), package.end()), carrier.end());
    // key.txt is no package: the tool must look at the image before it wraps it, and leave no
    // output behind.
    CommandRun notPackage = RunIn(folder, update + " -o U3.exe --image key.txt");
    EXPECT_EQ(notPackage.exitCode, 1);
    EXPECT_FALSE(fs::exists(folder + "/U3.exe"));

    fs::create_directories(folder + "/out");
    ASSERT_EQ(RunIn(folder, Tool() + " extract -C out U2.exe").exitCode, 0);
    // U2.exe carries p.exe, which holds Disk1 and top.txt, so here the whole source tree must come
    // back.
    EXPECT_EQ(DescribeTree(folder + "/out", false), DescribeTree(folder + "/src", false));

    // The update unpacks where it is run, so it gets an empty folder of its own.
    std::string run = folder + "/run";
    fs::create_directories(run);
    fs::copy_file(folder + "/U.exe", run + "/U.exe");
    CommandRun wine = RunIn(run, Wine() + "U.exe");
    EXPECT_EQ(wine.exitCode, 0) << wine.out;
    // The copy of the update goes before the comparison, which leaves just what it unpacked.
    fs::remove(run + "/U.exe");
    // U.exe was packed from Disk1 alone, so top.txt is skipped on the source side.
    EXPECT_EQ(DescribeTree(run, false), DescribeTree(folder + "/src", false, "top.txt"));
}

// The Windows build of the tool packs and lists under Wine, and its
// package extracts on Linux to the same tree.
TEST(VexopackTool, WindowsToolPacksAndListsUnderWine)
{
    std::string folder = SampleFolder("windows-tool");
    // A copy next to the sources lets the Windows build take a plain relative name, with no Linux
    // path to translate.
    fs::copy_file(TolvexPath(), folder + "/Tolvex.exe");
    std::string tool = Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
    CommandRun pack = RunIn(folder, tool + " pack -o w.exe --extractor Tolvex.exe -C src Disk1 top.txt");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    CommandRun list = RunIn(folder, tool + " list w.exe");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // The Windows build lists paths with backslashes. The R shows that it saw the read-only mode
    // of the Linux file through Wine.
    EXPECT_NE(list.out.find("R--A  Disk1\\readme.txt"), std::string::npos) << list.out;
    EXPECT_EQ(RunIn(folder, Tool() + " verify w.exe").exitCode, 0);
    fs::create_directories(folder + "/out");
    ASSERT_EQ(RunIn(folder, Tool() + " extract -C out w.exe").exitCode, 0);
    // Folders are left out of the comparison because w.exe was packed without --create-folders;
    // the empty folder is not expected back.
    EXPECT_EQ(DescribeTree(folder + "/out", false), DescribeTree(folder + "/src", false));
    // The Windows build reads and decodes on threads as well.
    CommandRun verify = RunIn(folder, tool + " verify -j 4 w.exe");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    // The same package once more, now written by the Windows build itself: contents, times and
    // read-only flags must match the source just as they did after the native extract.
    fs::create_directories(folder + "/out-windows");
    CommandRun extract = RunIn(folder, tool + " extract -j 4 -C out-windows w.exe");
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(DescribeTree(folder + "/out-windows", false), DescribeTree(folder + "/src", false));
}

}  // namespace
