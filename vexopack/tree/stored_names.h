#pragma once
// The code page of the names, for the tool's whole run (--code-page N).
//
// Packing converts every name from the form the scan finds it in (UTF-8)
// to code page N before it is stored, and refuses a name that has no exact
// form there; without --code-page only ASCII names are taken, since they
// alone mean the same on every machine. Reading (list, verify, extract,
// info, update --image) converts every stored name from code page N, or
// DefaultNameCodePage when none is given (the format stores none), to the
// tool's form, UTF-8 on every system (on Windows the system calls convert
// it to UTF-16). See name_code_page.h for the conversion itself.

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t NoCodePageGiven = 0;

// Takes --code-page's value: "" or a one-line error for a number that is
// no ANSI code page this system converts.
std::string ParseCodePage(const std::string& text, uint32_t* codePage);

// Set once, before a command runs; NoCodePageGiven for none.
void SetNameCodePage(uint32_t codePage);
// The code page stored names are read in: the one given, or
// DefaultNameCodePage.
uint32_t ReadingNameCodePage();

// Packing: "" when name (as the scan found it) can be stored, else the
// refusal naming shown. A name whose stored form holds a double-byte
// character with a 0x5C second byte is taken with a warning on standard
// error: single-byte machines read a backslash there.
std::string CheckStoredName(const std::string& name, const std::string& shown);
// The stored form of a name CheckStoredName took.
std::string StoredName(const std::string& name);
std::vector<std::string> StoredNames(const std::vector<std::string>& names);
// The code page stored names are in: the one given, or NoCodePageGiven.
uint32_t StoredNameCodePage();

// Reading: converts every name of the loaded directory to the system's
// form; "" or the refusal naming the entry (its stored bytes escaped) of
// the first name that does not convert exactly. file names the package in
// the message.
std::string ConvertLoadedNames(const std::string& file);
// The system's form of a name of the loaded directory, after
// ConvertLoadedNames; valid until the next call of it.
const char* SystemName(uint32_t nameRef);
