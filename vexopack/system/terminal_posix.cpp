// The tool's terminal on Linux and other POSIX systems. See terminal.h.
#ifndef _WIN32
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "vexopack/system/terminal.h"

bool IsTerminal(int fd)
{
    return isatty(fd) != 0;
}

bool ReadHiddenLine(const char* prompt, std::string* line)
{
    line->clear();
    if (!isatty(STDIN_FILENO)) return false;
    fputs(prompt, stderr);
    fflush(stderr);
    struct termios saved, quiet;
    bool changed = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (changed) {
        quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool got = false;
    for (int c; (c = fgetc(stdin)) != EOF;) {
        got = true;
        if (c == '\n') break;
        line->push_back(char(c));
    }
    if (changed) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputs("\n", stderr);
    return got;
}

// The terminal shows UTF-8 as it is.
void StartToolOutput()
{
}

#endif
