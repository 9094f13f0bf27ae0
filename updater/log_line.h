#pragma once
#include <cstdint>

#include "updater/utf16_text.h"

// Building one line of the updater's log. The Win32 writer formats the
// message, calls these, then echoes and appends the result.

constexpr uint32_t LogTextLimit = 1024;   // characters kept of a message and of a line
constexpr uint32_t LogBufferSize = 1028;  // units of the message and line buffers
constexpr uint32_t LogUtf8Size = 2056;    // bytes of the UTF-8 form of a line
constexpr uint32_t LogEmptyAbove = 10485760;  // a longer file is emptied before the next line

constexpr uint32_t LogMaskInitial = 7;
constexpr uint32_t LogMaskEcho = 0x80;  // mask bit: echo every line to standard output
constexpr uint32_t LogLevelError = 1;
constexpr uint32_t LogLevelDetail = 4;
constexpr uint32_t LogLevelBreak = 8;  // break into a debugger after the line

struct LogTime {
    uint16_t year, month, day, hour, minute, second, millisecond;
};

// Applies the trailing line feed rule to a formatted message in place:
// returns false when the message is exactly one line feed (no line is
// written); otherwise removes one trailing line feed, if any, and returns
// true. An empty message stays empty and gives a line with empty text.
bool TrimLogMessage(Utf16Unit* message);

// Writes "YYYY/MM/DD hh:mm:ss.mmm, 0xLL, message\n" into line (room for
// LogBufferSize units), keeping at most LogTextLimit characters: a longer
// line is cut and loses its line feed. Returns the line's length.
uint32_t BuildLogLine(const LogTime& time, uint32_t level, const Utf16Unit* message,
                      Utf16Unit* line);

// Converts a line to UTF-8 into utf8 (LogUtf8Size bytes, zero-filled here).
// A line whose UTF-8 form would not fit is cut after its last whole
// character that fits, so the bytes always stay inside the buffer and a
// character is never split. An unpaired surrogate becomes U+FFFD, as the
// system's converter does. Returns the byte count (no terminating zero
// counted; the buffer keeps at least one zero byte after the text).
uint32_t EncodeLogUtf8(const Utf16Unit* line, uint8_t* utf8);
