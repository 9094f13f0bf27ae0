#pragma once
// Glob patterns on stored paths, for pack --exclude, matched as GNU tar
// matches its --exclude patterns by default, so that a pattern written for
// tar leaves out the same entries here. The same matcher serves the Linux
// and the Windows build, so that one pattern leaves out the same entries
// on both.

#include <string>

// True when text matches pattern as a whole. Both are UTF-8, and the
// pattern steps by characters, not bytes (a byte that begins no character
// counts as one of its own); as the C library's fnmatch(3) in a UTF-8
// locale, which tar calls, a pattern that matches the bytes of text
// matches too ("??" takes a two-byte character). '*' matches any run of characters, '/'
// included; '?' any one character; "[...]" one character of a set
// ("[a-z]" by code point, "[!x]" or "[^x]" for one not in it; a ']' first
// in the set is taken as itself); '\' makes the next character stand for
// itself. Letter case counts. A malformed set ("[" without its ']')
// matches a '['.
bool GlobMatch(const char* pattern, const char* text);

// True when the stored path (names joined by '/') is left out by pattern:
// when the pattern matches the whole path or any part of it that begins
// after a '/', up to its end or up to a '/' (so a folder left out takes
// what is under it with it). "*.log" thus leaves out a log at any depth,
// "sub/deep" that folder wherever it lies, "*/debug.log" every
// debug.log below the top, and "Disk1/*.log" every log below Disk1.
bool PathExcluded(const std::string& pattern, const std::string& storedPath);
