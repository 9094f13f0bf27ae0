// Reading the payload behind the program image: the marker scan, the
// built-in parameter block and the copy of the extractor image.
#include <windows.h>

#include <cstdio>
#include <cwctype>

#include "updater/parameter_tokenizer.h"
#include "updater/payload_marker.h"
#include "updater/update_log.h"
#include "updater/updater_state.h"

wchar_t extractorPath[ExtractorPathSize];

namespace {

constexpr DWORD CopyPieceSize = 65536;

// Completed at run time (see payload_marker.h).
wchar_t payloadMarker[MarkerLength + 1];
// Entry 0 stands for the program name; the entry after the last token stays null.
const wchar_t* tokenTable[TokenTableSize];

bool IsTokenSeparator(wchar_t unit)
{
    return iswspace(unit) || !iswprint(unit);
}

bool ReadExactly(HANDLE file, void* buffer, DWORD length, DWORD* got)
{
    *got = 0;
    return ReadFile(file, buffer, length, got, nullptr) != 0;
}

bool ReadCarrier(void* context, uint8_t* buffer, uint32_t length, uint32_t* got)
{
    DWORD count = 0;
    bool done = ReadFile(static_cast<HANDLE>(context), buffer, length, &count, nullptr) != 0;
    *got = count;
    return done;
}

// A partly written extractor must not stay behind: a later run, or a user,
// could start the cut program. Closed first, so the deletion can work.
[[noreturn]] void AbandonExtractorImage(HANDLE image)
{
    CloseHandle(image);
    DeleteFileW(extractorPath);
    WriteLog(4, L"DeleteFile(\"%s\")", extractorPath);
    EndProcess(1);
}

}  // namespace

void FindPayloadMarker(HANDLE file)
{
    CompletePayloadMarker(payloadMarker);
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE) size = 0;
    uint32_t payload = 0;
    switch (ScanForPayloadMarker(size, ReadCarrier, file, payloadMarker, &payload)) {
    case MarkerFound:
        WriteLog(4, L"Found Archived Data Marker %u", payload);
        SetFilePointer(file, LONG(payload), nullptr, FILE_BEGIN);
        return;
    case MarkerReadFailed:
        WriteLog(1, L"ReadFile(Myself) LastError=%u", GetLastError());
        EndProcess(1);
    case MarkerNotFound:
        break;
    }
    WriteLog(1, L"File format is invalid");
    EndProcess(1);
}

void ReadParameterBlock(HANDLE file)
{
    uint32_t length = 0;
    DWORD got = 0;
    if (!ReadExactly(file, &length, 4, &got) || got < 4) {
        WriteLog(1, L"ReadFile(Size) LastError=%u", GetLastError());
        EndProcess(1);
    }
    WriteLog(1, L"Parameters size=%u", length);
    if (length == 0) return;

    // Two zero bytes more than the block: a block without a NUL then still
    // ends at its last whole character instead of running past the buffer.
    wchar_t* text = nullptr;
    if (length <= 0xFFFFFFF0u) {
        text = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, length + 2));
    }
    if (text == nullptr) {
        WriteLog(1, L"ReadFile(Params) LastError=%u", ERROR_NOT_ENOUGH_MEMORY);
        EndProcess(1);
    }
    if (!ReadExactly(file, text, length, &got) || got < length) {
        WriteLog(1, L"ReadFile(Params) LastError=%u", GetLastError());
        EndProcess(1);
    }
    // An odd last byte is not a whole character.
    if (length & 1) reinterpret_cast<uint8_t*>(text)[length - 1] = 0;
    WriteLog(1, L"Parameters \"%s\"", text);

    wchar_t* tokens[TokenLimit];
    uint32_t count = 0;
    TokenizeResult result = TokenizeParameters(text, IsTokenSeparator, tokens, &count);
    for (uint32_t i = 0; i < count; ++i) {
        WriteLog(4, L"MakeParameter \"%s\"", tokens[i]);
        tokenTable[i + 1] = tokens[i];
    }
    if (result == TokenizeTooMany) {
        // A block cut short could lose an option such as "/X"; none is applied.
        WriteLog(1, L"Parameters hold more than %u tokens", TokenLimit);
        EndProcess(1);
    }
    tokenTable[count + 1] = nullptr;
    ApplyOptions(tokenTable);
}

void WriteExtractorImage(HANDLE file)
{
    HANDLE image = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILENAME_EXCED_RANGE;
    if (BuildExtractorPath(ownName, extractorPath)) {
        image = CreateFileW(extractorPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
    }
    if (image == INVALID_HANDLE_VALUE) {
        ConsolePrint(L"Error: Create archived data file (%u)\n\n", error);
        WriteLog(1, L"CreateFile(Arc) LastError=%u", error);
        EndProcess(1);
    }
    WriteLog(4, L"CreateFile(\"%s\")", extractorPath);

    DWORD top = SetFilePointer(file, 0, nullptr, FILE_CURRENT);
    uint32_t size = 0;
    DWORD got = 0;
    if (!ReadExactly(file, &size, 4, &got)) {
        WriteLog(1, L"ReadFile(Size) LastError=%u", GetLastError());
        AbandonExtractorImage(image);
    }
    if (got < 4) {
        WriteLog(1, L"ReadFile(Size) read-bytes=%u", got);
        AbandonExtractorImage(image);
    }
    WriteLog(4, L"Top of Archived Data %u", top);
    WriteLog(4, L"Size of Archived Data %u", size);

    // On the stack: the program keeps no large buffers in its image.
    uint8_t copyPiece[CopyPieceSize];
    uint32_t remaining = size;
    while (remaining > 0) {
        DWORD want = remaining < CopyPieceSize ? remaining : CopyPieceSize;
        if (!ReadExactly(file, copyPiece, want, &got)) {
            WriteLog(1, L"ReadFile(Myself) LastError=%u", GetLastError());
            AbandonExtractorImage(image);
        }
        if (got == 0) {
            // The file ends inside the image: a truncated carrier.
            WriteLog(1, L"ReadFile(Myself) end of file, %u bytes missing", remaining);
            AbandonExtractorImage(image);
        }
        DWORD done = 0;
        while (done < got) {
            DWORD written = 0;
            if (!WriteFile(image, copyPiece + done, got - done, &written, nullptr) || written == 0) {
                DWORD writeError = GetLastError();
                ConsolePrint(L"Error: Write archived data file (%u)\n\n", writeError);
                WriteLog(1, L"WriteFile(Arc) LastError=%u", writeError);
                AbandonExtractorImage(image);
            }
            done += written;
        }
        remaining -= got;
    }
    CloseHandle(image);
    WriteLog(4, L"CloseHandle(\"%s\")", extractorPath);
}
