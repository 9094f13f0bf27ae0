#include "dll_planting.h"

#include "tests/support/wine_runner.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const char* const RecordName = "planted_dll_loaded.txt";

}  // namespace

bool PlantDll(const std::string& folder, const std::string& name)
{
    std::error_code error;
    fs::remove(folder + "/" + RecordName, error);
    if (!fs::exists(VEXO_PLANTED_DLL)) return false;
    return fs::copy_file(VEXO_PLANTED_DLL, folder + "/" + name, fs::copy_options::overwrite_existing, error);
}

std::string PlantedDllLoads(const std::string& folder)
{
    return ReadText(folder + "/" + RecordName);
}

std::string PlantedDllOverride(const std::string& names)
{
    return names + "=n,b";
}

std::string DllSearchProbe()
{
    return VEXO_DLL_SEARCH_PROBE;
}

namespace {

uint32_t Read32(const std::string& b, size_t at)
{
    if (at + 4 > b.size()) return 0;
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

uint16_t Read16(const std::string& b, size_t at)
{
    if (at + 2 > b.size()) return 0;
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

// File offset of a relative virtual address, through the section table.
bool RvaToOffset(const std::string& b, size_t sections, uint16_t count, uint32_t rva, size_t* offset)
{
    for (uint16_t i = 0; i < count; ++i) {
        size_t s = sections + size_t(i) * 40;
        uint32_t virtualSize = Read32(b, s + 8), address = Read32(b, s + 12);
        uint32_t rawSize = Read32(b, s + 16), raw = Read32(b, s + 20);
        uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
        if (rva >= address && rva < address + span) {
            *offset = size_t(raw) + (rva - address);
            return *offset < b.size();
        }
    }
    return false;
}

std::string NameAt(const std::string& b, size_t at)
{
    size_t end = b.find('\0', at);
    return end == std::string::npos ? std::string() : b.substr(at, end - at);
}

}  // namespace

std::vector<std::string> ImportedDllNames(const std::string& exePath, bool* tableReadable)
{
    *tableReadable = false;
    std::vector<std::string> names;
    std::string b = ReadText(exePath);
    if (b.size() < 64 || b.compare(0, 2, "MZ") != 0) return names;
    size_t pe = Read32(b, 60);
    if (b.compare(pe, 4, std::string("PE\0\0", 4)) != 0) return names;
    uint16_t sectionCount = Read16(b, pe + 6);
    uint16_t optionalSize = Read16(b, pe + 20);
    size_t optional = pe + 24;
    bool plus = Read16(b, optional) == 0x20B;
    size_t directories = optional + (plus ? 112 : 96);
    size_t sections = optional + optionalSize;
    // Directory 1: imports (20-byte descriptors, name at +12); 13: delay
    // imports (32-byte descriptors, name at +4). Each list ends with a zero entry.
    const struct {
        int index;
        size_t entrySize, nameField;
    } tables[] = {{1, 20, 12}, {13, 32, 4}};
    for (const auto& t : tables) {
        uint32_t rva = Read32(b, directories + size_t(t.index) * 8);
        if (rva == 0) continue;
        size_t at = 0;
        if (!RvaToOffset(b, sections, sectionCount, rva, &at)) return {};
        for (;; at += t.entrySize) {
            uint32_t nameRva = Read32(b, at + t.nameField);
            if (nameRva == 0) break;
            size_t nameAt = 0;
            if (!RvaToOffset(b, sections, sectionCount, nameRva, &nameAt)) return {};
            names.push_back(NameAt(b, nameAt));
        }
    }
    *tableReadable = true;
    return names;
}

bool IsSystemDllName(const std::string& name)
{
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    for (const char* system : {"kernel32.dll", "msvcrt.dll", "user32.dll", "shell32.dll", "advapi32.dll"}) {
        if (lower == system) return true;
    }
    return false;
}
