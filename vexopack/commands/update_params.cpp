// The built-in parameters of an update, checked by the updater's own
// tokenizer and option parser (updater/), and the Setup they start looked
// for among the packed files. See update_params.h.
#include <cstring>

#include "updater/parameter_tokenizer.h"
#include "updater/removal_guard.h"
#include "updater/update_options.h"
#include "vexopack/commands/update_params.h"
#include "vexopack/writer/carrier_writer.h"

// The updater's option parser reports through its log; the tool keeps no
// log, its own messages say what matters.
void WriteLog(uint32_t, const Utf16Unit*, ...) {}

namespace {

typedef std::basic_string<Utf16Unit> Utf16String;

// A value no setting holds by default, to see which setting an option moves.
const Utf16Unit ProbeValue[] = {0x01, 0};

// Valid UTF-8 (ParameterBlockLength has checked it) as UTF-16, as the
// carrier writer stores it; byteAt[u] is where unit u starts in text, so
// that tokens are shown as they were written.
Utf16String ToUtf16(const std::string& text, std::vector<size_t>* byteAt)
{
    Utf16String out;
    const uint8_t* start = reinterpret_cast<const uint8_t*>(text.c_str());
    const uint8_t* p = start;
    while (*p != 0) {
        uint32_t code = *p;
        uint32_t extra = code < 0x80 ? 0 : code < 0xE0 ? 1 : code < 0xF0 ? 2 : 3;
        if (extra > 0) code &= 0x3Fu >> extra;
        for (uint32_t i = 1; i <= extra; ++i) code = code << 6 | (p[i] & 0x3Fu);
        byteAt->push_back(size_t(p - start));
        if (code < 0x10000) {
            out += Utf16Unit(code);
        } else {
            byteAt->push_back(size_t(p - start));
            out += Utf16Unit(0xD800 + ((code - 0x10000) >> 10));
            out += Utf16Unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
        p += extra + 1;
    }
    byteAt->push_back(text.size());
    return out;
}

// The updater's own ASCII texts (option names, defaults) for messages.
std::string AsciiText(const Utf16Unit* text)
{
    std::string out;
    for (; *text != 0; ++text) out += char(*text);
    return out;
}

// The names of a relative path, upper-cased in ASCII as Windows compares
// them, with "." dropped and ".." taking the name before it; false when it
// climbs above its start.
bool PathNames(const std::string& path, std::vector<std::string>* names)
{
    names->clear();
    std::string name;
    for (size_t i = 0; i <= path.size(); ++i) {
        char c = i < path.size() ? path[i] : '/';
        if (c != '\\' && c != '/') {
            name += c >= 'a' && c <= 'z' ? char(c - 32) : c;
            continue;
        }
        if (name == "..") {
            if (names->empty()) return false;
            names->pop_back();
        } else if (!name.empty() && name != ".") {
            names->push_back(name);
        }
        name.clear();
    }
    return true;
}

// True when the parser acts on token as an option: given alone with a
// value after it, it changes a setting, the log mask, or ends the pass.
// The parser's own table decides, so the tool cannot drift from it.
bool UpdaterTakesOption(const Utf16Unit* token)
{
    const Utf16Unit* args[] = {nullptr, token, ProbeValue, nullptr};
    UpdaterOptions before, after;
    SetDefaultOptions(&before);
    SetDefaultOptions(&after);
    uint32_t mask = 0;
    const Utf16Unit* failed = nullptr;
    if (ParseOptions(args, &after, &mask, &failed) != ParseDone || mask != 0) return true;
    auto same = [](const Utf16Unit* a, const Utf16Unit* b) {
        return TextLength(a) == TextLength(b) && memcmp(a, b, TextLength(a) * sizeof(Utf16Unit)) == 0;
    };
    return !same(before.setupFile, after.setupFile) || !same(before.setupParameters, after.setupParameters) ||
           !same(before.folderName, after.folderName) || before.noSetup != after.noSetup ||
           before.deleteWithoutAsking != after.deleteWithoutAsking ||
           before.waitForSetup != after.waitForSetup || before.hideConsole != after.hideConsole;
}

Utf16String Ascii16(const char* text)
{
    Utf16String out;
    for (; *text != 0; ++text) out += Utf16Unit(*text);
    return out;
}

Utf16Unit AsciiUpper(Utf16Unit unit)
{
    return unit >= 'a' && unit <= 'z' ? Utf16Unit(unit - 32) : unit;
}

// The full path Windows makes of value in the folder current ("X:\A\B"),
// as GetFullPathNameW does: '/' as '\', "." and ".." taken out (never
// above a drive or a share), trailing dots and blanks of the last name
// dropped, a drive-relative "X:name" and a rooted "\name" resolved.
Utf16String FullPathIn(const Utf16String& given, const Utf16String& current)
{
    Utf16String value = given;
    for (Utf16Unit& unit : value)
        if (unit == '/') unit = '\\';
    if (value.compare(0, 4, Ascii16("\\\\?\\")) == 0) return value;
    Utf16String root, rest;
    if (value.compare(0, 2, Ascii16("\\\\")) == 0) {
        // "\\server\share" (or "\\.\device"): the two names stay.
        size_t server = value.find('\\', 2);
        size_t share = server == Utf16String::npos ? server : value.find('\\', server + 1);
        root = value.substr(0, share);
        if (share != Utf16String::npos) rest = value.substr(share);
    } else if (value.size() >= 2 && value[1] == ':') {
        root = value.substr(0, 2);
        rest = value.substr(2);
        bool relative = rest.empty() || rest[0] != '\\';
        if (relative && AsciiUpper(value[0]) == AsciiUpper(current[0])) rest = current.substr(2) + Ascii16("\\") + rest;
    } else if (!value.empty() && value[0] == '\\') {
        root = current.substr(0, 2);
        rest = value;
    } else {
        root = current.substr(0, 2);
        rest = current.substr(2) + Ascii16("\\") + value;
    }
    std::vector<Utf16String> names;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == Utf16String::npos) end = rest.size();
        Utf16String name = rest.substr(start, end - start);
        bool last = end == rest.size();
        if (last && name != Ascii16(".") && name != Ascii16(".."))
            while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (name == Ascii16("..")) {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != Ascii16(".")) {
            names.push_back(name);
        }
        start = end + 1;
    }
    Utf16String full = root;
    for (const Utf16String& name : names) full += Ascii16("\\") + name;
    if (names.empty() && root.size() == 2 && root[1] == ':') full += '\\';
    for (Utf16Unit& unit : full) unit = AsciiUpper(unit);
    return full;
}

// True when the updater's removal guard refuses folder in every folder
// the update may run in: tried in two that share no name and no drive,
// the guard refuses only a root, or the current folder or a parent of it
// named by "." and ".." alone.
bool RefusedEverywhere(const Utf16Unit* folder)
{
    const char* currents[] = {"C:\\VEXO\\RUN", "D:\\OTHER\\PLACE\\DEEP"};
    for (const char* current : currents) {
        Utf16String here = Ascii16(current);
        if (!IsProtectedRemovalTarget(FullPathIn(folder, here).c_str(), here.c_str())) return false;
    }
    return true;
}

}  // namespace

std::string CheckBuiltInParameters(const std::string& text, BuiltInParameters* result)
{
    *result = BuiltInParameters{};
    UpdaterOptions options;
    SetDefaultOptions(&options);
    uint32_t length = 0;
    if (ParameterBlockLength(text.c_str(), &length) != CarrierOk)
        return "the built-in parameters are not valid UTF-8";
    // A control character would reach the console, the log and what info
    // and list show as it is: a carriage return there hides the text before it.
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = uint8_t(text[i]), next = i + 1 < text.size() ? uint8_t(text[i + 1]) : 0;
        bool c1 = c == 0xC2 && next >= 0x80 && next <= 0x9F;  // U+0080 to U+009F
        if (c < 0x20 || c == 0x7F || c1)
            return "the built-in parameters hold a control character (" + text.substr(i, c1 ? 2 : 1) +
                   ") at byte " + std::to_string(i + 1) + "; give them without it";
    }
    // The updater reads the block only when it is not empty.
    if (length != 0) {
        std::vector<size_t> byteAt;
        Utf16String wide = ToUtf16(text, &byteAt);
        // A token as written: from its first unit to the NUL put after it.
        auto written = [&](const Utf16Unit* token) {
            size_t from = size_t(token - wide.data()), to = from + TextLength(token);
            return text.substr(byteAt[from], byteAt[to] - byteAt[from]);
        };
        Utf16Unit* tokens[TokenLimit];
        uint32_t count = 0;
        if (TokenizeParameters(&wide[0], IsAsciiSeparator, tokens, &count) == TokenizeTooMany)
            return "the built-in parameters hold more than " + std::to_string(TokenLimit) +
                   " tokens; the updater would refuse to run";
        const Utf16Unit* args[TokenLimit + 2] = {nullptr};
        for (uint32_t i = 0; i < count; ++i) args[i + 1] = tokens[i];
        args[count + 1] = nullptr;
        uint32_t mask = 0;
        const Utf16Unit* failed = nullptr;
        switch (ParseOptions(args, &options, &mask, &failed)) {
        case ParseDone:
            break;
        case ParseShowUsage:
            return "the built-in parameters hold /?: the updater would only show its usage and end with 1";
        case ParseValueMissing:
            return "the built-in parameter " + AsciiText(failed) + " has no value; the updater would refuse to run";
        case ParseValueTooLong:
            return "the value of the built-in parameter " + AsciiText(failed) +
                   " is too long; the updater would refuse to run";
        }
        // The leftover-folder step removes it before anything is
        // extracted, and the guard refuses that at every run.
        if (RefusedEverywhere(options.folderName))
            return "the built-in /F folder '" + AsciiText(options.folderName) +
                   "' is the folder the update runs in, a parent of it or a root, which the updater never "
                   "removes: every run would end with 1";
        // Walked as the parser walks them: a value is no option of its own.
        result->setupFile = AsciiText(options.setupFile);
        for (uint32_t i = 1; args[i] != nullptr; ++i) {
            if (!UpdaterTakesOption(args[i])) {
                result->ignored.push_back(written(args[i]));
                continue;
            }
            const Utf16Unit* alone[] = {nullptr, args[i], nullptr};
            UpdaterOptions scratch;
            SetDefaultOptions(&scratch);
            if (ParseOptions(alone, &scratch, &mask, &failed) != ParseValueMissing) continue;
            // Only "/S" moves the Setup; the last one holds.
            const Utf16Unit* withValue[] = {nullptr, args[i], ProbeValue, nullptr};
            SetDefaultOptions(&scratch);
            ParseOptions(withValue, &scratch, &mask, &failed);
            if (scratch.setupFile[0] == ProbeValue[0] && scratch.setupFile[1] == 0)
                result->setupFile = written(args[i + 1]);
            ++i;
        }
    } else {
        result->setupFile = AsciiText(options.setupFile);
    }
    result->noSetup = options.noSetup;
    return "";
}

bool SetupInPackage(const std::string& setupFile, const std::vector<std::string>& entryPaths)
{
    // Absolute, from the drive's root or on another drive: nothing the
    // package extracts into the current folder.
    bool rooted = !setupFile.empty() && (setupFile[0] == '\\' || setupFile[0] == '/');
    bool drive = setupFile.size() >= 2 && setupFile[1] == ':';
    std::vector<std::string> wanted, names;
    if (rooted || drive || !PathNames(setupFile, &wanted) || wanted.empty()) return false;
    for (const std::string& entry : entryPaths)
        if (PathNames(entry, &names) && names == wanted) return true;
    return false;
}
