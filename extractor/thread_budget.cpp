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
    // The value's leading digits, at most ten of them; none reads as no limit.
    static char text[12];
    DWORD length = GetEnvironmentVariableA(ThreadBudgetVariable, text, sizeof text - 1);
    uint32_t limit = 0;
    for (const char* p = text; length < sizeof text - 1 && *p >= '0' && *p <= '9'; ++p)
        limit = limit * 10 + uint32_t(*p - '0');
    if (limit != 0 && limit < budget) budget = limit;
    return budget;
}
