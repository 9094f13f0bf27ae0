// see held_output.h
#include <windows.h>

#include "extractor/console_output.h"
#include "extractor/held_output.h"
#include "extractor/program_host.h"
#include "extractor/tolvex_abort.h"

#include <cstring>

// Each piece held: its sink (1 for the console), its length in two bytes,
// its bytes. An entry writes a path line of up to 513 bytes and up to
// eleven pieces of stars; the room left for one is checked before each.
constexpr uint32_t HeldOutputSize = 16384;
constexpr uint32_t PieceHeaderSize = 3;
constexpr uint32_t EntryOutputLimit = 1024;

static uint8_t Held[HeldOutputSize];
static volatile uint32_t HeldBytes = 0;
static uint32_t HeldBase = 0;  // the mark of Held[0]
static bool Holding = false;

void HoldOutput()
{
    Holding = true;
}

uint32_t HeldMark()
{
    return HeldBase + HeldBytes;
}

bool HeldOutputNearlyFull()
{
    return HeldBytes > HeldOutputSize - EntryOutputLimit;
}

// Only the main thread holds text. The control handler may show what is
// held at any moment: a piece counts once its bytes are in place.
bool HoldText(bool console, const char* text, uint32_t length)
{
    if (!Holding || HeldBytes + PieceHeaderSize + length > HeldOutputSize) return false;
    uint8_t* piece = Held + HeldBytes;
    piece[0] = console;
    piece[1] = uint8_t(length);
    piece[2] = uint8_t(length >> 8);
    memcpy(piece + PieceHeaderSize, text, length);
    __asm__ __volatile__("" : : : "memory");  // the bytes before the count
    HeldBytes = HeldBytes + PieceHeaderSize + length;
    return true;
}

void WriteToOutput(const char* text, uint32_t length)
{
    if (!HoldText(false, text, length)) ShowOnOutput(text, length);
}

void WriteToConsole(const char* text, uint32_t length)
{
    if (!HoldText(true, text, length)) ShowOnConsole(text, length);
}

void ReleaseHeldOutput(uint32_t mark)
{
    LockTargets();
    Holding = false;
    for (uint32_t at = 0; at < mark - HeldBase;) {
        const uint8_t* piece = Held + at;
        uint32_t length = piece[1] | uint32_t(piece[2]) << 8;
        const char* text = reinterpret_cast<const char*>(piece + PieceHeaderSize);
        if (piece[0]) ShowOnConsole(text, length);
        else ShowOnOutput(text, length);
        at += PieceHeaderSize + length;
    }
    HeldBase += HeldBytes;
    HeldBytes = 0;
    UnlockTargets();
}
