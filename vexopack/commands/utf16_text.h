#pragma once
#include <cstdint>
#include <string>
#include <vector>

// UTF-16LE bytes up to their first NUL, as UTF-8; a lone surrogate
// becomes U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint8_t>& bytes);
