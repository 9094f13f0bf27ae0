// Reading the payload behind the program image: the marker scan, the
// built-in parameter block and the copy of the extractor image.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwctype>

#include "updater/handle_location.h"
#include "updater/parameter_tokenizer.h"
#include "updater/payload_marker.h"
#include "updater/update_log.h"
#include "updater/updater_state.h"

wchar_t extractorPath[ExtractorPathSize];
HANDLE extractorImage;

namespace {

constexpr DWORD CopyPieceSize = 65536;
// The written file is compared with the carrier in two halves of the copy buffer.
constexpr DWORD ComparePieceSize = CopyPieceSize / 2;

// Completed at run time (see payload_marker.h).
wchar_t payloadMarker[MarkerLength + 1];
// Entry 0 stands for the program name; the entry after the last token stays null.
const wchar_t* tokenTable[TokenTableSize];
// The file this run made under extractorPath: only that one is deleted.
FileIdentity writtenImage;

bool IsTokenSeparator(wchar_t unit)
{
    return iswspace(unit) || !iswprint(unit);
}

// A read that ends at the end of the file succeeds without setting an
// error, so the failure lines would show whatever error came before (183
// from the lock): such a short read reports ERROR_HANDLE_EOF instead.
bool ReadExactly(HANDLE file, void* buffer, DWORD length, DWORD* got)
{
    *got = 0;
    if (ReadFile(file, buffer, length, got, nullptr) == 0) return false;
    if (*got < length) SetLastError(ERROR_HANDLE_EOF);
    return true;
}

bool ReadCarrier(void* context, uint8_t* buffer, uint32_t length, uint32_t* got)
{
    DWORD count = 0;
    bool done = ReadExactly(static_cast<HANDLE>(context), buffer, length, &count);
    *got = count;
    return done;
}

bool SetDeleteDisposition(HANDLE file)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

// A partly written extractor must not stay behind: a later run, or a user,
// could start the cut program. Deleted through the handle it was written
// by, so the deletion meets that file and no other.
[[noreturn]] void AbandonExtractorImage(HANDLE image)
{
    SetDeleteDisposition(image);
    CloseHandle(image);
    WriteLog(4, L"DeleteFile(\"%s\")", extractorPath);
    EndProcess(1);
}

// An entry already named like the temporary extractor is deleted as itself
// before the file is made new: a hard link as that one name, a link as the
// link, never the file a link points to. Where the system follows a link
// in spite of FILE_FLAG_OPEN_REPARSE_POINT (Wine does, and would delete
// the file it names), or the entry is a folder, it stays and the run ends
// with 1.
void ClearExtractorName()
{
    HANDLE entry = CreateFileW(extractorPath, DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD error = GetLastError();
    if (entry == INVALID_HANDLE_VALUE) {
        // Nothing there, or a link to nothing, which the creation then meets.
        if (error == ERROR_FILE_NOT_FOUND) return;
        WriteLog(1, L"DeleteFile(\"%s\") LastError=%u", extractorPath, error);
    } else {
        BY_HANDLE_FILE_INFORMATION information;
        wchar_t place[PlacePathSize];
        const wchar_t* refusal = nullptr;
        if (!GetFileInformationByHandle(entry, &information)) {
            error = GetLastError();
            WriteLog(1, L"GetFileInformationByHandle(\"%s\") LastError=%u", extractorPath, error);
        } else if ((information.dwFileAttributes &
                    (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                   FILE_ATTRIBUTE_DIRECTORY) {
            refusal = L"is a folder";
        } else if (!FindPlace(L".", extractorPath, place) || !HandleLiesAt(entry, place)) {
            refusal = L"leads to another place";
        } else if (!SetDeleteDisposition(entry)) {
            error = GetLastError();
            WriteLog(1, L"DeleteFile(\"%s\") LastError=%u", extractorPath, error);
        } else {
            CloseHandle(entry);
            WriteLog(4, L"DeleteFile(\"%s\")", extractorPath);
            return;
        }
        CloseHandle(entry);
        if (refusal != nullptr) {
            WriteLog(1, L"Entry \"%s\" %s: not deleted", extractorPath, refusal);
            error = ERROR_ALREADY_EXISTS;
        }
    }
    ConsolePrint(L"Error: Create archived data file (%u)\n\n", error);
    EndProcess(1);
}

// The held file against the carrier's copy of the image, piece by piece,
// from the start of each: what is about to run is what this file carries.
bool MatchesCarrier(HANDLE carrier, DWORD imageTop, uint32_t size, uint8_t* pieces)
{
    LONG high = 0;
    SetLastError(NO_ERROR);
    if (SetFilePointer(carrier, LONG(imageTop), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
        return false;
    }
    DWORD sizeHigh = 0;
    if (GetFileSize(extractorImage, &sizeHigh) != size || sizeHigh != 0) return false;
    uint8_t* expected = pieces;
    uint8_t* actual = pieces + ComparePieceSize;
    for (uint32_t remaining = size; remaining > 0;) {
        DWORD want = remaining < ComparePieceSize ? remaining : ComparePieceSize;
        DWORD gotExpected = 0;
        DWORD gotActual = 0;
        if (!ReadExactly(carrier, expected, want, &gotExpected) || gotExpected != want) return false;
        if (!ReadExactly(extractorImage, actual, want, &gotActual) || gotActual != want) return false;
        if (memcmp(expected, actual, want) != 0) return false;
        remaining -= want;
    }
    return true;
}

// Ends the run after the written file was let go of: deleted only where
// its name still leads to it.
[[noreturn]] void AbandonCheckedImage()
{
    if (extractorImage != INVALID_HANDLE_VALUE) CloseHandle(extractorImage);
    extractorImage = nullptr;
    DeleteExtractorImage();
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
        ClearExtractorName();
        // Made new, never opened: no link or other file under the name is written through.
        image = CreateFileW(extractorPath, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        error = GetLastError();
    }
    if (image == INVALID_HANDLE_VALUE) {
        ConsolePrint(L"Error: Create archived data file (%u)\n\n", error);
        WriteLog(1, L"CreateFile(Arc) LastError=%u", error);
        EndProcess(1);
    }
    WriteLog(4, L"CreateFile(\"%s\")", extractorPath);
    BY_HANDLE_FILE_INFORMATION written;
    if (!GetFileInformationByHandle(image, &written)) {
        WriteLog(1, L"GetFileInformationByHandle(Arc) LastError=%u", GetLastError());
        AbandonExtractorImage(image);
    }
    writtenImage = IdentityOf(written);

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
    // Held from here until the extractor has ended (RunExtractor): with read
    // sharing only, nobody can change, replace or remove the file in
    // between, and the system's own open for running it asks for no more.
    extractorImage = CreateFileW(extractorPath, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = GetLastError();
    WriteLog(4, L"CloseHandle(\"%s\")", extractorPath);
    if (extractorImage == INVALID_HANDLE_VALUE) {
        WriteLog(1, L"CreateFile(Arc, reading) LastError=%u", error);
        AbandonCheckedImage();
    }
    // Between the close and the open the name was free: the file must be
    // the one written, with the bytes written.
    BY_HANDLE_FILE_INFORMATION held;
    if (!GetFileInformationByHandle(extractorImage, &held) ||
        !SameFile(IdentityOf(held), writtenImage) ||
        !MatchesCarrier(file, top + 4, size, copyPiece)) {
        WriteLog(1, L"Archived data file changed after writing (\"%s\")", extractorPath);
        AbandonCheckedImage();
    }
}

void DeleteExtractorImage()
{
    HANDLE entry = CreateFileW(extractorPath, DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (entry != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION information;
        if (GetFileInformationByHandle(entry, &information) &&
            SameFile(IdentityOf(information), writtenImage)) {
            SetDeleteDisposition(entry);
        } else {
            WriteLog(1, L"Entry \"%s\" is another file now: not deleted", extractorPath);
        }
        CloseHandle(entry);
    }
    WriteLog(4, L"DeleteFile(\"%s\")", extractorPath);
}
