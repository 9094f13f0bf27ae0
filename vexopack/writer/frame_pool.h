#pragma once
#include <cstdint>

// Worker threads for frames: frames are independent, so a batch of them is
// encoded or decoded on several threads at once while the caller keeps
// their order. Whatever the thread count, each frame's bytes are the same,
// so an archive packed on several threads is byte for byte the one packed
// on one.

constexpr uint32_t PoolThreadLimit = 64;
constexpr uint32_t PoolFramesPerThread = 8;  // a batch: enough frames that no thread waits for the others long

struct FramePool;

// The work for frame index of a batch. thread (0 to threads - 1) tells the
// task which of its per-thread objects (encoder, decoder model) to use: no
// two calls with the same thread run at once. Thread 0 is the caller's.
typedef void (*FrameTask)(void* context, uint32_t thread, uint32_t index);

// Starts threads - 1 workers (the calling thread is the last one). Returns
// nullptr for threads 0 or 1, or when no worker could start: RunFrameTasks
// then runs every task on the caller. threads above PoolThreadLimit count
// as the limit; fewer workers than asked for may start.
FramePool* StartFramePool(uint32_t threads);

// Ends the workers and releases the pool; nullptr is allowed.
void StopFramePool(FramePool* pool);

// The threads that run tasks, the caller included: 1 for nullptr.
uint32_t FramePoolThreads(const FramePool* pool);

// Runs task(context, thread, i) for every i below count, on the pool's
// threads and the caller's, and returns when all are done. pool may be
// nullptr.
void RunFrameTasks(FramePool* pool, FrameTask task, void* context, uint32_t count);

// The same in two steps, so that the caller can do other work while the
// workers run the tasks: StartFrameTasks hands the batch to the workers and
// returns; FinishFrameTasks (with the same arguments) runs what is left on
// the caller and returns when all are done. Without a pool, the tasks all
// run in FinishFrameTasks. One batch at a time: every StartFrameTasks is
// followed by its FinishFrameTasks before the next.
void StartFrameTasks(FramePool* pool, FrameTask task, void* context, uint32_t count);
void FinishFrameTasks(FramePool* pool, FrameTask task, void* context, uint32_t count);

// Single tasks, for a caller that keeps several in flight and takes them
// back one by one in an order of its own (whole entries, or the frames of
// one entry, that go to a sink in order). The caller owns each ticket and
// fills task, context and index; the pool keeps its state. PostFrameTask
// hands the ticket to the next free worker and returns; urgent tickets go
// before every ticket posted without urgent, in their own order.
// AwaitFrameTask returns once the ticket's task has run: it runs the task
// on the caller (thread 0) when no worker has taken it yet, and waits
// otherwise. Without a pool every task runs in AwaitFrameTask. Each posted
// ticket is awaited, once, before it is posted again and before
// StopFramePool.
struct FrameTicket {
    FrameTask task;
    void* context;
    uint32_t index;
    uint32_t state;  // the pool's
};
void PostFrameTask(FramePool* pool, FrameTicket* ticket, bool urgent);
// PostFrameTask for count tickets at once, in their order, under one lock
// and with one wake-up of every worker.
void PostFrameTasks(FramePool* pool, FrameTicket* const* tickets, uint32_t count, bool urgent);
void AwaitFrameTask(FramePool* pool, FrameTicket* ticket);

// The thread count "all cores" means: the system's count, at least 1.
uint32_t SystemThreadCount();
