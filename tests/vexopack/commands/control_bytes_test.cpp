// Control characters from outside the tool (names of a tree or a package,
// built-in parameters, the output's path) reach the terminal written out,
// as tar writes them, in every message and listing of both builds: before,
// a line feed split a problem line, a carriage return hid its start and an
// escape sequence was obeyed. And update refuses them in --params.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/commands/shown_text.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

std::string WindowsTool()
{
    return TimeLimit(WineTimeLimit) + "env LC_ALL=C.UTF-8 " + Wine() +
           Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
}

// The Windows build ends its lines in CR LF; any other CR is a fault.
std::string WithoutLineEnds(std::string text, bool windows)
{
    if (windows)
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// No byte of text is a control character but the line feed.
void ExpectNoControlBytes(const std::string& text)
{
    for (unsigned char c : text) EXPECT_TRUE(c >= 0x20 || c == '\n') << int(c) << "\n" << text;
    EXPECT_EQ(std::string::npos, text.find("\xC2\x9B")) << text;
}

}  // namespace

TEST(ShownText, WritesOutWhatATerminalWouldObey)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"plain Disk1\\Setup.exe /A \"-s\"", "plain Disk1\\Setup.exe /A \"-s\""},
        {"a\rb\nc\td", "a\\rb\\nc\\td"},
        {"\a\b\v\f", "\\a\\b\\v\\f"},
        {"\x1B[1A\x1B[2K", "\\x1B[1A\\x1B[2K"},
        {"del\x7F", "del\\x7F"},
        {"\x01\x1F", "\\x01\\x1F"},
        {"caf\xC3\xA9 \xE8\xA1\xA8 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE8\xA1\xA8 \xF0\x9F\x98\x80"},
        // C1 controls (CSI U+009B, OSC U+009D): some terminals obey them.
        {"x\xC2\x9B" "2Ky\xC2\x9D", "x\\xC2\\x9B2Ky\\xC2\\x9D"},
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},
        // Bytes of no character: a lone byte, a cut sequence, an overlong
        // form, a surrogate, a value past U+10FFFF.
        {"\xFF\xE9x", "\\xFF\\xE9x"},
        {"\xE8\xA1", "\\xE8\\xA1"},
        {"\xC0\x8A", "\\xC0\\x8A"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.shown, ShownText(c.text));
    }
    EXPECT_EQ("a\\x00b", ShownText(std::string("a\0b", 3)));
}

// Names a tree cannot hold are named in pack's problem lines: each on one
// line, none with a byte the terminal would obey; so the output's path in
// the summary. Both builds.
TEST(ControlBytes, ProblemLinesOfPack)
{
    std::string folder = FreshFolder("control-problems");
    WriteFile(folder + "/src/Disk1/ok.txt", {'x'});
    WriteFile(folder + "/src/Disk1/a\rb.txt", {'x'});
    WriteFile(folder + "/src/Disk1/e\x1B[2Kf.txt", {'x'});
    WriteFile(folder + "/src/Disk1/l\nf.txt", {'x'});
    for (bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "vexopack.exe" : "vexopack");
        std::string extractor = windows ? WindowsPath(TolvexPath()) : TolvexPath();
        CommandRun run = RunIn(folder, (windows ? WindowsTool() : Tool()) + " pack -o \"$(printf 'p\\r.exe')\" --extractor " +
                                           Quote(extractor) + " -C src Disk1");
        EXPECT_EQ(1, run.exitCode) << run.err;
        std::string err = WithoutLineEnds(run.err, windows), out = WithoutLineEnds(run.out, windows);
        ExpectNoControlBytes(err);
        ExpectNoControlBytes(out);
        for (const char* name : {"'Disk1/a\\rb.txt'", "'Disk1/e\\x1B[2Kf.txt'", "'Disk1/l\\nf.txt'"})
            EXPECT_NE(std::string::npos, err.find(name)) << name << "\n" << err;
        EXPECT_EQ(4, std::count(err.begin(), err.end(), '\n')) << err;
        EXPECT_NE(std::string::npos, err.find("vexopack: 3 problems in the tree (each named above)\n")) << err;
        EXPECT_EQ("p\\r.exe: nothing written\n", out);
    }
    // The note that an absolute PATH is stored without its root quotes it too.
    CommandRun rooted = RunIn(folder, Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) + " " +
                                          Quote(folder + "/src/Disk1/a\rb.txt"));
    EXPECT_EQ(1, rooted.exitCode);
    ExpectNoControlBytes(rooted.err);
    EXPECT_NE(std::string::npos, rooted.err.find("vexopack: stored without its root: '" + folder + "/src/Disk1/a\\rb.txt'\n"))
        << rooted.err;
}

// Built-in parameters that would hide a part of themselves: a carriage
// return, then text that looks like the harmless rest of the line. list
// and info of both builds show all of it.
TEST(ControlBytes, BuiltInParametersThatListAndInfoShow)
{
    std::string folder = FreshFolder("control-parameters");
    WriteFile(folder + "/src/Disk1/Setup.exe", TextBytes(300, 1));
    WriteFile(folder + "/src/Disk1/evil.exe", TextBytes(300, 2));
    CommandRun pack = RunIn(folder, Tool() + " pack -q -o P.exe --extractor " + Quote(TolvexPath()) + " -C src Disk1");
    ASSERT_EQ(0, pack.exitCode) << pack.err;
    Bytes updater = ReadFile(UpdaterPath());
    const char* hidden = "/S Disk1\\evil.exe /A \"-s\" /D\xC2\x9B" "2K\r  built-in parameters: /A \"-s\"";
    ASSERT_EQ(CarrierOk, WriteCarrierFile((folder + "/U.exe").c_str(), updater.data(), uint32_t(updater.size()),
                                          hidden, (folder + "/P.exe").c_str()));
    const std::string shown = "/S Disk1\\evil.exe /A \"-s\" /D\\xC2\\x9B2K\\r  built-in parameters: /A \"-s\"";
    for (bool windows : {false, true}) {
        for (const char* command : {" list U.exe", " info U.exe"}) {
            SCOPED_TRACE(std::string(windows ? "vexopack.exe" : "vexopack") + command);
            CommandRun run = RunIn(folder, (windows ? WindowsTool() : Tool()) + command);
            EXPECT_EQ(0, run.exitCode) << run.err;
            std::string out = WithoutLineEnds(run.out, windows);
            ExpectNoControlBytes(out);
            EXPECT_NE(std::string::npos, out.find("built-in parameters: " + shown + "\n")) << out;
        }
        // JSON escapes them its own way; python3 reads the text back whole.
        for (const char* command : {" list --json U.exe", " info --json U.exe"}) {
            SCOPED_TRACE(std::string(windows ? "vexopack.exe" : "vexopack") + command);
            CommandRun run = RunIn(folder, (windows ? WindowsTool() : Tool()) + command);
            EXPECT_EQ(0, run.exitCode) << run.err;
            ExpectNoControlBytes(WithoutLineEnds(run.out, windows));
            WriteFile(folder + "/u.json", Bytes(run.out.begin(), run.out.end()));
            CommandRun read = RunIn(folder, "python3 -c 'import json, sys; d = json.load(open(\"u.json\")); "
                                            "p = d.get(\"parameters\") or d[\"update\"][\"parameters\"]; "
                                            "sys.stdout.buffer.write(p.encode(\"utf-8\"))'");
            EXPECT_EQ(0, read.exitCode) << read.err;
            EXPECT_EQ(hidden, read.out);
        }
    }
}

// update refuses the control characters before anything is written,
// naming the byte; a tab is refused too (it would pass unseen).
TEST(ControlBytes, UpdateRefusesThemInParams)
{
    std::string folder = FreshFolder("control-params");
    WriteFile(folder + "/src/Disk1/Setup.exe", TextBytes(300, 1));
    const struct {
        const char* params;  // as printf's format (octal escapes: the shell is sh)
        const char* named;
    } cases[] = {
        {"/A \"x\\ry\"", "(\\r) at byte 6"},
        {"/A \"\\033[2K\"", "(\\x1B) at byte 5"},
        {"/A\\t-s", "(\\t) at byte 3"},
        {"/A \"\\302\\233\"", "(\\xC2\\x9B) at byte 5"},
    };
    for (bool windows : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(windows ? "vexopack.exe: " : "vexopack: ") + c.params);
            std::string extractor = windows ? WindowsPath(TolvexPath()) : TolvexPath();
            std::string updater = windows ? WindowsPath(UpdaterPath()) : UpdaterPath();
            CommandRun run = RunIn(folder, (windows ? WindowsTool() : Tool()) + " update -o U.exe --extractor " +
                                               Quote(extractor) + " --updater " + Quote(updater) + " --params \"$(printf '" +
                                               c.params + "')\" -C src Disk1");
            EXPECT_EQ(1, run.exitCode) << run.err;
            std::string err = WithoutLineEnds(run.err, windows);
            EXPECT_NE(std::string::npos, err.find("the built-in parameters hold a control character " +
                                                  std::string(c.named)))
                << err;
            ExpectNoControlBytes(err);
            EXPECT_FALSE(fs::exists(folder + "/U.exe"));
        }
    }
}
