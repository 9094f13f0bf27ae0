#pragma once
// The tool's terminal: whether a standard descriptor is one, the hidden
// line of a key or password question, and text output on a Windows
// console. terminal_posix.cpp and terminal_windows.cpp hold the calls.

#include <string>

bool IsTerminal(int fd);
// Reads one line from the terminal without echo; false when there is none.
bool ReadHiddenLine(const char* prompt, std::string* line);
// Makes what the tool prints (UTF-8) show as text on a Windows console;
// redirected output gets the UTF-8 bytes as they are. Called first;
// IsTerminal then still tells what each standard descriptor was when the
// tool started.
void StartToolOutput();
