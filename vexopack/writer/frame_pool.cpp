// See frame_pool.h.
#include "vexopack/writer/frame_pool.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// One batch at a time: the caller publishes it under the lock and bumps
// generation; every thread, the caller too, takes indexes from claim until
// none is left; the last one to finish wakes the caller. claim holds the
// batch's generation in its high half, so a worker that comes late from
// the previous batch takes nothing from the next one. Posted tickets wait
// in two queues of their own, under the same lock; a worker takes the
// oldest urgent one, else the oldest other.
struct FramePool {
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable batchReady, batchDone;
    uint64_t generation = 0;
    bool stopping = false;

    FrameTask task = nullptr;
    void* context = nullptr;
    uint32_t count = 0;
    std::atomic<uint64_t> claim{0};  // generation << 32 | next index
    uint32_t finished = 0;  // under lock
    uint32_t threads = 1;

    std::deque<FrameTicket*> posted[2];  // under lock: urgent, other
    // The ticket the caller waits for, under lock: only its end wakes the
    // caller, not every other ticket's.
    FrameTicket* awaited = nullptr;
    std::condition_variable ticketDone;

    bool Posted() const { return !posted[0].empty() || !posted[1].empty(); }
};

namespace {

enum TicketState : uint32_t { TicketIdle, TicketPosted, TicketRunning, TicketDone };

// Runs ticket, taken from its queue, as thread; hold is locked before and
// after.
void RunPosted(FramePool* pool, FrameTicket* ticket, uint32_t thread, std::unique_lock<std::mutex>& hold)
{
    ticket->state = TicketRunning;
    hold.unlock();
    ticket->task(ticket->context, thread, ticket->index);
    hold.lock();
    ticket->state = TicketDone;
    if (ticket == pool->awaited) pool->ticketDone.notify_one();
}

// What a thread knows of its batch, copied under the lock.
struct Batch {
    uint64_t generation;
    FrameTask task;
    void* context;
    uint32_t count;
};

void TakeTasks(FramePool* pool, uint32_t thread, const Batch& b)
{
    const uint64_t own = b.generation & 0xFFFFFFFFu;
    uint32_t done = 0;
    for (;;) {
        // Compare and swap rather than add: an index taken by a late worker
        // from a batch that is not its own would never be run.
        uint64_t c = pool->claim.load();
        uint32_t i = 0;
        for (;;) {
            i = uint32_t(c);
            if (c >> 32 != own || i >= b.count) break;
            if (pool->claim.compare_exchange_weak(c, c + 1)) break;
        }
        if (c >> 32 != own || i >= b.count) break;
        b.task(b.context, thread, i);
        ++done;
    }
    if (done == 0) return;
    std::lock_guard<std::mutex> hold(pool->lock);
    // Indexes are taken only from the batch in force, so done counts towards it.
    pool->finished += done;
    if (pool->finished == b.count) pool->batchDone.notify_one();
}

void Work(FramePool* pool, uint32_t thread)
{
    uint64_t seen = 0;
    for (;;) {
        Batch b;
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->batchReady.wait(hold, [&] {
                return pool->stopping || pool->generation != seen || pool->Posted();
            });
            if (pool->stopping) return;
            if (pool->Posted()) {
                std::deque<FrameTicket*>& queue = pool->posted[pool->posted[0].empty() ? 1 : 0];
                FrameTicket* ticket = queue.front();
                queue.pop_front();
                RunPosted(pool, ticket, thread, hold);
                continue;
            }
            seen = pool->generation;
            b = Batch{pool->generation, pool->task, pool->context, pool->count};
        }
        TakeTasks(pool, thread, b);
    }
}

}  // namespace

FramePool* StartFramePool(uint32_t threads)
{
    if (threads > PoolThreadLimit) threads = PoolThreadLimit;
    if (threads <= 1) return nullptr;
    auto* pool = new (std::nothrow) FramePool;
    if (pool == nullptr) return nullptr;
    for (uint32_t i = 1; i < threads; ++i) {
        try {
            pool->workers.emplace_back(Work, pool, i);
        } catch (const std::system_error&) {
            break;  // fewer workers than asked for still run every task
        }
    }
    if (pool->workers.empty()) {
        delete pool;
        return nullptr;
    }
    pool->threads = uint32_t(pool->workers.size()) + 1;
    return pool;
}

void StopFramePool(FramePool* pool)
{
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
    }
    pool->batchReady.notify_all();
    for (std::thread& t : pool->workers) t.join();
    delete pool;
}

uint32_t FramePoolThreads(const FramePool* pool)
{
    return pool == nullptr ? 1 : pool->threads;
}

void StartFrameTasks(FramePool* pool, FrameTask task, void* context, uint32_t count)
{
    if (pool == nullptr || count == 0) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->task = task;
        pool->context = context;
        pool->count = count;
        pool->finished = 0;
        ++pool->generation;
        pool->claim.store((pool->generation & 0xFFFFFFFFu) << 32);
    }
    pool->batchReady.notify_all();
}

void FinishFrameTasks(FramePool* pool, FrameTask task, void* context, uint32_t count)
{
    if (pool == nullptr) {
        for (uint32_t i = 0; i < count; ++i) task(context, 0, i);
        return;
    }
    if (count == 0) return;
    TakeTasks(pool, 0, Batch{pool->generation, task, context, count});
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->batchDone.wait(hold, [&] { return pool->finished == pool->count; });
}

void RunFrameTasks(FramePool* pool, FrameTask task, void* context, uint32_t count)
{
    if (count <= 1) pool = nullptr;  // no worker needs waking for one task
    StartFrameTasks(pool, task, context, count);
    FinishFrameTasks(pool, task, context, count);
}

void PostFrameTask(FramePool* pool, FrameTicket* ticket, bool urgent)
{
    ticket->state = TicketPosted;
    if (pool == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->posted[urgent ? 0 : 1].push_back(ticket);
    }
    pool->batchReady.notify_one();
}

void PostFrameTasks(FramePool* pool, FrameTicket* const* tickets, uint32_t count, bool urgent)
{
    for (uint32_t i = 0; i < count; ++i) tickets[i]->state = TicketPosted;
    if (pool == nullptr || count == 0) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        for (uint32_t i = 0; i < count; ++i) pool->posted[urgent ? 0 : 1].push_back(tickets[i]);
    }
    pool->batchReady.notify_all();
}

void AwaitFrameTask(FramePool* pool, FrameTicket* ticket)
{
    if (pool == nullptr) {
        if (ticket->state == TicketPosted) ticket->task(ticket->context, 0, ticket->index);
        ticket->state = TicketIdle;
        return;
    }
    std::unique_lock<std::mutex> hold(pool->lock);
    if (ticket->state == TicketPosted) {
        // Not taken yet: the caller runs it rather than wait for a worker.
        for (std::deque<FrameTicket*>& queue : pool->posted) {
            for (auto at = queue.begin(); at != queue.end(); ++at) {
                if (*at == ticket) {
                    queue.erase(at);
                    break;
                }
            }
        }
        RunPosted(pool, ticket, 0, hold);
    }
    pool->awaited = ticket;
    pool->ticketDone.wait(hold, [&] { return ticket->state == TicketDone; });
    pool->awaited = nullptr;
    ticket->state = TicketIdle;
}

uint32_t SystemThreadCount()
{
    uint32_t n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}
