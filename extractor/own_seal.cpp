// see own_seal.h
#include "extractor/own_seal.h"
#include "extractor/archive/seal_check.h"

// The slot: the packing tool finds it in the program's file by its marker
// and fills in the fields; as built they are zero. It sits at the end of
// the code section, read-only like .rdata, which had no room left for it
// (24 bytes there would have added a whole 512-byte block to the file).
__attribute__((section(".text$seal"))) static const uint8_t OwnSealSlot[SealSlotSize] = {
    SealMarker[0], SealMarker[1], SealMarker[2],  SealMarker[3],  SealMarker[4],  SealMarker[5],
    SealMarker[6], SealMarker[7], SealMarker[8],  SealMarker[9],  SealMarker[10], SealMarker[11],
    SealMarker[12], SealMarker[13], SealMarker[14], SealMarker[15]};

int32_t CheckOwnSeal()
{
    const uint8_t* fields = OwnSealSlot + SealMarkerSize;
    // The compiler sees zero fields here and would drop the check: what
    // the slot holds is known only once the package is written.
    __asm__("" : "+r"(fields));
    return CheckArchiveSeal(fields);
}
