// The Windows build of the packing tool under Wine decodes on threads as
// the native one does: its reads at an offset (ReadFile with OVERLAPPED)
// from several threads give the same files, and a fault in a large entry
// ends verify and extract at that entry on every thread count.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/vexopack/tool_harness.h"
#include "vexopack/archive_writer.h"
#include "vexopack/vexopack_tool.h"

namespace fs = std::filesystem;

namespace {

const std::string TheKey = "windows key";

}  // namespace

TEST(WindowsTool, VerifiesAndExtractsOnThreadsUnderWine)
{
    std::string folder = FreshFolder("windows-threads");
    WriteFile(folder + "/key.txt", Bytes(TheKey.begin(), TheKey.end()));
    std::string tool = Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
    Bytes program = ReadFile(TolvexPath());
    // Small files around one decoded on the calling thread with its frames
    // on the workers, and one decoded whole.
    std::string names[] = {"a.txt", "big.bin", "middle.bin", "z.txt"};
    Bytes contents[] = {TextBytes(5000, 1), TextBytes(3 * EntryWholeLimit, 2), NoiseBytes(EntryWholeLimit, 3),
                        TextBytes(700, 4)};
    WriterFile files[4] = {};
    for (int i = 0; i < 4; ++i) {
        files[i].name = names[i].c_str();
        files[i].folder = NoParent;
        files[i].writeTime = 1600000000;
        files[i].accessTime = files[i].creationTime = TimeAsWrite;
        files[i].fileSize = contents[i].size();
        files[i].source = {EntryFromMemory, contents[i].data(), nullptr, nullptr, nullptr};
    }
    struct Case {
        const char* what;
        ArchiveDefect defect;
    } cases[] = {
        {"intact", {}},
        // A byte near the middle of big.bin's frames.
        {"damaged", {DefectEntryByte, 1, 150000}},
    };
    for (const Case& c : cases) {
        ArchiveDescription d{};
        d.files = files;
        d.fileCount = 4;
        d.keyText = reinterpret_cast<const uint8_t*>(TheKey.data());
        d.keyLength = uint32_t(TheKey.size());
        d.defect = c.defect;
        Bytes archive;
        ASSERT_EQ(WriteArchiveToMemory(&d, program.data(), uint32_t(program.size()), &archive, nullptr), WriterOk);
        WriteFile(folder + "/p.exe", archive);
        for (const char* jobs : {"-j 1", "-j 4"}) {
            SCOPED_TRACE(std::string(c.what) + " " + jobs);
            std::string out = FreshFolder("windows-threads-out");
            CommandRun verify = RunIn(folder, tool + " verify " + jobs + " --key-file key.txt p.exe");
            CommandRun extract =
                RunIn(folder, tool + " extract -q " + jobs + " --key-file key.txt -C " + Quote(out) + " p.exe");
            if (c.defect.kind == DefectNone) {
                EXPECT_EQ(verify.exitCode, 0) << verify.err;
                EXPECT_EQ(extract.exitCode, 0) << extract.err;
                for (int i = 0; i < 4; ++i) EXPECT_TRUE(ReadFile(out + "/" + names[i]) == contents[i]) << names[i];
                continue;
            }
            EXPECT_EQ(verify.exitCode, 1);
            EXPECT_NE(verify.err.find("big.bin: the archive is broken"), std::string::npos) << verify.err;
            EXPECT_EQ(extract.exitCode, 1);
            EXPECT_NE(extract.err.find("big.bin': the archive is broken"), std::string::npos) << extract.err;
            EXPECT_TRUE(ReadFile(out + "/a.txt") == contents[0]);
            EXPECT_FALSE(fs::exists(out + "/big.bin"));
            EXPECT_FALSE(fs::exists(out + "/middle.bin"));
            EXPECT_FALSE(fs::exists(out + "/z.txt"));
        }
    }
}
