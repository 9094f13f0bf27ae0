#include "updater/parameter_tokenizer.h"

TokenizeResult TokenizeParameters(Utf16Unit* text, SeparatorTest isSeparator,
                                  Utf16Unit** tokens, uint32_t* count)
{
    *count = 0;
    uint32_t i = 0;
    while (text[i] != 0) {
        uint32_t start;
        uint32_t end;
        if (text[i] == '"') {
            start = i + 1;
            end = start;
            while (text[end] != 0 && text[end] != '"') ++end;
        } else if (isSeparator(text[i])) {
            ++i;
            continue;
        } else {
            start = i;
            end = i;
            while (text[end] != 0 && !isSeparator(text[end])) ++end;
        }
        if (*count == TokenLimit) return TokenizeTooMany;
        tokens[(*count)++] = text + start;
        if (text[end] == 0) break;
        text[end] = 0;
        i = end + 1;
    }
    return TokenizeOk;
}

bool IsAsciiSeparator(Utf16Unit unit)
{
    return unit <= 0x20 || unit == 0x7F;
}
