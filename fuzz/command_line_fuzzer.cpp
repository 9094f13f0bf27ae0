// The self-extractor's command-line splitter over arbitrary text (the
// input up to its first zero byte), and the ".exe" completion of every
// argument. Lead bytes are those of a double-byte code page (0x81-0x9F).
//
// Checked without a second splitter: the count fits the slot table and the
// vector ends in a null; no argument exceeds 1023 bytes or holds a quote
// outside a double-byte character; the arguments' bytes appear in the text
// in order; for text without quotes and lead bytes the arguments are the
// blank-separated words; a refused split hands out nothing; the completion
// keeps the text and ends it in ".exe". Leaks are found by the leak check.
#include "extractor/archive/archive_host.h"
#include "extractor/command_line.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

bool IsCodePageLeadByte(uint8_t byte)
{
    return byte >= 0x81 && byte <= 0x9F;
}

static bool EndsInExe(const std::string& text)
{
    if (text.size() < 4) return false;
    std::string end = text.substr(text.size() - 4);
    for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return end == ".exe";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first zero byte
    int32_t count = -5;
    char** vector = reinterpret_cast<char**>(1);
    int32_t result = SplitCommandLine(text.c_str(), &count, &vector);
    if (result < 0) {
        if (result != SplitTooLong && result != SplitNoMemory) abort();
        if (vector != nullptr) abort();
        // Only an argument past the buffer is refused here (allocations succeed).
        if (result != SplitTooLong || text.size() < ArgumentBufferSize) abort();
        return 0;
    }
    if (result != count || count >= ArgumentSlots || vector == nullptr || vector[count] != nullptr) abort();

    bool plain = true;
    for (char c : text)
        if (c == '"' || IsCodePageLeadByte(uint8_t(c))) plain = false;
    std::vector<std::string> words;
    size_t searchFrom = 0;
    for (int32_t i = 0; i < count; ++i) {
        std::string argument = vector[i];
        if (argument.size() >= ArgumentBufferSize) abort();
        for (size_t k = 0; k < argument.size(); ++k) {
            if (IsCodePageLeadByte(uint8_t(argument[k]))) ++k;
            else if (argument[k] == '"') abort();
        }
        for (char c : argument) {
            size_t at = text.find(c, searchFrom);
            if (at == std::string::npos) abort();
            searchFrom = at + 1;
        }
    }
    if (plain) {
        // Words split at blanks; tabs and other bytes stay inside them.
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && text[i] == ' ') ++i;
            size_t start = i;
            while (i < text.size() && text[i] != ' ') ++i;
            if (i > start) words.push_back(text.substr(start, i - start));
        }
        if (words.size() > size_t(ArgumentSlots - 1)) words.resize(ArgumentSlots - 1);
        if (words.size() != size_t(count)) abort();
        for (int32_t k = 0; k < count; ++k)
            if (words[size_t(k)] != vector[k]) abort();
    }
    for (int32_t i = 0; i < count; ++i) {
        std::string before = vector[i];
        if (!AddExeEnding(&vector[i])) abort();
        std::string after = vector[i];
        if (!EndsInExe(after)) abort();
        if (after != before && after != before + ".exe") abort();
        if (EndsInExe(before) && after != before) abort();
    }
    FreeArguments(count, vector);
    return 0;
}
