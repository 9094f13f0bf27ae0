#pragma once
// Glob patterns on stored paths, for pack --exclude. The same matcher
// serves the Linux and the Windows build, so that one pattern leaves out
// the same entries on both.

#include <string>

// True when text matches pattern as a whole. '*' matches any run of
// characters but '/', '?' any one character but '/', "[...]" one character
// of a set ("[a-z]", "[!x]" or "[^x]" for one not in it; a ']' first in the
// set is taken as itself), '\' makes the next character stand for itself.
// Letter case counts. A malformed set ("[" without its ']') matches a '['.
bool GlobMatch(const char* pattern, const char* text);

// True when the stored path (names joined by '/') is left out by pattern:
// when the path, or the path of a folder above it, matches. A pattern
// without '/' is matched against a name alone, so that "*.log" leaves out
// a log at any depth; one with '/' against the path from the top (a
// leading "./" or '/' and a trailing '/' of the pattern dropped). So a
// folder left out takes what is under it with it.
bool PathExcluded(const std::string& pattern, const std::string& storedPath);
