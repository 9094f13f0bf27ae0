#pragma once
// An update's built-in parameters, checked as the updater will read them.

#include <string>
#include <vector>

// What the updater takes from its built-in parameters.
struct BuiltInParameters {
    std::string setupFile;             // the Setup it starts, as the updater resolves it
    bool noSetup = false;              // "/X": no Setup is started
    std::vector<std::string> ignored;  // tokens the updater passes over
};

// Checks text (UTF-8) with the updater's own tokenizer and option parser.
// Returns "" or the one-line refusal of a text the updater would reject at
// every run: invalid UTF-8, more than TokenLimit tokens, "/?", a missing
// or overlong value.
std::string CheckBuiltInParameters(const std::string& text, BuiltInParameters* result);

// True when setupFile, relative to the folder the package extracts into,
// names one of entryPaths (stored paths, '/' or '\' between names), with
// Windows' indifference to letter case and the "." and ".." of a path.
bool SetupInPackage(const std::string& setupFile, const std::vector<std::string>& entryPaths);
