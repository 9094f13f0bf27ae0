#pragma once
// The reader's host functions for tests: the archive is a byte vector, the
// key and password questions answer with a fixed text each.

#include <cstdint>
#include <string>
#include <vector>

struct TestHost {
    std::vector<uint8_t> archive;
    std::string keyAnswer;       // what the user "types" at the key question
    std::string passwordAnswer;  // and at the password question
    int keyQuestions = 0;
    int passwordQuestions = 0;
    uint32_t lastProgress = 0;
};

extern TestHost Host;

// Fresh host state around one archive.
void ResetHost(const std::vector<uint8_t>& archive, const std::string& key = "",
               const std::string& password = "");
