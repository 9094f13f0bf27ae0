// The updater's log line from arbitrary messages, levels and times: the
// line and its UTF-8 form never leave their buffers (both are exact-size
// heap blocks here), the line is what a printf-style oracle builds, cut at
// 1024 characters, and the UTF-8 bytes decode back to the longest whole-
// character start of the line that fits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "updater/log_line.h"

namespace {

// Code points of a UTF-16 text, an unpaired surrogate as U+FFFD.
std::vector<uint32_t> CodePoints(const Utf16Unit* text)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; text[i] != 0; ++i) {
        uint32_t u = text[i];
        if (u >= 0xD800 && u < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else {
            out.push_back(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    return out;
}

uint32_t Utf8Size(uint32_t code)
{
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// Strict decoder: aborts on anything but well-formed UTF-8.
std::vector<uint32_t> DecodeUtf8(const uint8_t* bytes, uint32_t length)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < length;) {
        uint8_t b = bytes[i];
        uint32_t count = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (count == 0 || i + count > length) abort();
        uint32_t code = count == 1 ? b : b & (0x7F >> count);
        for (uint32_t k = 1; k < count; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) abort();
            code = code << 6 | (bytes[i + k] & 0x3F);
        }
        if (Utf8Size(code) != count || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) abort();
        out.push_back(code);
        i += count;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 18) return 0;
    uint16_t fields[7];
    for (int i = 0; i < 7; ++i) fields[i] = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
    LogTime time = {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]};
    uint32_t level = uint32_t(data[14]) | uint32_t(data[15]) << 8 | uint32_t(data[16]) << 16 |
                     uint32_t(data[17]) << 24;

    // The writer's message: at most 1024 characters in its 1028-unit buffer.
    Utf16Unit* message = static_cast<Utf16Unit*>(calloc(LogBufferSize, sizeof(Utf16Unit)));
    uint32_t units = 0;
    for (size_t i = 18; i + 1 < size && units < LogTextLimit; i += 2) {
        Utf16Unit unit = Utf16Unit(data[i] | data[i + 1] << 8);
        if (unit == 0) break;
        message[units++] = unit;
    }
    bool keep = TrimLogMessage(message);
    if (!keep && !(units == 1 && message[0] == '\n')) abort();
    if (keep) {
        Utf16Unit* line = static_cast<Utf16Unit*>(malloc(LogBufferSize * sizeof(Utf16Unit)));
        uint32_t length = BuildLogLine(time, level, message, line);

        char prefix[96];
        int prefixLength = snprintf(prefix, sizeof prefix, "%04u/%02u/%02u %02u:%02u:%02u.%03u, 0x%02X, ",
                                    unsigned(time.year), unsigned(time.month), unsigned(time.day),
                                    unsigned(time.hour), unsigned(time.minute), unsigned(time.second),
                                    unsigned(time.millisecond), unsigned(level));
        std::vector<Utf16Unit> expected(prefix, prefix + prefixLength);
        for (uint32_t i = 0; message[i] != 0; ++i) expected.push_back(message[i]);
        expected.push_back('\n');
        if (expected.size() > LogTextLimit) expected.resize(LogTextLimit);
        if (length != expected.size() || line[length] != 0) abort();
        if (memcmp(line, expected.data(), length * sizeof(Utf16Unit)) != 0) abort();

        uint8_t* utf8 = static_cast<uint8_t*>(malloc(LogUtf8Size));
        uint32_t bytes = EncodeLogUtf8(line, utf8);
        if (bytes >= LogUtf8Size || utf8[bytes] != 0) abort();
        std::vector<uint32_t> decoded = DecodeUtf8(utf8, bytes);
        std::vector<uint32_t> all = CodePoints(line);
        if (decoded.size() > all.size()) abort();
        if (!std::equal(decoded.begin(), decoded.end(), all.begin())) abort();
        // Cut only where the next character would not fit.
        if (decoded.size() < all.size() && bytes + Utf8Size(all[decoded.size()]) <= LogUtf8Size - 1) abort();
        free(utf8);
        free(line);
    }
    free(message);
    return 0;
}
