#pragma once
#include <cstdint>

// The result of every step of the self-extractor and its exit code. The
// message of value v is string resource v + 200.
enum ExtractResult : int32_t {
    Success = 0,
    PasswordWrong = 1,
    Aborted = 2,
    ArchiveBroken = 3,
    KeyWrong = 4,
    DecoderSetupFailed = 6,
    SystemError = 100,
    TargetIsFolder = -1,
};
