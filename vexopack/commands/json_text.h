#pragma once
// JSON text for the --json output of list and info (docs/json.md).

#include <cstdint>
#include <string>

// text as a JSON string, quotes included. Valid UTF-8 passes through;
// '"', '\\' and the controls below 0x20 and 0x7F are escaped; every byte
// that is not part of a valid UTF-8 sequence (an archive name in a
// code page, cut UTF-8, an encoded surrogate, an overlong form) becomes
// "\udcXX" with XX its value, the form Python reads back with
// errors="surrogateescape". So every byte of a name stays visible and
// the original bytes can be recovered.
std::string JsonString(const std::string& text);
