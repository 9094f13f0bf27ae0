// see held_folders.h
#include <windows.h>
#include <winternl.h>

#include "extractor/held_folders.h"

typedef NTSTATUS(NTAPI* NtCreateFileCall)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*, LARGE_INTEGER*,
                                          ULONG, ULONG, ULONG, ULONG, void*, ULONG);
typedef NTSTATUS(NTAPI* NtSetInformationFileCall)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
typedef NTSTATUS(NTAPI* NtQueryDirectoryFileCall)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*, ULONG,
                                                  FILE_INFORMATION_CLASS, BOOLEAN, UNICODE_STRING*, BOOLEAN);
typedef NTSTATUS(NTAPI* NtQueryInformationFileCall)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
typedef ULONG(NTAPI* RtlNtStatusToDosErrorCall)(NTSTATUS);

static NtCreateFileCall NtCreate;
static NtSetInformationFileCall NtSetInformation;
static NtQueryDirectoryFileCall NtQueryDirectory;
static NtQueryInformationFileCall NtQueryInformation;
static RtlNtStatusToDosErrorCall ToDosError;

// The values of the native interface that mingw's headers leave out.
constexpr NTSTATUS StatusNameNotFound = NTSTATUS(0xC0000034);  // STATUS_OBJECT_NAME_NOT_FOUND
constexpr NTSTATUS StatusNotADirectory = NTSTATUS(0xC0000103);
constexpr NTSTATUS StatusNameCollision = NTSTATUS(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION
constexpr ULONG OpenNoLink = 0x00200000;  // FILE_OPEN_REPARSE_POINT
constexpr FILE_INFORMATION_CLASS RenameInformation = FILE_INFORMATION_CLASS(10);
constexpr FILE_INFORMATION_CLASS IdBothDirectoryInformation = FILE_INFORMATION_CLASS(37);
constexpr FILE_INFORMATION_CLASS InternalInformation = FILE_INFORMATION_CLASS(6);  // the file's 64-bit index

// A name of the archive in UTF-16, and a file's path on its volume.
constexpr int NameUnits = 260;
constexpr uint32_t PathRecordSize = sizeof(FILE_NAME_INFO) + 2 * 520 * sizeof(wchar_t);
// One listed entry with its name.
constexpr uint32_t ListRecordSize = sizeof(FILE_ID_BOTH_DIR_INFO) + NameUnits * sizeof(wchar_t);

// What a held folder is opened for: making and opening what is below it,
// listing it, reading its attributes.
constexpr ACCESS_MASK FolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                     FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Called on the main thread only, as the slots are taken there.
static HANDLE Slots[HeldFolderSlots];
static uint32_t Users[HeldFolderSlots];

template <typename Call>
static bool Bind(HMODULE dll, const char* name, Call* call)
{
    *call = reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return *call != nullptr;
}

bool BindNativeFileCalls()
{
    HMODULE native = GetModuleHandleA("ntdll.dll");
    return native && Bind(native, "NtCreateFile", &NtCreate) &&
           Bind(native, "NtSetInformationFile", &NtSetInformation) &&
           Bind(native, "NtQueryDirectoryFile", &NtQueryDirectory) &&
           Bind(native, "NtQueryInformationFile", &NtQueryInformation) &&
           Bind(native, "RtlNtStatusToDosError", &ToDosError);
}

static NTSTATUS Failed(NTSTATUS status)
{
    SetLastError(ToDosError(status));
    return status;
}

// UTF-16 of the ANSI name, in units (0 with the last error set).
static int WideName(const char* name, wchar_t wide[NameUnits])
{
    int units = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, NameUnits);
    return units > 0 ? units - 1 : 0;
}

// NtCreateFile of name relative to folder; the status, with *file set on
// success and the last error on failure.
static NTSTATUS CreateIn(HANDLE folder, const wchar_t* name, int units, ACCESS_MASK access, ULONG sharing,
                         ULONG disposition, ULONG options, HANDLE* file)
{
    UNICODE_STRING text = {USHORT(units * sizeof(wchar_t)), USHORT(units * sizeof(wchar_t)),
                           const_cast<wchar_t*>(name)};
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status;
    *file = nullptr;
    NTSTATUS result = NtCreate(file, access | SYNCHRONIZE, &object, &status, nullptr, FILE_ATTRIBUTE_NORMAL, sharing,
                               disposition, options | OpenNoLink | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    return NT_SUCCESS(result) ? result : Failed(result);
}

static HeldFolder TakeSlot(HANDLE folder)
{
    for (HeldFolder i = 0; i < HeldFolderSlots; ++i) {
        if (Users[i] != 0) continue;
        Slots[i] = folder;
        Users[i] = 1;
        return i;
    }
    CloseHandle(folder);
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return NoHeldFolder;
}

HeldFolder HoldCurrentFolder()
{
    HANDLE folder = CreateFileA(".", FolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return folder == INVALID_HANDLE_VALUE ? NoHeldFolder : TakeSlot(folder);
}

void UseHeldFolder(HeldFolder folder)
{
    ++Users[folder];
}

void ReleaseHeldFolder(HeldFolder folder)
{
    if (--Users[folder] == 0) CloseHandle(Slots[folder]);
}

bool SameFile(HANDLE one, HANDLE other)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    return GetFileInformationByHandle(one, &a) && GetFileInformationByHandle(other, &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Whether parent lists name as the folder open at child, no reparse point
// (a link opened as itself shows its reparse bit there too).
// The listing goes through a handle of its own: a listing's name mask holds
// for the handle's first listing only.
static bool ListsAs(HANDLE parent, const wchar_t* name, int units, HANDLE child)
{
    HANDLE lister;
    const ULONG sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (!NT_SUCCESS(CreateIn(parent, L"", 0, FILE_LIST_DIRECTORY, sharing, FILE_OPEN, FILE_DIRECTORY_FILE, &lister)))
        return false;
    alignas(8) uint8_t record[ListRecordSize];
    USHORT bytes = USHORT(units * sizeof(wchar_t));
    UNICODE_STRING mask = {bytes, bytes, const_cast<wchar_t*>(name)};
    IO_STATUS_BLOCK status;
    NTSTATUS listed =
        NtQueryDirectory(lister, nullptr, nullptr, nullptr, &status, record, sizeof record, IdBothDirectoryInformation,
                         TRUE, &mask, TRUE);
    CloseHandle(lister);
    const FILE_ID_BOTH_DIR_INFO* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
    // The held folder's index alone, the number the listing gives: under
    // Wine GetFileInformationByHandle also asks the mount manager for the
    // volume's serial number, about a millisecond a call, for every folder.
    LARGE_INTEGER held;
    // A file system without file ids (FAT) lists 0: there the reparse bit decides alone.
    return NT_SUCCESS(listed) && !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (entry->FileId.QuadPart == 0 ||
            (NT_SUCCESS(NtQueryInformation(child, &status, &held, sizeof held, InternalInformation)) &&
             entry->FileId.QuadPart == held.QuadPart));
}

HeldFolder HoldFolderIn(HeldFolder parent, const char* name, FolderMaking making, TargetKind* kind)
{
    wchar_t wide[NameUnits];
    int units = WideName(name, wide);
    *kind = TargetFolder;
    if (units == 0) return NoHeldFolder;
    HANDLE folder;
    const ULONG sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // Each call for a name that is missing costs Wine a scan of the whole
    // folder for the name in another letter case: the likely step first.
    // A folder made here is opened by the system in a step of its own, so
    // it is checked as any other.
    NTSTATUS opened = StatusNameNotFound;
    if (making != MakeFirst)
        opened = CreateIn(Slots[parent], wide, units, FolderAccess, sharing, FILE_OPEN, FILE_DIRECTORY_FILE, &folder);
    if (opened == StatusNameNotFound)
        opened = CreateIn(Slots[parent], wide, units, FolderAccess, sharing, FILE_CREATE, FILE_DIRECTORY_FILE, &folder);
    if (opened == StatusNameCollision && making == MakeFirst)
        opened = CreateIn(Slots[parent], wide, units, FolderAccess, sharing, FILE_OPEN, FILE_DIRECTORY_FILE, &folder);
    if (opened == StatusNotADirectory) {
        *kind = TargetFile;
        SetLastError(ERROR_ALREADY_EXISTS);
    }
    if (!NT_SUCCESS(opened)) return NoHeldFolder;
    if (!ListsAs(Slots[parent], wide, units, folder)) {
        CloseHandle(folder);
        *kind = TargetLink;
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return NoHeldFolder;
    }
    return TakeSlot(folder);
}

bool StillHeldIn(HeldFolder parent, const char* name, HeldFolder child)
{
    wchar_t wide[NameUnits];
    int units = WideName(name, wide);
    return units != 0 && ListsAs(Slots[parent], wide, units, Slots[child]);
}

HANDLE CreateFileIn(HeldFolder folder, const char* name)
{
    wchar_t wide[NameUnits];
    int units = WideName(name, wide);
    HANDLE file;
    if (units == 0 || !NT_SUCCESS(CreateIn(Slots[folder], wide, units, GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &file)))
        return INVALID_HANDLE_VALUE;
    return file;
}

HANDLE OpenFileIn(HeldFolder folder, const char* name, ACCESS_MASK access)
{
    wchar_t wide[NameUnits];
    int units = WideName(name, wide);
    HANDLE file;
    const ULONG sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (units == 0 || !NT_SUCCESS(CreateIn(Slots[folder], wide, units, access, sharing, FILE_OPEN, 0, &file)))
        return INVALID_HANDLE_VALUE;
    return file;
}

// The path of file on its volume, in record; its length in units, or -1.
static int PathOnVolume(HANDLE file, uint8_t* record)
{
    if (!GetFileInformationByHandleEx(file, FileNameInfo, record, PathRecordSize - sizeof(wchar_t))) return -1;
    return int(reinterpret_cast<FILE_NAME_INFO*>(record)->FileNameLength / sizeof(wchar_t));
}

bool LiesInFolder(HANDLE file, HeldFolder folder, const char* name)
{
    // Static: two paths would pass the page a stack frame may take unprobed.
    alignas(8) static uint8_t filePath[PathRecordSize], folderPath[PathRecordSize];
    wchar_t wide[NameUnits];
    int units = WideName(name, wide);
    int fileUnits = PathOnVolume(file, filePath);
    int folderUnits = PathOnVolume(Slots[folder], folderPath);
    if (units == 0 || fileUnits < 0 || folderUnits < 0) return false;
    const wchar_t* path = reinterpret_cast<FILE_NAME_INFO*>(filePath)->FileName;
    const wchar_t* above = reinterpret_cast<FILE_NAME_INFO*>(folderPath)->FileName;
    // A root ("\") ends in its backslash already.
    int folderEnd = folderUnits > 0 && above[folderUnits - 1] == L'\\' ? folderUnits - 1 : folderUnits;
    return fileUnits == folderEnd + 1 + units && path[folderEnd] == L'\\' &&
           CompareStringOrdinal(path, folderEnd, above, folderEnd, TRUE) == CSTR_EQUAL &&
           CompareStringOrdinal(path + folderEnd + 1, units, wide, units, TRUE) == CSTR_EQUAL;
}

bool RenameInFolder(HANDLE file, HeldFolder folder, const char* name, bool replace)
{
    alignas(8) uint8_t record[sizeof(FILE_RENAME_INFO) + NameUnits * sizeof(wchar_t)];
    FILE_RENAME_INFO* rename = reinterpret_cast<FILE_RENAME_INFO*>(record);
    int units = WideName(name, rename->FileName);
    if (units == 0) return false;
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = Slots[folder];
    rename->FileNameLength = DWORD(units * sizeof(wchar_t));
    IO_STATUS_BLOCK status;
    NTSTATUS renamed = NtSetInformation(file, &status, rename, sizeof record, RenameInformation);
    if (NT_SUCCESS(renamed)) return true;
    Failed(renamed);
    return false;
}

void DeleteAndClose(HANDLE file)
{
    FILE_BASIC_INFO plain = {};  // times of 0 stay as they are
    plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &plain, sizeof plain);
    FILE_DISPOSITION_INFO gone = {TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(file);
}
