// see thread_budget.h
#include <windows.h>

#include "extractor/thread_budget.h"

uint32_t ThreadBudget()
{
    static uint32_t budget = 0;
    if (budget != 0) return budget;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    budget = info.dwNumberOfProcessors != 0 ? info.dwNumberOfProcessors : 1;
    char text[12];
    DWORD length = GetEnvironmentVariableA(ThreadBudgetVariable, text, sizeof text);
    if (length != 0 && length < sizeof text) {
        uint32_t limit = 0;
        DWORD i = 0;
        for (; i < length && text[i] >= '0' && text[i] <= '9' && limit < 1000; ++i)
            limit = limit * 10 + uint32_t(text[i] - '0');
        // Anything but a plain positive number leaves the budget as it was.
        if (i == length && limit != 0 && limit < budget) budget = limit;
    }
    return budget;
}
