// Win32 side of the console: standard handles, the key and password
// questions with their console mode, the code page's lead bytes.
#include <windows.h>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/extract_result.h"
#include "extractor/console_input.h"
#include "extractor/program_host.h"
#include "extractor/tolvex_console.h"
#include "extractor/tolvex_strings.h"

constexpr int32_t QuestionTries = 3;
constexpr int32_t KeyTextLimit = 16;

static char MessageBuffer[MessageBufferSize];

void WriteToOutput(const char* text, uint32_t length)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

void WriteToConsole(const char* text, uint32_t length)
{
    DWORD written = 0;
    WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

int32_t ReadStandardInput(uint8_t* buffer, uint32_t size, uint32_t* got)
{
    DWORD read = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, size, &read, nullptr)) return SystemError;
    *got = read;
    return Success;
}

uint32_t LoadText(uint32_t id, char* buffer, uint32_t size)
{
    buffer[0] = 0;
    int length = LoadStringA(GetModuleHandleA(nullptr), id, buffer, int(size));
    return length > 0 ? uint32_t(length) : 0;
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

// Keys are typed blind: each key arrives at once and nothing is echoed by
// the console. The mode calls fail harmlessly on redirected input.
static DWORD EnterBlindMode()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    GetConsoleMode(input, &saved);
    SetConsoleMode(input, saved & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    return saved;
}

static void LeaveBlindMode(DWORD saved)
{
    SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved);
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
