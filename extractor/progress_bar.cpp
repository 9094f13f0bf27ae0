// see progress_bar.h
#include "extractor/progress_bar.h"
#include "extractor/program_host.h"

static uint32_t ProgressTotal = 0;
static uint32_t ProgressStep = 0;
static int32_t StarsDrawn = 0;

void ProgressBegin(uint32_t total)
{
    ProgressTotal = total;
    ProgressStep = total / ProgressStars;
    StarsDrawn = 0;
}

void ProgressAdvance(uint32_t done)
{
    int32_t target = ProgressStars;
    if (done < ProgressTotal && ProgressStep != 0) target = int32_t(done / ProgressStep);
    // One write for all the stars due: each console write is a system call.
    char stars[ProgressStars];
    for (int32_t i = 0; i < ProgressStars; ++i) stars[i] = '*';
    if (StarsDrawn < target) {
        WriteToConsole(stars, uint32_t(target - StarsDrawn));
        StarsDrawn = target;
    }
}
