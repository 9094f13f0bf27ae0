// See result_text.h.
#include "vexopack/commands/result_text.h"

#include "extractor/archive/extract_result.h"

const char* ResultText(int32_t result)
{
    switch (result) {
    case PasswordWrong: return "the password is not correct";
    case KeyWrong: return "the key is not correct";
    case ArchiveBroken: return "the archive is broken";
    case DecoderSetupFailed: return "the decoder could not be set up";
    case SystemError: return "a read or write failed";
    default: return "failed";
    }
}
