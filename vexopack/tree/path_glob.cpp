// Glob patterns on stored paths. See path_glob.h.
#include "vexopack/tree/path_glob.h"

#include <cstdint>

namespace {

// A byte that begins no UTF-8 character stands for itself, kept apart from
// every code point.
constexpr uint32_t StrayByteBase = 0x110000;

// Patterns step by characters, or, in the second try, by bytes.
enum GlobUnit { ByCharacters, ByBytes };

// The character at text: its code point, and in *length its bytes (by
// bytes: the byte).
uint32_t NextCharacter(const char* text, uint32_t* length, GlobUnit unit)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint32_t lead = p[0];
    *length = 1;
    if (lead < 0x80 || unit == ByBytes) return lead;
    uint32_t extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (lead >= 0xF5) extra = 0;
    uint32_t code = lead & (0x3Fu >> extra);
    for (uint32_t i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return StrayByteBase + lead;
        code = code << 6 | (p[i] & 0x3Fu);
    }
    // Overlong three- and four-byte forms, surrogates and code points past
    // U+10FFFF are no characters.
    bool valid = extra != 2 ? (extra != 3 || (code >= 0x10000 && code <= 0x10FFFF))
                            : code >= 0x800 && (code < 0xD800 || code > 0xDFFF);
    if (extra == 0 || !valid) return StrayByteBase + lead;
    *length = extra + 1;
    return code;
}

// A character of a set, with '\' quoting the next one.
uint32_t SetCharacter(const char** p, GlobUnit unit)
{
    uint32_t length = 0;
    if (**p == '\\' && (*p)[1] != '\0') ++*p;
    uint32_t c = NextCharacter(*p, &length, unit);
    *p += length;
    return c;
}

// Matches one "[...]" set at pattern (just after '[') against c. Returns
// the pattern just after the closing ']', or nullptr when the set has none
// (then the '[' is an ordinary character); matched receives the outcome.
const char* MatchSet(const char* pattern, uint32_t c, GlobUnit unit, bool* matched)
{
    const char* p = pattern;
    bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    bool found = false;
    bool first = true;
    while (*p != '\0' && (*p != ']' || first)) {
        first = false;
        uint32_t low = SetCharacter(&p, unit);
        uint32_t high = low;
        if (*p == '-' && p[1] != ']' && p[1] != '\0') {
            ++p;
            high = SetCharacter(&p, unit);
        }
        if (low <= c && c <= high) found = true;
    }
    if (*p != ']') return nullptr;
    *matched = found != negated;
    return p + 1;
}

bool GlobMatchIn(const char* pattern, const char* text, GlobUnit unit)
{
    // Backtracking to the last '*' only: a later '*' can take over whatever
    // an earlier one would have, so one resume point is enough and the
    // work stays linear in the pattern times the text.
    const char* starPattern = nullptr;
    const char* starText = nullptr;
    const char* p = pattern;
    const char* t = text;
    while (*t != '\0') {
        if (*p == '*') {
            while (*p == '*') ++p;
            starPattern = p;
            starText = t;
            continue;
        }
        uint32_t textLength = 0;
        uint32_t c = NextCharacter(t, &textLength, unit);
        bool step = false;
        const char* next = p + 1;
        if (*p == '?') {
            step = true;
        } else if (*p == '[') {
            const char* after = MatchSet(p + 1, c, unit, &step);
            if (after != nullptr) next = after;
            else step = c == '[';
        } else if (*p != '\0') {
            const char* q = *p == '\\' && p[1] != '\0' ? p + 1 : p;
            uint32_t patternLength = 0;
            step = NextCharacter(q, &patternLength, unit) == c;
            next = q + patternLength;
        }
        if (step) {
            p = next;
            t += textLength;
            continue;
        }
        if (starPattern == nullptr) return false;
        // The '*' takes one more character.
        NextCharacter(starText, &textLength, unit);
        p = starPattern;
        t = starText += textLength;
    }
    while (*p == '*') ++p;
    return *p == '\0';
}

}  // namespace

bool GlobMatch(const char* pattern, const char* text)
{
    // The C library's fnmatch, which tar calls, tries the bytes too when
    // the characters do not match ("??" takes a two-byte character too).
    return GlobMatchIn(pattern, text, ByCharacters) || GlobMatchIn(pattern, text, ByBytes);
}

bool PathExcluded(const std::string& pattern, const std::string& storedPath)
{
    // Every part of the path that starts at its top or just after a '/'
    // and ends at its end or just before a '/'.
    size_t start = 0;
    for (;;) {
        size_t end = start;
        do {
            end = storedPath.find('/', end + 1);
            if (end == std::string::npos) end = storedPath.size();
            if (GlobMatch(pattern.c_str(), storedPath.substr(start, end - start).c_str())) return true;
        } while (end < storedPath.size());
        start = storedPath.find('/', start);
        if (start == std::string::npos) return false;
        ++start;
    }
}
