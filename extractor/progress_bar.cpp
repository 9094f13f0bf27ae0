// see progress_bar.h
#include "extractor/progress_bar.h"
#include "extractor/program_host.h"

static uint32_t ProgressTotal = 0;
static uint32_t ProgressStep = 0;
static int32_t StarsDrawn = 0;
static int32_t StarsDue = 0;
static bool HoldCompletion = false;

void ProgressBegin(uint32_t total, bool holdCompletion)
{
    ProgressTotal = total;
    ProgressStep = total / ProgressStars;
    StarsDrawn = 0;
    StarsDue = 0;
    HoldCompletion = holdCompletion;
}

// One write for all the stars due, and the line end when asked: each
// console write is a system call.
static void DrawDue(bool lineEnd)
{
    char text[ProgressStars + 2];
    uint32_t length = 0;
    for (int32_t i = StarsDrawn; i < StarsDue; ++i) text[length++] = '*';
    StarsDrawn = StarsDue;
    if (lineEnd) {
        text[length++] = '\r';
        text[length++] = '\n';
    }
    if (length != 0) WriteToConsole(text, length);
}

void ProgressAdvance(uint32_t done)
{
    int32_t target = ProgressStars;
    if (done < ProgressTotal && ProgressStep != 0) target = int32_t(done / ProgressStep);
    if (target > StarsDue) StarsDue = target;
    if (HoldCompletion && StarsDue == ProgressStars) return;
    DrawDue(false);
}

void ProgressFlush()
{
    DrawDue(false);
}

void ProgressEnd()
{
    StarsDue = ProgressStars;
    DrawDue(true);
}
