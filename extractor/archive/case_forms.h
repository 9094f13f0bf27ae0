#pragma once
// The letter-case rule for names that the directory reader and the packing
// tool's writer share; free of any host function, so that the writer
// links it alone.
#include <cstdint>

// Room for a folded name in UTF-16 units: a name never gives more units
// than it has bytes, and a name block holds at most 65535 bytes.
constexpr uint32_t FoldedNameLimit = 65536;

// The characters of the ANSI code pages on which Windows' upcase table and
// glibc's towupper disagree, measured over every character of 874, 932,
// 936, 949, 950 and 1250 to 1258 (Wine 8's table, which its file names
// follow, against glibc 2.36's C.UTF-8): Windows keeps the dotless i (U+0131),
// the micro sign (U+00B5) and the final sigma (U+03C2) as they are, glibc
// takes them to I, the capital Mu and the capital Sigma. Replaces them in
// units already upper-cased by either, so that both give the same form
// and two names count as one where either system says so.
void JoinCaseForms(uint16_t* units, uint32_t count);
