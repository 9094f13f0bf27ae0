// Win32 side of the console: the key and password questions with their
// console mode, messages, the string table, the code page's lead bytes.
#include <windows.h>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/extract_result.h"
#include "extractor/console_input.h"
#include "extractor/held_output.h"
#include "extractor/program_host.h"
#include "extractor/tolvex_abort.h"
#include "extractor/tolvex_console.h"
#include "extractor/tolvex_strings.h"

constexpr int32_t QuestionTries = 3;

static char MessageBuffer[MessageBufferSize];

int32_t ReadStandardInput(uint8_t* buffer, uint32_t size, uint32_t* got)
{
    DWORD read = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, size, &read, nullptr)) return SystemError;
    *got = read;
    return Success;
}

// The string table read through the resource calls of kernel32 (see
// tolvex_runtime.cpp for why user32.dll is not imported): strings are
// stored in blocks of 16, each string a 16-bit length and UTF-16 units,
// and converted to the ANSI code page as the system's own loader does.
uint32_t LoadText(uint32_t id, char* buffer, uint32_t size)
{
    buffer[0] = 0;
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC block = FindResourceA(self, MAKEINTRESOURCEA((id >> 4) + 1), RT_STRING);
    if (!block) return 0;
    const WORD* text = static_cast<const WORD*>(LockResource(LoadResource(self, block)));
    DWORD blockSize = SizeofResource(self, block) / sizeof(WORD);
    if (!text) return 0;
    DWORD at = 0;
    for (uint32_t skip = id & 15; skip > 0 && at < blockSize; --skip) at += 1 + text[at];
    if (at >= blockSize) return 0;
    DWORD length = text[at];
    if (length > blockSize - at - 1) return 0;
    if (length > size - 1) length = size - 1;
    int bytes = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWCH>(text + at + 1), int(length),
                                    buffer, int(size - 1), nullptr, nullptr);
    if (bytes <= 0) bytes = 0;
    buffer[bytes] = 0;
    return uint32_t(bytes);
}

char* NextCharacter(char* text)
{
    if (*text == 0) return text;
    if (IsDBCSLeadByte(uint8_t(*text)) && text[1] != 0) return text + 2;
    return text + 1;
}

uint32_t ToExactAnsi(const wchar_t* wide, int units, char* ansi, uint32_t size)
{
    // UTF-8 has every character but takes neither the flag nor the report.
    bool utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    int bytes = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, units,
                                    ansi, int(size), nullptr, utf8 ? nullptr : &usedDefault);
    if (bytes <= 0) {
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    if (usedDefault) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return uint32_t(bytes);
}

bool IsCodePageLeadByte(uint8_t byte)
{
    return IsDBCSLeadByte(byte) != FALSE;
}

// Loads string id, appends ending and writes both to the standard output.
static void WriteTextLine(uint32_t id, char ending)
{
    uint32_t length = LoadText(id, MessageBuffer, MessageBufferSize - 1);
    MessageBuffer[length++] = ending;
    WriteToOutput(MessageBuffer, length);
}

// The mode in force before a question made the input blind, for the
// control handler (tolvex_abort.h), which may end the run during a question.
static DWORD SavedInputMode = 0;
static volatile bool InputModeChanged = false;
// Held while a question changes the mode and records it, and by the
// handler from its look at the record until the process ends: a Ctrl+C at
// the moment a question starts would otherwise find nothing to restore
// and end the run with the console left blind.
static volatile LONG ModeLock = 0;

static void TakeModeLock()
{
    while (InterlockedExchange(&ModeLock, 1) != 0) Sleep(1);
}

// Keys are typed blind: each key arrives at once and nothing is echoed by
// the console. The mode calls fail harmlessly on redirected input.
static DWORD EnterBlindMode()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    TakeModeLock();
    GetConsoleMode(input, &saved);
    // Saved before the change, so that the handler never restores too little.
    SavedInputMode = saved;
    InputModeChanged = true;
    SetConsoleMode(input, saved & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    ModeLock = 0;
    return saved;
}

static void LeaveBlindMode(DWORD saved)
{
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved);
    InputModeChanged = false;
}

void RestoreConsoleInputMode()
{
    TakeModeLock();  // kept: the process ends after this
    if (InputModeChanged) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), SavedInputMode);
}

int32_t AskKey(const uint8_t keyCheckBlock[16])
{
    char key[KeyTextLimit + 1];
    DWORD saved = EnterBlindMode();
    int32_t result = KeyWrong;
    for (int32_t i = 0; i < QuestionTries; ++i) {
        WriteTextLine(TextEnterKey, '>');
        int32_t length = ReadMaskedLine(key, KeyTextLimit);
        if (length > 0 &&
            CheckKey(keyCheckBlock, reinterpret_cast<const uint8_t*>(key), length) == Success) {
            result = Success;
            break;
        }
        WriteTextLine(KeyWrong + ResultTextBase, '\n');
    }
    SecureZeroMemory(key, sizeof key);
    LeaveBlindMode(saved);
    return result;
}

int32_t AskPassword(const char* storedPassword, char* inputBuffer)
{
    DWORD saved = EnterBlindMode();
    int32_t result = PasswordWrong;
    for (int32_t i = 0; i < QuestionTries; ++i) {
        WriteTextLine(TextEnterPassword, '>');
        int32_t length = ReadMaskedLine(inputBuffer, PasswordInputLimit);
        if (length >= 0 && lstrcmpA(storedPassword, inputBuffer) == 0) {
            result = Success;
            break;
        }
        WriteTextLine(PasswordWrong + ResultTextBase, '\n');
    }
    LeaveBlindMode(saved);
    return result;
}
