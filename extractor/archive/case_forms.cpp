// see case_forms.h
#include "extractor/archive/case_forms.h"

void JoinCaseForms(uint16_t* units, uint32_t count)
{
    // Each case: a character one system leaves alone, and the capital the
    // other makes of it. Compares in code rather than a table: no constant
    // data in the self-extractor for three pairs.
    for (uint32_t i = 0; i < count; ++i) {
        switch (units[i]) {
        case 0x0131: units[i] = 0x0049; break;  // dotless i: I
        case 0x00B5: units[i] = 0x039C; break;  // micro sign: capital Mu
        case 0x03C2: units[i] = 0x03A3; break;  // final sigma: capital Sigma
        default: break;
        }
    }
}
