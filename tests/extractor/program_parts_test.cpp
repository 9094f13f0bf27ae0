// The self-extractor's portable parts: command-line splitter, console input
// buffer with masked entry and answers, progress stars, time conversion.
#include <gtest/gtest.h>

#include "extractor/archive/archive_host.h"
#include "extractor/archive/extract_result.h"
#include "extractor/command_line.h"
#include "extractor/console_input.h"
#include "extractor/file_times.h"
#include "extractor/program_host.h"
#include "extractor/progress_bar.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The program-side functions, over memory.
namespace {
std::vector<std::string> inputReads;  // what each ReadStandardInput delivers; none left: end of input
// Checked before the queue, so a failing read wins over anything still waiting in inputReads.
bool inputFails = false;
std::string console;
// Shared by the whole process: a test that turns it on must turn it off again, or later tests
// split their text as double-byte.
bool doubleByte = false;
}  // namespace

// End of input is Success with *got at 0, distinct from SystemError, which leaves *got untouched.
int32_t ReadStandardInput(uint8_t* buffer, uint32_t size, uint32_t* got)
{
    if (inputFails) return SystemError;
    *got = 0;
    if (inputReads.empty()) return Success;
    // One call takes one queued string, cut to size; the erase drops its tail too, so a queued
    // read has to fit the caller's buffer to arrive whole.
    std::string next = inputReads.front().substr(0, size);
    inputReads.erase(inputReads.begin());
    memcpy(buffer, next.data(), next.size());
    *got = uint32_t(next.size());
    return Success;
}

void WriteToConsole(const char* text, uint32_t length)
{
    console.append(text, length);
}

bool IsCodePageLeadByte(uint8_t byte)
{
    return doubleByte && byte >= 0x81 && byte <= 0x9F;
}

uint32_t FoldNameCase(const char*, uint32_t, uint16_t*, uint32_t)
{
    return 0;
}

namespace {

// Copies the arguments out so that the vector can be freed here; *result keeps the splitter's raw
// return value, a count or a negative error.
std::vector<std::string> Split(const char* text, int32_t* result)
{
    int32_t count = 0;
    char** vector = nullptr;
    *result = SplitCommandLine(text, &count, &vector);
    std::vector<std::string> arguments;
    // After an error the vector is neither read nor freed.
    if (*result < 0) return arguments;
    for (int32_t i = 0; i < count; ++i) arguments.push_back(vector[i]);
    // The vector has count + 1 entries, the last one null, as argv has.
    EXPECT_EQ(nullptr, vector[count]);
    FreeArguments(count, vector);
    return arguments;
}

// Quotes group blanks and vanish wherever they stand: ab"c d"e is the single argument abc de. Only
// the space separates, a tab is an ordinary character, and an unclosed quote runs to the end of
// the text.
TEST(CommandLine, SplitsAsTheSystemDoes)
{
    struct Case { const char* text; std::vector<std::string> arguments; };
    const Case cases[] = {
        {"Tolvex.exe", {"Tolvex.exe"}},
        {"\"C:\\My Files\\pack.exe\" second", {"C:\\My Files\\pack.exe", "second"}},
        {"ab\"c d\"e", {"abc de"}},
        {"\"\"", {""}},
        {"a   b", {"a", "b"}},
        {"a\tb", {"a\tb"}},
        {"  lead", {"lead"}},
        {"trail  ", {"trail"}},
        {"\"open quote", {"open quote"}},
        {"C:\\My Files\\pack", {"C:\\My", "Files\\pack"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t result = 0;
        EXPECT_EQ(c.arguments, Split(c.text, &result));
        // Success is the number of arguments, so empty text gives 0 and is no error.
        EXPECT_EQ(int32_t(c.arguments.size()), result);
    }
}

TEST(CommandLine, SecondBytesOfDoubleByteCharactersAreNeverQuotesOrBlanks)
{
    doubleByte = true;
    int32_t result = 0;
    // 0x81 0x20 and 0x81 0x22 are single characters here.
    EXPECT_EQ(std::vector<std::string>({"\x81 x\x81\"y", "z"}), Split("\x81 x\x81\"y z", &result));
    // With the flag off the same bytes part differently: the space after 0x81 now separates, and
    // the quote after the second 0x81 opens a quoted run that takes in "y z".
    doubleByte = false;
    EXPECT_EQ(std::vector<std::string>({"\x81", "x\x81y z"}), Split("\x81 x\x81\"y z", &result));
}

TEST(CommandLine, Limits)
{
    int32_t result = 0;
    std::string longest(1023, 'a');
    EXPECT_EQ(std::vector<std::string>({longest}), Split(longest.c_str(), &result));
    std::string tooLong(1024, 'a');
    Split(("x " + tooLong).c_str(), &result);
    EXPECT_EQ(SplitTooLong, result);
    // The limit holds for the joined argument: 600 quoted and 600 plain bytes each fit in 1023,
    // but make one argument of 1200.
    Split(("\"" + std::string(600, 'b') + "\"" + std::string(600, 'c')).c_str(), &result);
    EXPECT_EQ(SplitTooLong, result);
    std::string many;
    for (int i = 0; i < 200; ++i) many += "w" + std::to_string(i) + " ";
    // Too many words are no error: the first 127 are kept and the rest dropped. A negative result
    // would have given an empty list here.
    std::vector<std::string> kept = Split(many.c_str(), &result);
    ASSERT_EQ(127u, kept.size());
    EXPECT_EQ("w0", kept.front());
    EXPECT_EQ("w126", kept.back());
}

// The ending is matched with its dot and in either case: "exe" alone still gets one, "pack.EXE"
// stays as it is.
TEST(CommandLine, ExeEnding)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {{"pack", "pack.exe"}, {"pack.EXE", "pack.EXE"}, {"pack.Exe", "pack.Exe"},
                          {"exe", "exe.exe"}, {"", ".exe"}, {"a.ex", "a.ex.exe"}, {".exe", ".exe"}};
    for (const Case& c : cases) {
        // The argument has to be a heap block, passed by address: "pack" needs 5 bytes and
        // "pack.exe" 9, so the block may be replaced, and the free below releases whichever one
        // the pointer then holds.
        char* argument = static_cast<char*>(calloc(strlen(c.in) + 1, 1));
        strcpy(argument, c.in);
        ASSERT_TRUE(AddExeEnding(&argument));
        EXPECT_STREQ(c.out, argument);
        free(argument);
    }
}

// The reader keeps unread bytes between calls, so each test starts by emptying that buffer as well
// as the queue and the console.
class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetConsoleInput();
        inputReads.clear();
        inputFails = false;
        console.clear();
    }
};

// The result counts bytes stored, at most max, while the echo counts visible characters typed: 20
// digits with max 16 return 16 but show 20 stars. Backspace, 0x82 and 0xFF are stored without a
// star.
TEST_F(Input, MaskedLines)
{
    struct Case { std::vector<std::string> reads; int32_t max; int32_t result; std::string text; std::string echo; };
    const Case cases[] = {
        {{"abc\r"}, 16, 3, "abc", "***\r\n"},
        {{"01234567890123456789\r"}, 16, 16, "0123456789012345", std::string(20, '*') + "\r\n"},
        {{"a", "b", "\r"}, 16, 2, "ab", "**\r\n"},            // one key per read, as in blind mode
        {{"\r"}, 16, 0, "", "\r\n"},
        {{"a\bb\r"}, 16, 3, "a\bb", "**\r\n"},                // backspace is a byte, not echoed
        {{"\x82\xFF" "a\r"}, 16, 3, "\x82\xFF" "a", "*\r\n"},
        {{"key\n"}, 16, 3, "key", "***\r\n"},                // a line feed alone ends it (written on Unix)
        {{"\nkey\r"}, 16, 0, "", "\r\n"},                  // so a lone line feed is an empty line
        {{"a\r\n"}, 16, 1, "a", "*\r\n"},
        {{"abc"}, 16, InputFailed, "", "***"},                // the input ends before the line does
        {{}, 16, InputFailed, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The framework runs SetUp once per test, so the loop repeats it: the case "\nkey\r"
        // leaves "key\r" buffered, which would otherwise be read as the next case's line.
        SetUp();
        inputReads = c.reads;
        char buffer[65] = {};
        int32_t result = ReadMaskedLine(buffer, c.max);
        EXPECT_EQ(c.result, result);
        // InputFailed is negative and would turn into a huge length as size_t.
        if (result >= 0) {
            EXPECT_EQ(c.text, std::string(buffer, size_t(result)));
        }
        EXPECT_EQ(c.echo, console);
    }
    SetUp();
    inputFails = true;
    char buffer[17];
    EXPECT_EQ(InputFailed, ReadMaskedLine(buffer, 16));
}

TEST_F(Input, TypeAheadStaysForTheNextLineAndAnAnswerDropsIt)
{
    // A single read brings all four lines, so everything after "one" comes from the buffer. The
    // answer takes the y of "yes" and discards "es" and "no"; the next call has to read again and
    // finds the end of input.
    inputReads = {"one\r\ntwo\r\nyes\r\nno\r\n"};
    char buffer[65];
    EXPECT_EQ(3, ReadMaskedLine(buffer, 64));
    EXPECT_STREQ("one", buffer);
    EXPECT_EQ(3, ReadMaskedLine(buffer, 64));  // the line feed of CR LF belongs to the line before
    EXPECT_STREQ("two", buffer);
    char answer = 0;
    EXPECT_EQ(0, ReadAnswerChar(&answer));     // skips the line feed
    EXPECT_EQ('y', answer);
    EXPECT_EQ(InputFailed, ReadAnswerChar(&answer));  // "no" went with the rest of the buffer
}

TEST_F(Input, LineEndsOfEveryKindFollowOneAnother)
{
    struct Case { std::vector<std::string> reads; std::vector<std::string> lines; };
    const Case cases[] = {
        {{"one\ntwo\n"}, {"one", "two"}},
        {{"one\r", "\ntwo\r"}, {"one", "two"}},   // CR and LF in separate reads
        {{"one\r\rtwo\n"}, {"one", "", "two"}},
        {{"one\n\ntwo\n"}, {"one", "", "two"}},
        {{"one\r\n\ntwo\r\n"}, {"one", "", "two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reads[0]);
        SetUp();
        inputReads = c.reads;
        for (const std::string& line : c.lines) {
            char buffer[65] = {};
            ASSERT_EQ(int32_t(line.size()), ReadMaskedLine(buffer, 64));
            EXPECT_EQ(line, std::string(buffer));
        }
        char buffer[65];
        // The line feed left over from a final CR LF must not count as an empty line: the result
        // is InputFailed, not 0.
        EXPECT_EQ(InputFailed, ReadMaskedLine(buffer, 64));
    }
}

// Line feeds, 0x01 and 0xFF are skipped, with a further read if nothing else was buffered, while a
// blank or a carriage return counts as an answer.
TEST_F(Input, Answers)
{
    struct Case { std::vector<std::string> reads; int32_t result; char answer; };
    const Case cases[] = {
        {{"y\r\n"}, 0, 'y'},
        {{" y\r\n"}, 0, ' '},
        {{"\r\n"}, 0, '\r'},
        {{"\n\x01\xFFn"}, 0, 'n'},
        {{"\n", "A"}, 0, 'A'},
        {{}, InputFailed, 0},
        {{"\n"}, InputFailed, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        inputReads = c.reads;
        char answer = 0;
        EXPECT_EQ(c.result, ReadAnswerChar(&answer));
        if (c.result == 0) {
            EXPECT_EQ(c.answer, answer);
        }
    }
    SetUp();
    inputFails = true;
    char answer = 0;
    EXPECT_EQ(InputFailed, ReadAnswerChar(&answer));
}

// ProgressAdvance takes the amount done so far, not a step: 99 given twice stays at nine stars.
// 32768 of 100000 is 3.27 tenths, so three stars. A total of 5 shows all ten at the first advance,
// and going past the total adds none.
TEST(Progress, StarsByDone)
{
    struct Case { uint32_t total; std::vector<uint32_t> advances; std::vector<size_t> stars; };
    const Case cases[] = {
        {100000, {32768, 65536, 98304, 100000}, {3, 6, 9, 10}},
        {5, {1, 5}, {10, 10}},
        {0, {0}, {10}},
        {100, {200}, {10}},
        {100, {99, 99, 100}, {9, 9, 10}},
        {10, {1, 9}, {1, 9}},
    };
    for (const Case& c : cases) {
        console.clear();
        ProgressBegin(c.total);
        for (size_t i = 0; i < c.advances.size(); ++i) {
            ProgressAdvance(c.advances[i]);
            EXPECT_EQ(std::string(c.stars[i], '*'), console) << c.total << " " << c.advances[i];
        }
    }
}

// Held completion: the last stars wait for the line end (one write) or
// for a flush when the file failed.
TEST(Progress, HeldCompletionGoesWithTheLineEnd)
{
    console.clear();
    ProgressBegin(100, true);
    ProgressAdvance(50);
    EXPECT_EQ("*****", console);
    ProgressAdvance(100);
    EXPECT_EQ("*****", console);
    ProgressEnd();
    EXPECT_EQ("**********\r\n", console);

    console.clear();
    // An empty file never advances, so ProgressEnd alone has to supply all ten stars.
    ProgressBegin(0, true);
    ProgressEnd();
    EXPECT_EQ("**********\r\n", console);

    console.clear();
    ProgressBegin(100, true);
    ProgressAdvance(100);
    ProgressFlush();
    EXPECT_EQ("**********", console);
    // Held stars are written once; a second flush adds nothing.
    ProgressFlush();
    EXPECT_EQ("**********", console);
}

TEST(FileTimes, ConversionAndSpan)
{
    EXPECT_EQ(FileTimeAt1970, ArchiveTimeToFileTime(0));
    EXPECT_EQ(FileTimeAt2038, ArchiveTimeToFileTime(0x7FFFFFFF));
    EXPECT_EQ(FileTimeAt1970 - FileTimeUnitsPerSecond, ArchiveTimeToFileTime(-1));
    // Archive times are signed, so the earliest lies 0x80000000 seconds before 1970; the way back
    // accepts only 1970 to 2038, both ends included.
    EXPECT_EQ(FileTimeAt1970 - 0x80000000ull * FileTimeUnitsPerSecond, ArchiveTimeToFileTime(INT32_MIN));
    uint32_t seconds = 0;
    EXPECT_TRUE(FileTimeToArchiveSeconds(FileTimeAt1970, &seconds));
    EXPECT_EQ(0u, seconds);
    EXPECT_TRUE(FileTimeToArchiveSeconds(FileTimeAt2038, &seconds));
    EXPECT_EQ(0x7FFFFFFFu, seconds);
    // 1.9999999 seconds: fractions are cut off, not rounded.
    EXPECT_TRUE(FileTimeToArchiveSeconds(FileTimeAt1970 + 19999999, &seconds));
    EXPECT_EQ(1u, seconds);
    EXPECT_FALSE(FileTimeToArchiveSeconds(FileTimeAt1970 - 1, &seconds));
    EXPECT_FALSE(FileTimeToArchiveSeconds(FileTimeAt2038 + 1, &seconds));
    // The conversion divides without 64-bit division; the test's own does.
    const uint64_t offsets[] = {9999999, 10000000, 1280000000, 0x7FFFFFFF, 0x123456789ABC,
                                FileTimeAt2038 - FileTimeAt1970 - 1, 5000000000000007};
    // The offsets sit on both sides of a whole second (9999999 gives 0, 10000000 gives 1) and run
    // past 32 bits, up to the last unit before the 2038 limit.
    for (uint64_t offset : offsets) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(FileTimeToArchiveSeconds(FileTimeAt1970 + offset, &seconds));
        EXPECT_EQ(uint32_t(offset / FileTimeUnitsPerSecond), seconds);
    }
}

}  // namespace
