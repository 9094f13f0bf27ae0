/*
 * Builds packages in which two entries sit side by side in Disk1 under chosen names, and lists the
 * names to try there. The two differ in content and write time, so a run shows which one was
 * extracted. The listed pairs are raw bytes of the stated code page, not UTF-8.
 */
#include "tests/archive/same_names.h"

Tiny::Archive TwoNamesInDisk1(const std::string& first, const std::string& second)
{
    Tiny::Archive a;
    a.folders = {{"Disk1", 0, 0}};
    Tiny::File harmless;
    harmless.name = first;
    // Folder ids count from 1 in list order and 0 is the root, so 1 means Disk1.
    harmless.folderId = 1;
    harmless.content = {'h', 'a', 'r', 'm', 'l', 'e', 's', 's'};
    Tiny::File other = harmless;
    other.name = second;
    other.content = {'o', 't', 'h', 'e', 'r'};
    other.writeTime = harmless.writeTime + 3600;
    a.files = {harmless, other};
    return a;
}

const char* const SetupLookAlikes[4] = {"SETUP.EXE", "Setup.exe.", "Setup.exe ", "Setup.exe"};

// A hex escape runs on through every hex digit after it, so a byte followed by a character from 0
// to 9 or A to F needs that character escaped too, as in \x83\x41.
const CodePageNames CodePageCases[] = {
    {1252, "\xE9t\xE9.txt", "\xC9T\xC9.TXT", true, "1252 e acute"},
    {1252, "\xFF", "\x9F", true, "1252 y diaeresis"},
    {1252, "\xDF", "SS", false, "1252 sharp s is no SS"},
    {1252, "\x83\x41", "\x83\x61", true, "1252: the same bytes are f-hook A and f-hook a"},
    {1251, "\xE0\xE1", "\xC0\xC1", true, "1251 Cyrillic"},
    {1253, "\xE1", "\xC1", true, "1253 alpha"},
    {1253, "\xB5", "\xCC", true, "1253 micro sign and capital Mu: glibc only"},
    {1253, "\xB5", "\xEC", true, "1253 micro sign and small mu: glibc only"},
    {1253, "\xF2", "\xD3", true, "1253 final sigma and capital Sigma: glibc only"},
    {1253, "\xF2", "\xF3", true, "1253 final and small sigma: glibc only"},
    {1254, "\xFD", "I", true, "1254 dotless i and I: glibc only"},
    {1254, "\xFD", "i", true, "1254 dotless i and i: glibc only"},
    {1254, "\xDD", "i", false, "1254 dotted capital I is no i"},
    {1254, "\xDD", "I", false, "1254 dotted capital I is no I"},
    {932, "\x82\x81", "\x82\x60", true, "932 full-width a and A"},
    {932, "\xFA\x40", "\x87\x54", true, "932 small and capital roman one"},
    {932, "\x83\x41", "\x83\x61", false, "932 katakana whose second bytes are A and a"},
    {932, "\x82\xA0", "\x83\x41", false, "932 hiragana and katakana a"},
};
const size_t CodePageCaseCount = sizeof CodePageCases / sizeof CodePageCases[0];
