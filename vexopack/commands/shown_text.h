#pragma once
// Text from outside the tool (names in a package or a tree, a log's lines,
// built-in parameters, paths given on the command line) on its way to a
// terminal. A control byte there would be obeyed: a line feed splits a
// line, a carriage return hides its start, an escape sequence moves the
// cursor or erases what was shown. Every message and listing of the tool
// passes such text through here first.

#include <cstddef>
#include <cstdint>
#include <string>

// text with each control character written out as tar does: "\n", "\r",
// "\t", "\a", "\b", "\f", "\v", others as "\xHH" (ESC as "\x1B"), and so the
// C1 controls U+0080 to U+009F (some terminals obey them too) and every
// byte that is no part of valid UTF-8. A backslash stays as it is: it is
// the separator of Windows paths, which most messages hold.
std::string ShownText(const std::string& text);

// The length of the valid UTF-8 sequence at text[at] (1 to 4, RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF) with its code
// point in *codePoint, or 0 when the byte there starts none. JSON strings
// escape by it too (json_text.h).
size_t Utf8SequenceAt(const std::string& text, size_t at, uint32_t* codePoint);
