// see frame_workers.h
#include <windows.h>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/frame_workers.h"
#include "extractor/thread_budget.h"

// A model takes about 280 KB and a slot 96 KiB. The first worker takes over
// the process-wide model and the reader's own buffers, which the main
// thread no longer uses; each further one adds a model and a slot. Eight
// keep the program's own memory within 4 MiB; past eight the main thread,
// which reads every frame and writes every decoded byte, is the limit, and
// more workers only wait (see docs/benchmarks.md).
constexpr uint32_t WorkerLimit = 8;
// The decoder's frames are shallow; the reservation is the default's tenth.
constexpr DWORD WorkerStackSize = 64 * 1024;

static uint8_t SlotPayloads[WorkerLimit - 1][FrameSlotBufferSize];
static uint8_t SlotOutputs[WorkerLimit - 1][FrameOutputLimit];
static BlockDecoderModel Models[WorkerLimit - 1];
static FrameSlot Slots[WorkerLimit];
static FrameWorkers Pool;
// A worker's slot is busy from its start until it is decoded. Condition
// variables, not events: under Wine an event's every set and wait is a
// trip to its server, which serves every thread in turn.
static CRITICAL_SECTION PoolLock;
static CONDITION_VARIABLE WorkReady[WorkerLimit];
static CONDITION_VARIABLE FrameDone;
static bool Busy[WorkerLimit];
static bool MainWaits = false;

static DWORD WINAPI WorkerMain(void* parameter)
{
    uint32_t index = uint32_t(reinterpret_cast<uintptr_t>(parameter));
    EnterCriticalSection(&PoolLock);
    for (;;) {
        while (!Busy[index]) SleepConditionVariableCS(&WorkReady[index], &PoolLock, INFINITE);
        LeaveCriticalSection(&PoolLock);
        DecodeFrameSlot(&Slots[index]);
        EnterCriticalSection(&PoolLock);
        Busy[index] = false;
        if (MainWaits) WakeConditionVariable(&FrameDone);
    }
}

// The main thread's last error belongs to the step that failed, if any:
// handing frames over must not change it.
static void StartSlot(void*, uint32_t index)
{
    DWORD error = GetLastError();
    EnterCriticalSection(&PoolLock);
    Busy[index] = true;
    LeaveCriticalSection(&PoolLock);
    WakeConditionVariable(&WorkReady[index]);
    SetLastError(error);
}

static void FinishSlot(void*, uint32_t index)
{
    DWORD error = GetLastError();
    EnterCriticalSection(&PoolLock);
    MainWaits = true;
    while (Busy[index]) SleepConditionVariableCS(&FrameDone, &PoolLock, INFINITE);
    MainWaits = false;
    LeaveCriticalSection(&PoolLock);
    SetLastError(error);
}

// Makes worker index: its model and its thread.
static bool MakeWorker(uint32_t index)
{
    FrameSlot& slot = Slots[index];
    if (index == 0) {
        EntryFrameBuffers(&slot.buffer, &slot.output);
        slot.model = ProcessBlockDecoderModel();
    } else {
        BlockDecoderModel* model = &Models[index - 1];
        if (SetUpBlockDecoderModel(model) != 0) return false;
        slot.buffer = SlotPayloads[index - 1];
        slot.output = SlotOutputs[index - 1];
        slot.model = model;
    }
    HANDLE thread = CreateThread(nullptr, WorkerStackSize, WorkerMain, reinterpret_cast<void*>(uintptr_t(index)),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread) {
        CloseHandle(thread);
        return true;
    }
    if (index != 0) ReleaseBlockDecoderModel(slot.model);
    return false;
}

void StartFrameWorkers()
{
    DWORD error = GetLastError();
    uint32_t budget = ThreadBudget();
    uint32_t wanted = budget < WorkerLimit ? budget : WorkerLimit;
    uint32_t count = 0;
    InitializeCriticalSection(&PoolLock);
    // One worker alone would only take turns with the main thread.
    if (wanted >= 2) {
        while (count < wanted && MakeWorker(count)) ++count;
    }
    // A worker made without a partner waits for ever and is never asked.
    if (count >= 2) {
        Pool.count = count;
        Pool.slots = Slots;
        Pool.start = StartSlot;
        Pool.finish = FinishSlot;
        SetFrameWorkers(&Pool);
    }
    SetLastError(error);
}
