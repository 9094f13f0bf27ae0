// See frame_pool.h.
#include "vexopack/frame_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

PoolFrameWriter poolWriter = WriteFrame;
bool poolWriterReentrant = false;
std::mutex writerTurn;  // held around every call of a writer that is not re-entrant

uint32_t CallWriter(const uint8_t* block, uint32_t length, FrameMode mode, uint8_t* frame)
{
    if (poolWriterReentrant) return poolWriter(block, length, mode, frame);
    std::lock_guard<std::mutex> turn(writerTurn);
    return poolWriter(block, length, mode, frame);
}

}  // namespace

// One batch at a time: the caller publishes it under the lock and bumps
// generation; every thread, the caller too, takes block numbers from next
// until none is left; the last one to finish a block wakes the caller.
struct FramePool {
    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable batchReady, batchDone;
    uint64_t generation = 0;
    bool stopping = false;

    const uint8_t* blocks = nullptr;
    uint32_t blockStride = 0;
    const uint32_t* lengths = nullptr;
    uint32_t count = 0;
    FrameMode mode = FrameCompressOrStore;
    uint8_t* frames = nullptr;
    uint32_t* sizes = nullptr;
    std::atomic<uint32_t> next{0};
    uint32_t finished = 0;  // under lock
    uint32_t threads = 1;
};

namespace {

// Writes blocks of the current batch until none is left.
void TakeBlocks(FramePool* pool)
{
    uint32_t done = 0;
    for (;;) {
        uint32_t i = pool->next.fetch_add(1);
        if (i >= pool->count) break;
        pool->sizes[i] = CallWriter(pool->blocks + size_t(i) * pool->blockStride, pool->lengths[i], pool->mode,
                                    pool->frames + size_t(i) * FrameSizeLimit);
        ++done;
    }
    if (done == 0) return;
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->finished += done;
    if (pool->finished == pool->count) pool->batchDone.notify_one();
}

void Work(FramePool* pool)
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(pool->lock);
            pool->batchReady.wait(hold, [&] { return pool->stopping || pool->generation != seen; });
            if (pool->stopping) return;
            seen = pool->generation;
        }
        TakeBlocks(pool);
    }
}

}  // namespace

void SetPoolFrameWriter(PoolFrameWriter writer, bool reentrant)
{
    poolWriter = writer != nullptr ? writer : WriteFrame;
    poolWriterReentrant = writer != nullptr && reentrant;
}

FramePool* StartFramePool(uint32_t threads)
{
    if (threads > PoolThreadLimit) threads = PoolThreadLimit;
    if (threads <= 1) return nullptr;
    auto* pool = new (std::nothrow) FramePool;
    if (pool == nullptr) return nullptr;
    for (uint32_t i = 1; i < threads; ++i) {
        try {
            pool->workers.emplace_back(Work, pool);
        } catch (const std::system_error&) {
            break;  // fewer workers than asked for still write every block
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

uint32_t FramePoolBatch(const FramePool* pool)
{
    return pool->threads * PoolBlocksPerThread;
}

void EncodeFrames(FramePool* pool, const uint8_t* blocks, uint32_t blockStride, const uint32_t* lengths,
                  uint32_t count, FrameMode mode, uint8_t* frames, uint32_t* sizes)
{
    if (count == 0) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->blocks = blocks;
        pool->blockStride = blockStride;
        pool->lengths = lengths;
        pool->count = count;
        pool->mode = mode;
        pool->frames = frames;
        pool->sizes = sizes;
        pool->finished = 0;
        pool->next.store(0);
        ++pool->generation;
    }
    // One block needs no worker woken.
    if (count > 1) pool->batchReady.notify_all();
    TakeBlocks(pool);
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->batchDone.wait(hold, [&] { return pool->finished == pool->count; });
}
