#pragma once
// What a result of the archive reader (extract_result.h) means, in the
// words of the tool's one-line errors.

#include <cstdint>

// The text for result: a wrong password or key, a broken archive, a
// decoder that could not be set up, a failed read or write; "failed" for
// any other.
const char* ResultText(int32_t result);
