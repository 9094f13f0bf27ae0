// The code page of the names for the tool's run. See stored_names.h.
#include "vexopack/tree/stored_names.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "extractor/archive/directory_reader.h"
#include "vexopack/system/name_code_page.h"
#include "vexopack/system/platform.h"

namespace {

constexpr size_t CodePageDigitsLimit = 5;
const char* CodePageChoices =
    "1252 for Western Europe and the Americas, 1250 Central Europe, 1251 Cyrillic, 932 Japanese, "
    "936 Simplified Chinese, 949 Korean, 950 Traditional Chinese";

uint32_t GivenCodePage = NoCodePageGiven;

// The system's form of each name of the loaded directory, by NameRef.
std::unordered_map<uint32_t, std::string> SystemNames;

bool IsAscii(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (uint8_t(text[i]) >= 0x80) return false;
    return true;
}

// Stored bytes for a message: ASCII as it is, every other byte and the
// backslash (a second byte, perhaps) as \xNN.
std::string Escaped(const char* stored)
{
    std::string out;
    for (const char* p = stored; *p != 0; ++p) {
        uint8_t c = uint8_t(*p);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", unsigned(c));
            out += hex;
        }
    }
    return out;
}

// The code page form of name; NameConverted or why not.
int32_t ToStored(const std::string& name, std::string* stored)
{
    if (IsAscii(name.data(), name.size())) {
        *stored = name;
        return NameConverted;
    }
    char out[NameConvertedLimit + 1];
    uint32_t length = 0;
    int32_t result = NameToCodePage(GivenCodePage, name.data(), uint32_t(name.size()), out, &length);
    if (result == NameConverted) stored->assign(out, length);
    return result;
}

// A stored name in the tool's form, UTF-8: from the reading code page.
int32_t ToSystem(const char* stored, std::string* name)
{
    size_t storedLength = strlen(stored);
    if (IsAscii(stored, storedLength)) {
        *name = stored;
        return NameConverted;
    }
    char utf8[NameConvertedLimit + 1];
    uint32_t length = 0;
    int32_t result = NameFromCodePage(ReadingNameCodePage(), stored, uint32_t(storedLength), utf8, &length);
    if (result == NameConverted) name->assign(utf8, length);
    return result;
}

// The path of folder record index in the system's form as far as its
// names are converted, the others escaped; for messages.
std::string ShownFolderPath(uint16_t index)
{
    std::string path;
    for (uint16_t i = index; i != NoFolder; i = LoadedDirectory().folderParents[i]) {
        FolderRecord record;
        GetFolderRecord(i, &record);
        auto known = SystemNames.find(record.nameRef);
        path = (known != SystemNames.end() ? known->second : Escaped(ResolveName(record.nameRef))) +
               PathSeparator() + path;
    }
    return path;
}

}  // namespace

std::string ParseCodePage(const std::string& text, uint32_t* codePage)
{
    uint32_t n = 0;
    bool digits = !text.empty() && text.size() <= CodePageDigitsLimit;
    for (char c : text) {
        if (c < '0' || c > '9') digits = false;
        n = n * 10 + uint32_t(c - '0');
    }
    if (!digits || !IsNameCodePage(n))
        return "--code-page takes the ANSI code page of the machines the package is for (" +
               std::string(CodePageChoices) + "; also 874 and 1253 to 1258), not '" + text + "'";
    *codePage = n;
    return "";
}

void SetNameCodePage(uint32_t codePage)
{
    GivenCodePage = codePage;
}

uint32_t ReadingNameCodePage()
{
    return GivenCodePage != NoCodePageGiven ? GivenCodePage : DefaultNameCodePage;
}

uint32_t StoredNameCodePage()
{
    return GivenCodePage;
}

std::string CheckStoredName(const std::string& name, const std::string& shown)
{
    if (IsAscii(name.data(), name.size())) return "";
    // Windows' tables give the bytes that 1252 and 932 leave unassigned
    // for U+0080 to U+009F, which the readers refuse as control characters.
    for (size_t i = 0; i + 1 < name.size(); ++i)
        if (uint8_t(name[i]) == 0xC2 && uint8_t(name[i + 1]) < 0xA0)
            return "the name of '" + shown + "' holds a control character, which no package name may";
    if (GivenCodePage == NoCodePageGiven)
        return "the name of '" + shown + "' is not plain ASCII; give --code-page with the code page of the machines "
               "the package is for (" + CodePageChoices + ")";
    std::string stored;
    int32_t result = ToStored(name, &stored);
    if (result == NameTooLong) return "the name of '" + shown + "' is longer than a Windows name can be";
    if (result != NameConverted)
        return "the name of '" + shown + "' cannot be written exactly in code page " +
               std::to_string(GivenCodePage) + "; give --code-page with the code page of the machines the "
               "package is for (" + CodePageChoices + ")";
    if (HasBackslashTrailByte(GivenCodePage, stored.data(), uint32_t(stored.size())))
        fprintf(stderr,
                "vexopack: warning: the name of '%s' holds a character whose second byte in code page %u "
                "is a backslash on single-byte machines; it extracts only on machines of code page %u\n",
                shown.c_str(), unsigned(GivenCodePage), unsigned(GivenCodePage));
    return "";
}

std::string StoredName(const std::string& name)
{
    std::string stored;
    return ToStored(name, &stored) == NameConverted ? stored : name;
}

std::vector<std::string> StoredNames(const std::vector<std::string>& names)
{
    std::vector<std::string> stored;
    stored.reserve(names.size());
    for (const std::string& name : names) stored.push_back(StoredName(name));
    return stored;
}

std::string ConvertLoadedNames(const std::string& file)
{
    SystemNames.clear();
    const ArchiveDirectory& d = LoadedDirectory();
    // "" once the name of nameRef, in the folder of record index folder,
    // has its system's form; else the refusal.
    auto convert = [&](uint32_t nameRef, uint16_t folder) -> std::string {
        if (SystemNames.count(nameRef) != 0) return "";
        std::string name;
        const char* stored = ResolveName(nameRef);
        // No Windows name holds one, and on a terminal it would move the
        // cursor or start a line, so that list showed another name than
        // extract wrote. No second byte of a double-byte character is
        // below 0x40 or 0x7F.
        bool control = false;
        for (const char* p = stored; *p != 0; ++p) control = control || uint8_t(*p) < 0x20 || uint8_t(*p) == 0x7F;
        int32_t result = control ? NameNotInCodePage : ToSystem(stored, &name);
        // The same for U+0080 to U+009F (UTF-8 0xC2 0x80 to 0xC2 0x9F),
        // which Windows makes of the bytes that 1252 and 932 leave
        // unassigned: a terminal takes U+009D, say, for the start of a
        // command.
        for (size_t i = 0; result == NameConverted && i + 1 < name.size(); ++i)
            control = control || (uint8_t(name[i]) == 0xC2 && uint8_t(name[i + 1]) < 0xA0);
        if (control) result = NameNotInCodePage;
        if (result == NameConverted) {
            SystemNames[nameRef] = name;
            return "";
        }
        std::string why = "is not text of code page " + std::to_string(ReadingNameCodePage());
        if (result == NameTooLong) why = "is too long once converted";
        std::string shown = (folder == NoFolder ? "" : ShownFolderPath(folder)) + Escaped(stored);
        if (control)
            return "'" + file + "': the name of '" + shown + "' holds a control character, which no Windows name can";
        return "'" + file + "': the name of '" + shown + "' " + why +
               "; give --code-page with the code page the package was made for";
    };
    // Parents come before their subfolders in the table, so a refusal
    // shows the converted path above the name.
    std::string error;
    for (uint16_t i = 0; error.empty() && i < d.folderCount; ++i) {
        FolderRecord record;
        GetFolderRecord(i, &record);
        error = convert(record.nameRef, d.folderParents[i]);
    }
    for (uint32_t i = 0; error.empty() && i < d.fileCount; ++i) {
        FileRecord record;
        GetFileRecord(i, &record);
        error = convert(record.nameRef, FindFolderIndex(record.folderId));
    }
    return error;
}

const char* SystemName(uint32_t nameRef)
{
    // Only names of the directory are asked for, and every one of them was
    // converted.
    auto known = SystemNames.find(nameRef);
    return known != SystemNames.end() ? known->second.c_str() : ResolveName(nameRef);
}
