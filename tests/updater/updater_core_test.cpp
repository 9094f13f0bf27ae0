// The updater's portable pieces: log lines and their cuts, the parameter
// tokenizer, the option passes, the own-name builders, the no-setup match,
// the marker comparison and the removal guard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "updater/log_line.h"
#include "updater/own_names.h"
#include "updater/parameter_tokenizer.h"
#include "updater/payload_marker.h"
#include "updater/removal_guard.h"
#include "updater/setup_location.h"
#include "updater/update_options.h"

namespace {

typedef std::basic_string<Utf16Unit> Text;

const LogTime SampleTime = {2015, 4, 2, 15, 7, 9, 46};

std::string Line(uint32_t level, const Text& message)
{
    Utf16Unit line[LogBufferSize + 8];
    for (auto& unit : line) unit = 0x5A5A;
    uint32_t length = BuildLogLine(SampleTime, level, message.c_str(), line);
    EXPECT_LE(length, LogTextLimit);
    EXPECT_EQ(0, line[length]);
    for (uint32_t i = LogBufferSize; i < LogBufferSize + 8; ++i) EXPECT_EQ(0x5A5A, line[i]);
    return ToUtf8(line);
}

TEST(LogLine, FormatWithTimeStampAndLevel)
{
    EXPECT_EQ("2015/04/02 15:07:09.046, 0x04, CreateMutex(\"X\")\n",
              Line(4, FromAscii("CreateMutex(\"X\")")));
    EXPECT_EQ("2015/04/02 15:07:09.046, 0x01, \n", Line(1, Text()));
    // "%02X" widens for a level above 0xFF.
    EXPECT_EQ("2015/04/02 15:07:09.046, 0x1FF, a\n", Line(0x1FF, FromAscii("a")));
}

TEST(LogLine, LongLineIsCutAndLosesItsLineFeed)
{
    const std::string prefix = "2015/04/02 15:07:09.046, 0x04, ";
    std::string message(LogTextLimit, 'm');
    std::string line = Line(4, FromAscii(message));
    EXPECT_EQ(LogTextLimit, line.size());
    EXPECT_EQ(prefix + std::string(LogTextLimit - prefix.size(), 'm'), line);
    // The longest message that still keeps its line feed.
    std::string fits(LogTextLimit - prefix.size() - 1, 'f');
    EXPECT_EQ(prefix + fits + "\n", Line(4, FromAscii(fits)));
}

TEST(LogLine, TrailingLineFeedRule)
{
    const struct {
        const char* message;
        bool written;
        const char* after;
    } cases[] = {
        {"\n", false, "\n"}, {"a\n", true, "a"}, {"a\n\n", true, "a\n"},
        {"", true, ""},      {"a", true, "a"},   {"\na", true, "\na"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Text message = FromAscii(c.message);
        EXPECT_EQ(c.written, TrimLogMessage(&message[0]));
        EXPECT_EQ(c.after, ToUtf8(message.c_str()));
    }
}

std::vector<uint8_t> Utf8Of(const Text& line)
{
    uint8_t buffer[LogUtf8Size + 4];
    memset(buffer, 0xA5, sizeof buffer);
    uint32_t length = EncodeLogUtf8(line.c_str(), buffer);
    EXPECT_LT(length, LogUtf8Size);
    EXPECT_EQ(0, buffer[length]);
    for (uint32_t i = LogUtf8Size; i < sizeof buffer; ++i) EXPECT_EQ(0xA5, buffer[i]);
    return std::vector<uint8_t>(buffer, buffer + length);
}

TEST(LogLine, Utf8Form)
{
    // a, e acute, euro sign, U+1F600 as a surrogate pair, a lone surrogate.
    const Utf16Unit line[] = {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0x0A, 0};
    const std::vector<uint8_t> expected = {0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0,
                                           0x9F, 0x98, 0x80, 0xEF, 0xBF, 0xBD, 0x0A};
    EXPECT_EQ(expected, Utf8Of(line));
}

TEST(LogLine, Utf8FormPastItsBufferIsCutAtAWholeCharacter)
{
    // 1024 euro signs need 3072 bytes; 685 whole ones fit before the final zero.
    Text euros(LogTextLimit, Utf16Unit(0x20AC));
    std::vector<uint8_t> bytes = Utf8Of(euros);
    EXPECT_EQ(685u * 3, bytes.size());
    Text mixed = Text(1, 'a') + euros;  // 1 + 684 * 3 = 2053, the next one would pass 2055
    EXPECT_EQ(1u + 684 * 3, Utf8Of(mixed).size());
    // Lone high surrogates, each written as U+FFFD.
    EXPECT_EQ(685u * 3, Utf8Of(Text(1040, Utf16Unit(0xD83D))).size());
}

std::vector<std::string> Tokens(const Text& input, TokenizeResult expectedResult = TokenizeOk)
{
    Text text = input;
    Utf16Unit* tokens[TokenLimit + 1] = {};
    uint32_t count = 99;
    EXPECT_EQ(expectedResult, TokenizeParameters(&text[0], IsAsciiSeparator, tokens, &count));
    EXPECT_LE(count, TokenLimit);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(ToUtf8(tokens[i]));
    return out;
}

TEST(ParameterTokenizer, QuotesGroupButNeitherEscapeNorJoin)
{
    typedef std::vector<std::string> List;
    const struct {
        const char* text;
        List tokens;
    } cases[] = {
        {"", {}},
        {" \t\r\n\v\f", {}},
        {"/X", {"/X"}},
        {"\"a\"b", {"a", "b"}},
        {"abc\"def", {"abc\"def"}},
        {"\"\"", {""}},
        {"\"\" \"\"", {"", ""}},
        {"\"abc def", {"abc def"}},
        {"/A \"-s -f1\" /X", {"/A", "-s -f1", "/X"}},
        {"\t/X\r\n/D\x01", {"/X", "/D"}},
        {"ab\x01" "cd", {"ab", "cd"}},
        {"\"a\x01 b\"c", {"a\x01 b", "c"}},
        {"  /S   a.exe  ", {"/S", "a.exe"}},
        {"a\\\"b\" c", {"a\\\"b\"", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.tokens, Tokens(FromAscii(c.text)));
    }
}

TEST(ParameterTokenizer, AtMost62Tokens)
{
    std::string text;
    for (int i = 0; i < 62; ++i) text += "t" + std::to_string(i) + " ";
    std::vector<std::string> tokens = Tokens(FromAscii(text));
    ASSERT_EQ(62u, tokens.size());
    EXPECT_EQ("t61", tokens.back());
    tokens = Tokens(FromAscii(text + "\"\""), TokenizeTooMany);
    EXPECT_EQ(62u, tokens.size());
}

struct ParseOutcome {
    ParseResult result;
    std::string failedOption;
    UpdaterOptions options;
    uint32_t mask;
    std::vector<std::string> lines;  // "level text"
};

ParseOutcome Parse(const std::vector<std::string>& args, UpdaterOptions* start = nullptr)
{
    std::vector<Text> texts;
    for (const auto& a : args) texts.push_back(FromAscii(a));
    std::vector<const Utf16Unit*> argv = {nullptr};  // never looked at
    for (const auto& t : texts) argv.push_back(t.c_str());
    argv.push_back(nullptr);
    ParseOutcome out;
    if (start != nullptr) {
        out.options = *start;
    } else {
        SetDefaultOptions(&out.options);
    }
    out.mask = LogMaskInitial;
    capturedLines.clear();
    const Utf16Unit* failed = nullptr;
    out.result = ParseOptions(argv.data(), &out.options, &out.mask, &failed);
    out.failedOption = failed != nullptr ? ToUtf8(failed) : "";
    for (const auto& l : capturedLines) out.lines.push_back(std::to_string(l.level) + " " + l.text);
    return out;
}

TEST(OptionParser, Defaults)
{
    ParseOutcome out = Parse({});
    EXPECT_EQ(ParseDone, out.result);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ("Disk1\\Setup.exe", ToUtf8(out.options.setupFile));
    EXPECT_EQ("", ToUtf8(out.options.setupParameters));
    EXPECT_EQ("Disk1", ToUtf8(out.options.folderName));
    EXPECT_FALSE(out.options.noSetup);
    EXPECT_FALSE(out.options.deleteWithoutAsking);
    EXPECT_TRUE(out.options.waitForSetup);
    EXPECT_TRUE(out.options.hideConsole);
    EXPECT_EQ(7u, out.mask);
}

TEST(OptionParser, OptionsValuesAndFlags)
{
    const struct {
        std::vector<std::string> args;
        const char* setupFile;
        const char* parameters;
        const char* folder;
        const char* flags;  // X D W H V for the settings moved away from their defaults
        std::vector<std::string> lines;
    } cases[] = {
        {{"/s", "x.exe", "/a", "-q", "/f", "Out", "/x", "/d", "/w", "/h"},
         "x.exe", "-q", "Out", "XDWH",
         {"4 Parameter /s", "4 Parameter /a", "4 Parameter /f", "4 Parameter /x", "4 Parameter /d",
          "4 Parameter /w", "4 Parameter /h"}},
        {{"/SETUP", "-S", "S", "/", "/XX"}, "Disk1\\Setup.exe", "", "Disk1", "",
         {"4 Parameter /SETUP", "4 Parameter -S", "4 Parameter S", "4 Parameter /", "4 Parameter /XX"}},
        // A value is taken whatever it looks like and gets no line of its own.
        {{"/S", "/X"}, "/X", "", "Disk1", "", {"4 Parameter /S"}},
        {{"/S", "a.exe", "/S", "b.exe"}, "b.exe", "", "Disk1", "", {"4 Parameter /S", "4 Parameter /S"}},
        {{"/A", "-s -f1"}, "Disk1\\Setup.exe", "-s -f1", "Disk1", "", {"4 Parameter /A"}},
        {{"/A", ""}, "Disk1\\Setup.exe", "", "Disk1", "", {"4 Parameter /A"}},
        {{"/V", "/X"}, "Disk1\\Setup.exe", "", "Disk1", "XV",
         {"4 Parameter /V", "4 SetMask mask=0x00000007->0x00000087", "4 Parameter /X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0] + " ... " + std::to_string(c.args.size()));
        ParseOutcome out = Parse(c.args);
        EXPECT_EQ(ParseDone, out.result);
        EXPECT_EQ(c.setupFile, ToUtf8(out.options.setupFile));
        EXPECT_EQ(c.parameters, ToUtf8(out.options.setupParameters));
        EXPECT_EQ(c.folder, ToUtf8(out.options.folderName));
        std::string flags;
        if (out.options.noSetup) flags += 'X';
        if (out.options.deleteWithoutAsking) flags += 'D';
        if (!out.options.waitForSetup) flags += 'W';
        if (!out.options.hideConsole) flags += 'H';
        if (out.mask == 0x87) flags += 'V';
        EXPECT_EQ(c.flags, flags);
        EXPECT_EQ(c.lines, out.lines);
    }
}

TEST(OptionParser, SecondPassReplacesValuesAndAddsFlags)
{
    ParseOutcome block = Parse({"/S", "a.exe", "/X", "/A", "-p"});
    ParseOutcome line = Parse({"/S", "b.exe"}, &block.options);
    EXPECT_EQ("b.exe", ToUtf8(line.options.setupFile));
    EXPECT_EQ("-p", ToUtf8(line.options.setupParameters));
    EXPECT_TRUE(line.options.noSetup);  // no option moves a flag back
}

TEST(OptionParser, MissingValueHelpAndOverlongValues)
{
    const struct {
        std::vector<std::string> args;
        ParseResult result;
        const char* failed;
        const char* lastLine;
    } cases[] = {
        {{"/X", "/S"}, ParseValueMissing, "/S", "1 Error: Parameter /S <NOT-FOUND>"},
        {{"/a"}, ParseValueMissing, "/A", "1 Error: Parameter /A <NOT-FOUND>"},
        {{"/F"}, ParseValueMissing, "/F", "1 Error: Parameter /F <NOT-FOUND>"},
        {{"/X", "/?", "/S"}, ParseShowUsage, "", "4 Parameter /?"},
        {{"/F", std::string(260, 'f')}, ParseValueTooLong, "/F",
         "1 Error: Parameter /F is too long (260 characters)"},
        {{"/S", std::string(260, 's')}, ParseValueTooLong, "/S",
         "1 Error: Parameter /S is too long (260 characters)"},
        {{"/A", std::string(1024, 'a')}, ParseValueTooLong, "/A",
         "1 Error: Parameter /A is too long (1024 characters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastLine);
        ParseOutcome out = Parse(c.args);
        EXPECT_EQ(c.result, out.result);
        EXPECT_EQ(c.failed, out.failedOption);
        ASSERT_FALSE(out.lines.empty());
        EXPECT_EQ(c.lastLine, out.lines.back());
    }
    // The longest values that fit are kept whole.
    ParseOutcome out = Parse({"/F", std::string(259, 'f'), "/A", std::string(1023, 'a')});
    EXPECT_EQ(ParseDone, out.result);
    EXPECT_EQ(std::string(259, 'f'), ToUtf8(out.options.folderName));
    EXPECT_EQ(std::string(1023, 'a'), ToUtf8(out.options.setupParameters));
    // An overlong value leaves the setting as it was.
    out = Parse({"/F", std::string(300, 'f')});
    EXPECT_EQ("Disk1", ToUtf8(out.options.folderName));
}

std::string OwnName(const std::string& path)
{
    Utf16Unit name[OwnPathSize];
    TakeOwnName(FromAscii(path).c_str(), name);
    return ToUtf8(name);
}

TEST(OwnNames, FileNameWithoutExtension)
{
    EXPECT_EQ("VEXOUPDATER", OwnName("C:\\TEMP\\VEXOUPDATER.EXE"));
    EXPECT_EQ("VEXO.UPDATER", OwnName("Z:\\A.B\\VEXO.UPDATER.EXE"));
    EXPECT_EQ("NAME", OwnName("Z:\\A.B\\NAME"));
    EXPECT_EQ("", OwnName("Z:\\DIR\\.EXE"));
    EXPECT_EQ("FOO", OwnName("C:FOO.EXE"));
    EXPECT_EQ("BAR", OwnName("Z:/X/BAR.EXE"));
    EXPECT_EQ("VEXOUPDATER", OwnName("VEXOUPDATER.EXE"));
}

bool LowerForTest(Utf16Unit unit)
{
    return (unit >= 'a' && unit <= 'z') || unit == 0xE9 || unit == 0x142;
}

TEST(OwnNames, UpperCasingBySubtractionChangesSomeLetters)
{
    Utf16Unit text[] = {'z', ':', '\\', 'a', 0xE9, 0x142, 'Z', 0};
    UpperCaseBySubtraction(text, LowerForTest);
    const Utf16Unit expected[] = {'Z', ':', '\\', 'A', 0xC9, 0x122, 'Z', 0};
    for (size_t i = 0; i < sizeof text / sizeof text[0]; ++i) EXPECT_EQ(expected[i], text[i]);
}

TEST(OwnNames, LogLockAndExtractorNamesWithTheirLimits)
{
    Utf16Unit out[ExtractorPathSize + 1];
    ASSERT_TRUE(BuildLogPath(FromAscii("C:\\Temp\\").c_str(), FromAscii("VEXOUPDATER").c_str(), out));
    EXPECT_EQ("C:\\Temp\\VEXOUPDATER.log", ToUtf8(out));
    EXPECT_TRUE(BuildLogPath(FromAscii("C:\\").c_str(), FromAscii(std::string(252, 'n')).c_str(), out));
    EXPECT_EQ(259u, TextLength(out));
    EXPECT_FALSE(BuildLogPath(FromAscii("C:\\").c_str(), FromAscii(std::string(253, 'n')).c_str(), out));
    EXPECT_EQ(0, out[0]);

    BuildLockName(FromAscii("VEXOUPDATER").c_str(), out);
    EXPECT_EQ("VEXOUPDATER#VexoUpdater#Mutex", ToUtf8(out));
    BuildLockName(FromAscii(std::string(255, 'n')).c_str(), out);
    EXPECT_EQ(std::string(255, 'n') + "#Vex", ToUtf8(out));

    ASSERT_TRUE(BuildExtractorPath(FromAscii("VEXOUPDATER").c_str(), out));
    EXPECT_EQ("___VEXOUPDATER___.exe", ToUtf8(out));
    EXPECT_TRUE(BuildExtractorPath(FromAscii(std::string(253, 'n')).c_str(), out));
    EXPECT_EQ(263u, TextLength(out));
    EXPECT_FALSE(BuildExtractorPath(FromAscii(std::string(254, 'n')).c_str(), out));
    EXPECT_EQ(0, out[0]);
}

TEST(SetupLocation, NoSetupFolders)
{
    const struct {
        const char* path;
        const char* found;  // null: none
    } cases[] = {
        {"C:\\GRYPHONLIVE\\UPD.EXE", "\\GRYPHONLIVE"},
        {"C:\\GRYPHONLIVE2\\UPD.EXE", nullptr},
        {"C:\\GRYPHONLIVE", nullptr},
        {"C:\\X\\MOLTENBRIDGEUP\\A\\UPD.EXE", "\\MOLTENBRIDGEUP"},
        {"C:\\HALCYONPACKMAKER2\\UPD.EXE", "\\HALCYONPACKMAKER"},
        {"C:\\HALCYONPACKMAKERUPD.EXE", "\\HALCYONPACKMAKER"},
        // Only the first occurrence counts.
        {"C:\\GRYPHONLIVEX\\GRYPHONLIVE\\UPD.EXE", nullptr},
        {"C:\\gryphonlive\\UPD.EXE", nullptr},  // the path is upper-cased before the check
        {"C:\\TEMP\\VEXOUPDATER.EXE", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Utf16Unit* found = FindNoSetupLocation(FromAscii(c.path).c_str());
        EXPECT_EQ(c.found != nullptr, found != nullptr);
        if (c.found != nullptr && found != nullptr) {
            EXPECT_EQ(c.found, ToUtf8(found));
        }
    }
}

std::vector<uint8_t> MarkerBytes(const char* text)
{
    std::vector<uint8_t> out;
    for (const char* p = text; *p != 0; ++p) {
        out.push_back(uint8_t(*p));
        out.push_back(0);
    }
    return out;
}

TEST(PayloadMarker, BlockComparison)
{
    const char* text = "***** Brackenwood XZ **** Make Updater ***** Start of Archived Data *****";
    Utf16Unit marker[MarkerLength + 1];
    CompletePayloadMarker(marker);
    EXPECT_EQ(text, ToUtf8(marker));

    std::vector<uint8_t> block = MarkerBytes(text);
    block.push_back(0);
    block.push_back(0);
    ASSERT_EQ(MarkerByteSize, block.size());
    block.resize(256, 0xEE);
    EXPECT_TRUE(BlockHoldsMarker(block.data(), 256, marker));
    EXPECT_TRUE(BlockHoldsMarker(block.data(), MarkerByteSize, marker));
    EXPECT_FALSE(BlockHoldsMarker(block.data(), MarkerByteSize - 1, marker));
    std::vector<uint8_t> noNul = block;
    noNul[146] = '*';
    EXPECT_FALSE(BlockHoldsMarker(noNul.data(), 256, marker));
    std::vector<uint8_t> blankLed = block;
    blankLed[0] = ' ';
    EXPECT_FALSE(BlockHoldsMarker(blankLed.data(), 256, marker));
    std::vector<uint8_t> highByte = block;
    highByte[1] = 1;
    EXPECT_FALSE(BlockHoldsMarker(highByte.data(), 256, marker));
}

TEST(RemovalGuard, CurrentDirectoryItsParentsAndRoots)
{
    const struct {
        const char* target;
        const char* current;
        bool refused;
    } cases[] = {
        {"Z:\\WORK\\CASE", "Z:\\WORK\\CASE", true},     // "."
        {"Z:\\WORK\\CASE\\", "Z:\\WORK\\CASE", true},
        {"Z:\\WORK", "Z:\\WORK\\CASE", true},           // ".."
        {"Z:\\", "Z:\\WORK\\CASE", true},
        {"C:\\", "Z:\\WORK\\CASE", true},               // another drive's root
        {"C:", "Z:\\WORK", true},
        {"\\", "Z:\\WORK", true},
        {"\\\\SERVER\\SHARE", "Z:\\WORK", true},
        {"\\\\SERVER\\SHARE\\", "Z:\\WORK", true},
        {"\\\\?\\C:\\", "Z:\\WORK", true},
        {"\\\\?\\UNC\\SERVER\\SHARE", "Z:\\WORK", true},
        {"Z:/WORK", "Z:\\WORK\\CASE", true},
        {"Z:\\WORK\\CASE\\DISK1", "Z:\\WORK\\CASE", false},
        {"Z:\\WORK\\CAS", "Z:\\WORK\\CASE", false},
        {"Z:\\WORK\\CASE2", "Z:\\WORK\\CASE", false},
        {"C:\\DISK1", "Z:\\WORK\\CASE", false},
        {"\\\\SERVER\\SHARE\\DISK1", "Z:\\WORK", false},
        {"\\\\?\\C:\\DISK1", "Z:\\WORK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " in " + c.current);
        EXPECT_EQ(c.refused, IsProtectedRemovalTarget(FromAscii(c.target).c_str(),
                                                      FromAscii(c.current).c_str()));
    }
}

// Walking up a full path and listing a folder in its parent: the parent
// keeps its separator only when it is a root.
TEST(RemovalGuard, SplitLastName)
{
    const struct {
        const char* path;
        const char* parent;  // null: a root or no separator, nothing to split
        const char* name;
    } cases[] = {
        {"Z:\\WORK\\CASE", "Z:\\WORK", "CASE"},
        {"Z:\\WORK\\CASE\\", "Z:\\WORK", "CASE"},
        {"Z:\\WORK", "Z:\\", "WORK"},
        {"Z:/WORK/CASE", "Z:/WORK", "CASE"},
        {"\\\\?\\Z:\\WORK", "\\\\?\\Z:\\", "WORK"},
        {"\\\\.\\Z:\\WORK\\CASE", "\\\\.\\Z:\\WORK", "CASE"},
        {"\\\\SERVER\\SHARE\\DISK1", "\\\\SERVER\\SHARE\\", "DISK1"},
        {"\\\\?\\UNC\\SERVER\\SHARE\\DISK1", "\\\\?\\UNC\\SERVER\\SHARE\\", "DISK1"},
        {"\\WORK", "\\", "WORK"},
        {"Z:\\", nullptr, nullptr},
        {"\\\\?\\Z:\\", nullptr, nullptr},
        {"\\\\SERVER\\SHARE", nullptr, nullptr},
        {"\\\\?\\UNC\\SERVER\\SHARE\\", nullptr, nullptr},
        {"DISK1", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::basic_string<Utf16Unit> path = FromAscii(c.path);
        uint32_t parentLength = 0, nameStart = 0, nameLength = 0;
        bool split = SplitLastName(path.c_str(), &parentLength, &nameStart, &nameLength);
        ASSERT_EQ(c.parent != nullptr, split);
        if (!split) continue;
        EXPECT_EQ(FromAscii(c.parent), path.substr(0, parentLength));
        EXPECT_EQ(FromAscii(c.name), path.substr(nameStart, nameLength));
    }
}

}  // namespace
