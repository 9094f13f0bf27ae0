// The few C library calls of Tolvex.exe, over kernel32 alone. Linking
// msvcrt.dll would load it, and what it loads, while the program starts,
// before the DLL search can be limited to the system folder; with these the
// program imports nothing but kernel32.dll.
#include <windows.h>

#include <cstddef>
#include <cstdint>

extern "C" {

void* calloc(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * size);
    // HeapAlloc sets no error of its own; the exit routine reports this one.
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

void free(void* block)
{
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

// The string instructions: short, and as fast as a loop for these sizes.
void* memcpy(void* destination, const void* source, size_t count)
{
    void* d = destination;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    if (d <= s || d >= s + count) return memcpy(destination, source, count);
    // Overlapping with the destination behind the source: copy from the end.
    d += count - 1;
    s += count - 1;
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    void* d = destination;
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

void* memchr(const void* text, int value, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(text);
    for (; count != 0; ++p, --count)
        if (*p == uint8_t(value)) return const_cast<uint8_t*>(p);
    return nullptr;
}

size_t strlen(const char* text)
{
    const char* p = text;
    while (*p) ++p;
    return size_t(p - text);
}

char* strcpy(char* destination, const char* source)
{
    char* d = destination;
    while ((*d++ = *source++) != 0) {
    }
    return destination;
}

}  // extern "C"
