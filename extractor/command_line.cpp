// see command_line.h
#include "extractor/command_line.h"
#include "extractor/archive/archive_host.h"

#include <cstdlib>
#include <cstring>

// Turns the command line text into a vector of separately allocated strings, and can replace one
// of them by a longer one. SplitCommandLine gathers each argument in a stack buffer from pieces
// cut at the quotes, then copies it to the heap. FreeArguments releases a finished vector as well
// as the partly filled one of a failed split.
void FreeArguments(int32_t count, char** vector)
{
    if (!vector) return;
    for (int32_t i = 0; i < count; ++i) free(vector[i]);
    free(vector);
}

int32_t SplitCommandLine(const char* text, int32_t* count, char*** vector)
{
    *count = 0;
    *vector = nullptr;
    char** slots = static_cast<char**>(calloc(ArgumentSlots, sizeof(char*)));
    if (!slots) return SplitNoMemory;
    char token[ArgumentBufferSize];
    uint32_t tokenLength = 0;
    const char* pending = nullptr;
    uint32_t quotes = 0;
    int32_t found = 0;
    int32_t failure = 0;
    // Appends the pending piece up to end; false when the token would not fit.
    auto append = [&](const char* end) {
        uint32_t length = uint32_t(end - pending);
        // tokenLength never exceeds 1023, so the subtraction cannot wrap; with 1000 bytes held, a
        // piece of 23 still fits.
        if (length > ArgumentBufferSize - 1 - tokenLength) return false;
        memcpy(token + tokenLength, pending, length);
        tokenLength += length;
        return true;
    };
    for (const char* p = text;; ) {
        bool complete = false;
        char c = *p;
        if (c == ' ') {
            // A blank inside quotes stays in the piece: a"b c"d is gathered as a, then b c, then
            // d, and gives the one argument ab cd.
            if (quotes % 2 == 0 && pending) {
                if (!append(p)) failure = SplitTooLong;
                complete = true;
            }
        } else if (c == '"') {
            if (pending && !append(p)) failure = SplitTooLong;
            pending = p + 1;
            ++quotes;
        } else if (!pending) {
            // Also taken at the terminator when no argument is open; the loop then ends without
            // adding one.
            pending = p;
        } else if (c == 0) {
            if (!append(p)) failure = SplitTooLong;
            complete = true;
        }
        if (failure) break;
        if (complete) {
            // Arguments beyond the limit are still gathered, so one that is too long fails the
            // split even there.
            if (found < ArgumentSlots - 1) {
                char* argument = static_cast<char*>(calloc(tokenLength + 1, 1));
                if (!argument) {
                    failure = SplitNoMemory;
                    break;
                }
                memcpy(argument, token, tokenLength);
                slots[found++] = argument;
            }
            tokenLength = 0;
            quotes = 0;
            pending = nullptr;
        }
        if (c == 0) break;
        // The test of p[1] keeps a lead byte at the very end from stepping over the terminator.
        p += IsCodePageLeadByte(uint8_t(c)) && p[1] != 0 ? 2 : 1;
    }
    if (!failure) {
        char** result = static_cast<char**>(calloc(size_t(found) + 1, sizeof(char*)));
        if (result) {
            memcpy(result, slots, size_t(found) * sizeof(char*));
            // Only the array is freed, as the strings now belong to result.
            free(slots);
            *count = found;
            *vector = result;
            return found;
        }
        failure = SplitNoMemory;
    }
    FreeArguments(found, slots);
    return failure;
}

static char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool AddExeEnding(char** argument)
{
    const char* old = *argument;
    size_t length = strlen(old);
    if (length >= 4) {
        const char* end = old + length - 4;
        if (end[0] == '.' && LowerAscii(end[1]) == 'e' && LowerAscii(end[2]) == 'x' &&
            LowerAscii(end[3]) == 'e')
            return true;
    }
    // Five more bytes hold the ending and the terminating zero. The old string is freed only after
    // the copy, so a failed allocation leaves *argument as it was.
    char* longer = static_cast<char*>(calloc(length + 5, 1));
    if (!longer) return false;
    memcpy(longer, old, length);
    memcpy(longer + length, ".exe", 4);
    free(*argument);
    *argument = longer;
    return true;
}
