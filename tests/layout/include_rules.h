#pragma once
// The dependency rule of the product's folders (README, Layout), read from
// the #include lines of every source file under extractor/, updater/ and
// vexopack/:
//   - a Win32 file is one of a module (the .h and .cpp of one name) that
//     includes a Windows system header such as <windows.h>; every other
//     file is portable;
//   - extractor/archive/ includes no Windows system header, and no
//     portable file includes a Win32 file;
//   - vexopack/ includes only portable files of extractor/ and updater/;
//   - extractor/ and updater/ never include each other or vexopack/;
//   - no product file includes tests/, fuzz/ or bench/.

#include <string>
#include <vector>

struct IncludeBreach {
    std::string file;      // repository path of the including file
    int line;              // 1-based
    std::string included;  // as written between the quotes or brackets
    std::string rule;      // which part of the rule it breaks
};

// Every breach in the tree at root, in file and line order.
std::vector<IncludeBreach> FindIncludeBreaches(const std::string& root);

// "file:line: includes X: rule", one line.
std::string DescribeBreach(const IncludeBreach& breach);
