// The updater's built-in parameter block from hostile bytes: tokenizing,
// both option passes, and the log line built from the text. The tokens and
// the settings must agree with a model that splits and parses copies of
// the text (no NULs written into it, no fixed buffers).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "updater/log_line.h"
#include "updater/parameter_tokenizer.h"
#include "updater/removal_guard.h"
#include "updater/update_log.h"
#include "updater/update_options.h"

// Decodes the input into UTF-16 text and keeps a second copy, because the tokenizer writes into
// the text it splits. Its tokens go to ParseOptions through a table, while ModelTokens and
// ModelParse work on the copy and return vectors of their own; a difference in tokens, settings,
// mask, result or failing option aborts. The log line comes last and is built from the copy again,
// since the first buffer is by then cut into tokens. WriteLog is defined empty, so calls to it
// have no effect.
void WriteLog(uint32_t, const Utf16Unit*, ...) {}

namespace {

// Vectors, not std::basic_string: the 32-bit build has no <string> (its
// <cerrno> needs kernel headers of that architecture).
typedef std::vector<Utf16Unit> Text;

Text TextOf(const Utf16Unit* text)
{
    return Text(text, text + TextLength(text));
}

// Quotes group and end a token; there is no escape.
std::vector<Text> ModelTokens(const Text& text)
{
    std::vector<Text> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end;
        // A quote counts only at the start of a token: a"b c" gives the tokens a"b and c", while
        // "a"b gives a and then b. Without a closing quote, find returns the end and the token
        // takes the rest of the text.
        if (text[i] == '"') {
            end = size_t(std::find(text.begin() + i + 1, text.end(), Utf16Unit('"')) - text.begin());
            out.push_back(Text(text.begin() + i + 1, text.begin() + end));
        } else if (IsAsciiSeparator(text[i])) {
            ++i;
            continue;
        } else {
            end = i;
            while (end < text.size() && !IsAsciiSeparator(text[end])) ++end;
            out.push_back(Text(text.begin() + i, text.begin() + end));
        }
        // Steps over the closing quote or the separator that ended the token. After a token that
        // reaches the end of the text, i is one more than the size, so the loop must compare with
        // < and not with !=.
        i = end + 1;
    }
    return out;
}

// Changes only ASCII letters, and in its own copy, so an option matches in either case while the
// values taken from args keep theirs.
Text Upper(Text t)
{
    for (auto& c : t) {
        if (c >= 'a' && c <= 'z') c = Utf16Unit(c - 32);
    }
    return t;
}

// The defaults are written out here and not taken from SetDefaultOptions, so that method is
// compared as well: for an empty text the defaults alone must agree.
struct ModelOptions {
    Text setupFile = TextOf(VEXO_U16("Disk1\\Setup.exe"));
    Text setupParameters;
    Text folderName = TextOf(VEXO_U16("Disk1"));
    bool noSetup = false, deleteWithoutAsking = false, waitForSetup = true, hideConsole = true;
    uint32_t mask = LogMaskInitial;
    ParseResult result = ParseDone;
    Text failed;
};

ModelOptions ModelParse(const std::vector<Text>& args)
{
    ModelOptions m;
    for (size_t i = 0; i < args.size(); ++i) {
        Text a = Upper(args[i]);
        Text* setting = nullptr;
        size_t capacity = 0;
        if (a == TextOf(VEXO_U16("/S"))) {
            setting = &m.setupFile, capacity = PathBufferSize;
        } else if (a == TextOf(VEXO_U16("/A"))) {
            setting = &m.setupParameters, capacity = SetupParametersSize;
        } else if (a == TextOf(VEXO_U16("/F"))) {
            setting = &m.folderName, capacity = PathBufferSize;
        } else if (a == TextOf(VEXO_U16("/X"))) {
            m.noSetup = true;
        } else if (a == TextOf(VEXO_U16("/V"))) {
            m.mask |= LogMaskEcho;
        } else if (a == TextOf(VEXO_U16("/W"))) {
            m.waitForSetup = false;
        } else if (a == TextOf(VEXO_U16("/D"))) {
            m.deleteWithoutAsking = true;
        } else if (a == TextOf(VEXO_U16("/H"))) {
            m.hideConsole = false;
        } else if (a == TextOf(VEXO_U16("/?"))) {
            m.result = ParseShowUsage;
            return m;
        }
        if (setting == nullptr) continue;
        // The next token is the value whatever it looks like: /S /A sets setupFile to /A. Only an
        // option that ends the list has no value.
        if (i + 1 == args.size()) {
            m.result = ParseValueMissing, m.failed = a;
            return m;
        }
        // The terminating zero needs a unit of the fixed buffer, so a capacity of n takes n - 1
        // characters. Settings made before the failure stay and are compared too.
        if (args[i + 1].size() >= capacity) {
            m.result = ParseValueTooLong, m.failed = a;
            return m;
        }
        *setting = args[++i];
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<Utf16Unit> text(size / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size; i += 2) text[i / 2] = Utf16Unit(data[i] | data[i + 1] << 8);
    std::vector<Utf16Unit> original = text;

    Utf16Unit* tokens[TokenLimit];
    uint32_t count = 0;
    TokenizeResult result = TokenizeParameters(text.data(), IsAsciiSeparator, tokens, &count);
    if (count > TokenLimit) abort();
    // Slot 0 stays null and the tokens start at slot 1. ParseOptions gets no count, only the null
    // entries behind the last token.
    const Utf16Unit* table[TokenTableSize] = {};
    for (uint32_t i = 0; i < count; ++i) {
        if (tokens[i] < text.data() || tokens[i] >= text.data() + text.size()) abort();
        table[i + 1] = tokens[i];
    }
    std::vector<Text> model = ModelTokens(TextOf(original.data()));
    if ((result == TokenizeTooMany) != (model.size() > TokenLimit)) abort();
    // Exactly TokenLimit tokens are still accepted. With one more, the first TokenLimit tokens
    // must be there and are compared with the model below.
    if (result == TokenizeTooMany && count != TokenLimit) abort();
    if (result == TokenizeOk && count != model.size()) abort();
    for (uint32_t i = 0; i < count; ++i) {
        if (TextOf(tokens[i]) != model[i]) abort();
    }
    if (result == TokenizeOk) {
        UpdaterOptions options;
        SetDefaultOptions(&options);
        uint32_t mask = LogMaskInitial;
        const Utf16Unit* failed = nullptr;
        ParseResult parsed = ParseOptions(table, &options, &mask, &failed);
        ModelOptions m = ModelParse(model);
        if (parsed != m.result || mask != m.mask) abort();
        // The model stores the failing option in upper case, so for /s the parser must report /S.
        if ((failed == nullptr) != m.failed.empty() || (failed != nullptr && TextOf(failed) != m.failed)) abort();
        if (TextOf(options.setupFile) != m.setupFile || TextOf(options.folderName) != m.folderName) abort();
        if (TextOf(options.setupParameters) != m.setupParameters) abort();
        if (options.noSetup != m.noSetup || options.deleteWithoutAsking != m.deleteWithoutAsking) abort();
        if (options.waitForSetup != m.waitForSetup || options.hideConsole != m.hideConsole) abort();
    }

    // The whole text as a log message, cut as the writer cuts it.
    Utf16Unit message[LogBufferSize] = {};
    // Reads the copy, as the tokenizer has changed the other text. The buffer starts as zeros, so
    // the units behind the copied ones end the message.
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
