// Reading a package without its secret: info says everything that needs no
// key (checked against info with the key and against sha256sum), and names
// what needs it; list, info and update --image of a password-only package
// need no password, since the password is stored in the archive, while
// extract still asks the question Tolvex.exe asks.
#include <gtest/gtest.h>

#include "tests/vexopack/commands/tool_harness.h"

namespace {

// A fresh folder with the sample tree (and a Setup) in src/ and a secret
// file; the tree packed with options into P.exe, or into an update U.exe.
std::string PackedWith(const std::string& name, const std::string& options, bool update)
{
    std::string folder = FreshFolder(name);
    MakeSampleTree(folder + "/src");
    WriteFile(folder + "/src/Disk1/Setup.exe", TextBytes(300, 3));
    WriteFile(folder + "/secret", TextBytes(0, 0));
    std::string secret = "secret12";
    WriteFile(folder + "/secret", Bytes(secret.begin(), secret.end()));
    std::string command = update ? " update -q -o U.exe --updater " + Quote(UpdaterPath()) : " pack -q -o P.exe";
    CommandRun packed = RunIn(folder, Tool() + command + " --extractor " + Quote(TolvexPath()) + " " + options +
                                          " -C src Disk1 top.txt");
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
    return folder;
}

// The lines of text that start with prefix.
std::string LinesStarting(const std::string& text, const std::string& prefix)
{
    std::string lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) lines += text.substr(at, end - at + 1);
        at = end + 1;
    }
    return lines;
}

}  // namespace

// Without the key every fact but the names is there and equal to what info
// says with the key; the names, and whether the Setup is packed, are named
// as needing it. Before, info ended with one line asking for the key.
TEST(SecretlessRead, InfoOfKeyEncryptedUpdateSaysAllButTheNames)
{
    std::string folder = PackedWith("secretless_info_key", "--key-file secret", true);
    CommandRun without = RunIn(folder, Tool() + " info U.exe");
    CommandRun with = RunIn(folder, Tool() + " info --key-file secret U.exe");
    ASSERT_EQ(without.exitCode, 0) << without.err;
    ASSERT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(without.err, "");
    CommandRun sum = RunIn(folder, "sha256sum U.exe");
    EXPECT_NE(without.out.find(sum.out.substr(0, 64)), std::string::npos) << without.out;
    for (const char* line : {"U.exe: ", "  sha256:", "  carried package:", "  built-in parameters:", "  removes:",
                             "  archive:", "  entries:", "  signature:"})
        EXPECT_EQ(LinesStarting(without.out, line), LinesStarting(with.out, line)) << line;
    EXPECT_NE(without.out.find("in the package? the names need the key"), std::string::npos) << without.out;
    EXPECT_NE(without.out.find("needs the key:    the names"), std::string::npos) << without.out;
    EXPECT_EQ(with.out.find("needs the key"), std::string::npos) << with.out;

    CommandRun json = RunIn(folder, Tool() + " info --json U.exe");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    WriteFile(folder + "/out.json", Bytes(json.out.begin(), json.out.end()));
    CommandRun fields = RunIn(folder, "python3 -c 'import json,sys; d=json.load(open(\"out.json\")); "
                                      "a=d[\"archive\"]; print(a[\"namesNeedKey\"], a[\"files\"], a[\"folders\"], "
                                      "a[\"keyEncrypted\"], d[\"update\"][\"setup\"][\"inPackage\"])'");
    EXPECT_EQ(fields.out, "True 8 4 True None\n") << json.out;
}

// A package whose key is not given to list, verify or extract still fails
// with the message naming the key options.
TEST(SecretlessRead, NamesStillNeedTheKey)
{
    std::string folder = PackedWith("secretless_names_key", "--key-file secret", false);
    for (const char* command : {" list P.exe", " verify P.exe", " update -o U.exe --image P.exe"}) {
        SCOPED_TRACE(command);
        CommandRun run = RunIn(folder, Tool() + command + (std::string(command).find("update") != std::string::npos
                                                               ? " --updater " + Quote(UpdaterPath())
                                                               : std::string()));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("--key-file FILE or --key-env VAR"), std::string::npos) << run.err;
    }
}

// A password-only package: list, info, verify and update --image read it
// as they read it with the password; a wrong password given is still
// refused, and extract still asks. Before, every one of them asked.
TEST(SecretlessRead, PasswordOnlyPackageReadsWithoutThePassword)
{
    std::string folder = PackedWith("secretless_password", "--password-file secret", false);
    WriteFile(folder + "/wrong", Bytes{'n', 'o'});
    for (const char* command : {" list P.exe", " info P.exe", " verify P.exe", " list --json P.exe"}) {
        SCOPED_TRACE(command);
        std::string c = command;
        std::string withPassword = c.substr(0, c.size() - 6) + " --password-file secret P.exe";
        CommandRun without = RunIn(folder, Tool() + c);
        CommandRun with = RunIn(folder, Tool() + withPassword);
        EXPECT_EQ(without.exitCode, 0) << without.err;
        EXPECT_EQ(with.exitCode, 0) << with.err;
        EXPECT_EQ(without.out, with.out);
        CommandRun wrong = RunIn(folder, Tool() + c.substr(0, c.size() - 6) + " --password-file wrong P.exe");
        EXPECT_EQ(wrong.exitCode, 1);
    }
    CommandRun update = RunIn(folder, Tool() + " update -q -o U.exe --updater " + Quote(UpdaterPath()) +
                                          " --image P.exe");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    CommandRun listed = RunIn(folder, Tool() + " list U.exe");
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("Disk1/Setup.exe"), std::string::npos) << listed.out;

    CommandRun extract = RunIn(folder, Tool() + " extract -C . P.exe");
    EXPECT_EQ(extract.exitCode, 1);
    EXPECT_NE(extract.err.find("asks for a password"), std::string::npos) << extract.err;
}
