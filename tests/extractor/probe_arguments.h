#pragma once
// Shared by the Windows test probes, which take their own command line
// apart as the child they start will see the rest of it.

// The text after the first token of line (quoted or not) and its blanks;
// the token is cut off in place and left in *token.
static inline char* SkipToken(char* line, char** token)
{
    char* p = line;
    if (*p == '"') {
        *token = ++p;
        while (*p && *p != '"') ++p;
    } else {
        *token = p;
        while (*p && *p != ' ') ++p;
    }
    if (*p) *p++ = 0;
    while (*p == ' ') ++p;
    return p;
}
