#pragma once
// A WriteLog for the portable pieces' tests: formats the line like the
// program's run time does for the conversions the updater uses and keeps
// it, with its level, instead of writing a file.
#include <cstdint>
#include <string>
#include <vector>

#include "updater/utf16_text.h"

struct CapturedLine {
    uint32_t level;
    std::string text;  // UTF-8
};

extern std::vector<CapturedLine> capturedLines;

std::string ToUtf8(const Utf16Unit* text);
std::basic_string<Utf16Unit> FromAscii(const std::string& text);
