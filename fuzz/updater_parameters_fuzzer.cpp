// The updater's built-in parameter block from hostile bytes: tokenizing,
// both option passes, and the log line built from the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "updater/log_line.h"
#include "updater/parameter_tokenizer.h"
#include "updater/removal_guard.h"
#include "updater/update_log.h"
#include "updater/update_options.h"

void WriteLog(uint32_t, const Utf16Unit*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<Utf16Unit> text(size / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size; i += 2) text[i / 2] = Utf16Unit(data[i] | data[i + 1] << 8);
    std::vector<Utf16Unit> original = text;

    Utf16Unit* tokens[TokenLimit];
    uint32_t count = 0;
    TokenizeResult result = TokenizeParameters(text.data(), IsAsciiSeparator, tokens, &count);
    if (count > TokenLimit) abort();
    const Utf16Unit* table[TokenTableSize] = {};
    for (uint32_t i = 0; i < count; ++i) {
        if (tokens[i] < text.data() || tokens[i] >= text.data() + text.size()) abort();
        table[i + 1] = tokens[i];
    }
    if (result == TokenizeOk) {
        UpdaterOptions options;
        SetDefaultOptions(&options);
        uint32_t mask = LogMaskInitial;
        const Utf16Unit* failed = nullptr;
        ParseOptions(table, &options, &mask, &failed);
        if (TextLength(options.setupFile) >= PathBufferSize) abort();
        if (TextLength(options.folderName) >= PathBufferSize) abort();
        if (TextLength(options.setupParameters) >= SetupParametersSize) abort();
    }

    // The whole text as a log message, cut as the writer cuts it.
    Utf16Unit message[LogBufferSize] = {};
    for (uint32_t i = 0; i < LogTextLimit && original[i] != 0; ++i) message[i] = original[i];
    TrimLogMessage(message);
    Utf16Unit line[LogBufferSize];
    LogTime time = {2026, 12, 31, 23, 59, 59, 999};
    BuildLogLine(time, 4, message, line);
    uint8_t utf8[LogUtf8Size];
    if (EncodeLogUtf8(line, utf8) >= LogUtf8Size) abort();

    // The text split in two as a removal target and a current directory.
    if (count >= 2) IsProtectedRemovalTarget(tokens[0], tokens[1]);
    return 0;
}
