// Vendors sign what they ship: an update or a package signed with
// osslsigncode (a test certificate made here with openssl) must pass
// osslsigncode verify, still find its payload and run end to end under
// Wine, and read in vexopack.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// Signs folder/in as folder/out with a certificate made for the test, and
// checks that the signature verifies.
void SignAndVerify(const std::string& folder, const std::string& in, const std::string& out)
{
    if (!fs::exists(folder + "/cert.pem")) {
        CommandRun cert = RunIn(folder, "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                                        "-days 2 -subj '/CN=Vexo Test Signer'");
        ASSERT_EQ(cert.exitCode, 0) << cert.err;
    }
    CommandRun sign = RunIn(folder, "osslsigncode sign -certs cert.pem -key key.pem -n 'Vexo update' -in " + in +
                                        " -out " + out);
    ASSERT_EQ(sign.exitCode, 0) << sign.out << sign.err;
    Bytes plain = ReadFile(folder + "/" + in), signedFile = ReadFile(folder + "/" + out);
    ASSERT_GT(signedFile.size(), plain.size()) << "the signature is appended";

    CommandRun check = RunIn(folder, "osslsigncode verify -CAfile cert.pem " + out);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("Signature verification: ok"), std::string::npos) << check.out;
}

}  // namespace

TEST(Signing, SignedUpdateRunsAndReads)
{
    std::string folder = FreshFolder("signing");
    MakeSampleTree(folder + "/src");
    fs::copy_file(std::string(VEXO_WINDOWS_BIN) + "/../examples/Setup.exe", folder + "/src/Disk1/Setup.exe",
                  fs::copy_options::overwrite_existing);
    CommandRun made = RunIn(folder, Tool() + " update -o Update.exe --updater " + Quote(UpdaterPath()) +
                                        " --extractor " + Quote(TolvexPath()) +
                                        " --params '/A \"-s -f1\"' -C src Disk1");
    ASSERT_EQ(made.exitCode, 0) << made.err;

    SignAndVerify(folder, "Update.exe", "Signed.exe");
    if (HasFatalFailure()) return;

    CommandRun list = RunIn(folder, Tool() + " list Signed.exe");
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("Disk1/Setup.exe"), std::string::npos) << list.out;
    CommandRun verify = RunIn(folder, Tool() + " verify Signed.exe");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;

    std::string run = folder + "/run";
    fs::create_directories(run);
    fs::copy_file(folder + "/Signed.exe", run + "/Signed.exe");
    // "/H": the console stays; parallel tests share Wine's desktop and its foreground window.
    CommandRun wine = RunIn(run, Wine() + "Signed.exe /H");
    EXPECT_EQ(wine.exitCode, 0) << wine.out;
    Bytes record = ReadFile(run + "/DemoSetup-record.txt");
    std::string text(record.begin(), record.end());
    // Setup is started by the full path of the file that was checked.
    std::string setupPath = "Z:" + run + "/Disk1/Setup.exe";
    std::replace(setupPath.begin(), setupPath.end(), '/', '\\');
    EXPECT_NE(text.find("command line: \"" + setupPath + "\" -s -f1"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(run + "/Disk1")) << "the unpacked folder is removed after Setup";
}

// A signed package: the trailer no longer ends the file. The key is typed
// as a line written on Unix.
TEST(Signing, SignedPackageRunsAndReads)
{
    std::string folder = FreshFolder("signing-package");
    MakeSampleTree(folder + "/src");
    WriteFile(folder + "/key.txt", {'k', '1', '2', '3'});
    CommandRun made = RunIn(folder, Tool() + " pack -o Package.exe --key-file key.txt --extractor " +
                                        Quote(TolvexPath()) + " -C src Disk1 top.txt");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    SignAndVerify(folder, "Package.exe", "Signed.exe");
    if (HasFatalFailure()) return;
    std::string expected = DescribeTree(folder + "/src", false);

    CommandRun list = RunIn(folder, Tool() + " list --key-file key.txt Signed.exe");
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("Disk1/Setup.exe"), std::string::npos) << list.out;
    CommandRun verify = RunIn(folder, Tool() + " verify --key-file key.txt Signed.exe");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    fs::create_directories(folder + "/out");
    CommandRun extract = RunIn(folder, Tool() + " extract --key-file key.txt -C out Signed.exe");
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(DescribeTree(folder + "/out", false), expected);

    std::string run = folder + "/run";
    fs::create_directories(run);
    fs::copy_file(folder + "/Signed.exe", run + "/Signed.exe");
    CommandRun wine = RunIn(run, Wine() + "Signed.exe", "k123\n");
    EXPECT_EQ(wine.exitCode, 0) << wine.out;
    EXPECT_EQ(DescribeTree(run, false, "Signed.exe"), expected);

    // The signed package carried by an update reads as it does alone.
    CommandRun update = RunIn(folder, Tool() + " update -o Carrier.exe --allow-missing-setup --updater " +
                                          Quote(UpdaterPath()) + " --image Signed.exe");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    CommandRun carried = RunIn(folder, Tool() + " verify --key-file key.txt Carrier.exe");
    EXPECT_EQ(carried.exitCode, 0) << carried.err;
}
