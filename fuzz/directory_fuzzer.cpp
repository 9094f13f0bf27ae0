// The archive reader over arbitrary bytes: ReadDirectory, then every entry
// decoded into a sink that only counts. The key question is answered with
// "k" and the password question with "p", the keys of the seed archives.
// Once the directory is accepted, every name and every path that
// extraction would make (each folder's, each file's) must stay below the
// extraction root: this target checks each name and splits the paths again
// with its own rules, and stops on a component that is empty, only dots and
// blanks (".", ".."), ends in a dot or a blank, holds a separator or a
// colon, or names a device; and on two entries of one folder whose names
// are the same once ASCII letters outside double-byte characters are
// folded, which every fold of the reader takes for one name.
#include "extractor/archive/archive_host.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "tests/support/archive_test_host.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

static char Upper(uint8_t c)
{
    return c >= 'a' && c <= 'z' ? char(c - 32) : char(c);
}

// Windows opens these as devices whatever folder they are in, also with an
// extension and with blanks before the dot.
static bool NamesDevice(const uint8_t* name, size_t length)
{
    size_t stem = 0;
    while (stem < length && name[stem] != '.') ++stem;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    char upper[8] = {};
    if (stem < 3 || stem > 7) return false;
    for (size_t i = 0; i < stem; ++i) upper[i] = Upper(name[i]);
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : devices)
        if (strcmp(upper, device) == 0) return true;
    // The superscript digits one to three count as port numbers too: one
    // byte each in 1252, two in 949.
    uint8_t digit = uint8_t(upper[3]), second = uint8_t(upper[4]);
    bool port = memcmp(upper, "COM", 3) == 0 || memcmp(upper, "LPT", 3) == 0;
    if (stem == 5) return port && digit == 0xA9 && second >= 0xF6 && second <= 0xF8;
    bool numbered = port && ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3);
    return stem == 4 && numbered;
}

static void CheckComponent(const uint8_t* name, size_t length)
{
    if (length == 0) abort();
    bool onlyDotsAndBlanks = true;
    for (size_t i = 0; i < length; ++i) {
        if (IsCodePageLeadByte(name[i])) {
            if (i + 1 == length) abort();  // the trail byte would be the separator
            if (name[i + 1] < 0x40) abort();  // no code page's second byte: '/', ':' or '.' on its own
            ++i;
            onlyDotsAndBlanks = false;
            continue;
        }
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':' || name[i] == 0) abort();
        if (name[i] != '.' && name[i] != ' ') onlyDotsAndBlanks = false;
    }
    if (onlyDotsAndBlanks || NamesDevice(name, length)) abort();
    if (name[length - 1] == '.' || name[length - 1] == ' ') {
        // Only a second byte could end so, and none is below 0x40.
        abort();
    }
}

// The name with ASCII letters in capitals, double-byte characters as they are.
static std::string AsciiFolded(const char* name)
{
    std::string folded(name);
    for (size_t i = 0; i < folded.size(); ++i) {
        if (IsCodePageLeadByte(uint8_t(folded[i])) && i + 1 < folded.size()) {
            ++i;
            continue;
        }
        folded[i] = Upper(uint8_t(folded[i]));
    }
    return folded;
}

// Each entry's folder (record index + 1, 0 for the root) and folded name
// must be new.
static void CheckNewName(std::set<std::pair<uint32_t, std::string>>* seen, uint16_t folder, const char* name)
{
    uint32_t parent = folder == NoFolder ? 0 : uint32_t(folder) + 1;
    if (!seen->insert({parent, AsciiFolded(name)}).second) abort();
}

// A path "A\B\" or "A\B\name" as extraction builds it below the root; gives
// the number of components.
static uint32_t CheckPath(const char* path)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
    size_t length = strlen(path), start = 0;
    uint32_t components = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && IsCodePageLeadByte(p[i]) && i + 1 < length) {
            ++i;
            continue;
        }
        if (i == length || p[i] == '\\') {
            if (i == length && start == length) break;  // a folder path ends in its separator
            CheckComponent(p + start, i - start);
            ++components;
            start = i + 1;
        }
    }
    return components;
}

static int32_t CountBytes(void* context, const uint8_t* bytes, uint32_t count)
{
    // Touch every byte so that the sanitizers see each one handed out.
    uint64_t* total = static_cast<uint64_t*>(context);
    for (uint32_t i = 0; i < count; ++i) *total += bytes[i];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ResetHost(std::vector<uint8_t>(data, data + size), "k", "p");
    // Lead bytes of a double-byte code page, so that names with them are
    // read as the extractor reads them under such a code page.
    TestHost::doubleByteNames = true;
    if (ReadDirectory() == 0) {
        const ArchiveDirectory& d = LoadedDirectory();
        uint32_t longest = LongestEntryPath();
        // Room for the longest folder path that counts as one, and a name.
        static char path[1 << 18];
        std::set<std::pair<uint32_t, std::string>> seen;
        for (uint16_t i = 0; i < d.folderCount; ++i) {
            // Each name alone, since a backslash inside one would only add a level.
            FolderRecord folder;
            GetFolderRecord(i, &folder);
            const char* name = ResolveName(folder.nameRef);
            CheckComponent(reinterpret_cast<const uint8_t*>(name), strlen(name));
            CheckNewName(&seen, d.folderParents[i], name);
            uint32_t length = WriteFolderPath(i, '\\', path, sizeof path);
            if (length == PathTooLong) continue;
            if (length != strlen(path) || length > longest) abort();
            // A tree: no folder lies deeper than there are folders.
            if (CheckPath(path) > d.folderCount) abort();
        }
        uint64_t total = 0;
        for (uint32_t i = 0; i < d.fileCount; ++i) {
            FileRecord file;
            GetFileRecord(i, &file);
            path[0] = 0;
            uint32_t length = 0;
            uint16_t folder = FindFolderIndex(file.folderId);
            if (file.folderId != 0) {
                if (folder == NoFolder) abort();
                length = WriteFolderPath(folder, '\\', path, sizeof path - 65536);
            }
            const char* name = ResolveName(file.nameRef);
            CheckComponent(reinterpret_cast<const uint8_t*>(name), strlen(name));
            CheckNewName(&seen, folder, name);
            if (length != PathTooLong) {
                strcpy(path + length, name);
                if (CheckPath(path) == 0 || strlen(path) > longest) abort();
            }
            DecodeEntry(file, CountBytes, &total);
        }
    }
    FreeDirectory();
    return 0;
}
