// See extract_writers.h. The writes wait in a ring of
// WritesInFlightLimit places under one lock: posted from head, started
// from next, taken back from tail.
#include "vexopack/commands/extract_writers.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "vexopack/system/extract_targets.h"

namespace {

struct WritePlace {
    PostedWrite write;
    std::vector<uint8_t> bytes;  // kept between writes: a small file seldom allocates
    const uint8_t* source = nullptr;  // bytes, or the caller's lasting ones
    uint32_t count = 0;
    bool done = false;
};

}  // namespace

struct ExtractWriters {
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable posted, finished;
    WritePlace places[WritesInFlightLimit];
    uint32_t head = 0, next = 0, tail = 0;  // counts; places are count % WritesInFlightLimit
    uint64_t bytes = 0;                     // of the writes not taken back
    bool stopping = false;
};

namespace {

void WriteOne(WritePlace* place)
{
    PostedWrite& w = place->write;
    bool ok = WriteTargetFile(w.file, place->source, place->count);
    if (!ok) w.error = TargetCallError();
    // With a failed write the file is removed by the taker, times unset.
    bool closed = CloseTargetFile(w.file, ok ? w.times : nullptr, w.attributes);
    if (ok && !closed) w.error = TargetCallError();
    w.file = nullptr;
    w.ok = ok && closed;
    // Whole now: an interruption leaves it, as it leaves every file before.
    if (w.ok) ReleaseNewTargetGuard(w.guard);
}

void Work(ExtractWriters* x)
{
    std::unique_lock<std::mutex> hold(x->lock);
    for (;;) {
        x->posted.wait(hold, [&] { return x->stopping || x->next != x->head; });
        if (x->next == x->head) return;  // stopping, nothing left
        WritePlace* place = &x->places[x->next++ % WritesInFlightLimit];
        hold.unlock();
        WriteOne(place);
        hold.lock();
        place->done = true;
        x->finished.notify_all();
    }
}

}  // namespace

ExtractWriters* StartExtractWriters(uint32_t threads)
{
    if (threads == 0) return nullptr;
    auto* x = new (std::nothrow) ExtractWriters;
    if (x == nullptr) return nullptr;
    for (uint32_t i = 0; i < threads; ++i) {
        try {
            x->threads.emplace_back(Work, x);
        } catch (const std::system_error&) {
            break;  // fewer writers still write every file
        }
    }
    if (x->threads.empty()) {
        delete x;
        return nullptr;
    }
    return x;
}

void StopExtractWriters(ExtractWriters* x)
{
    if (x == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(x->lock);
        x->stopping = true;
    }
    x->posted.notify_all();
    for (std::thread& t : x->threads) t.join();
    delete x;
}

bool WriteFits(const ExtractWriters* x, uint32_t count)
{
    if (x->head - x->tail == WritesInFlightLimit) return false;
    return x->head == x->tail || x->bytes + count <= WriteBytesInFlightLimit;
}

void PostWrite(ExtractWriters* x, const PostedWrite& write, const uint8_t* bytes, uint32_t count, bool lasting)
{
    // Only the caller touches a place between its taking back and its posting.
    WritePlace* place = &x->places[x->head % WritesInFlightLimit];
    place->write = write;
    if (lasting) {
        place->source = bytes;
    } else {
        place->bytes.assign(bytes, bytes + count);
        place->source = place->bytes.data();
    }
    place->count = count;
    place->done = false;
    {
        std::lock_guard<std::mutex> hold(x->lock);
        ++x->head;
        x->bytes += count;
    }
    x->posted.notify_one();
}

const PostedWrite* OldestWrite(ExtractWriters* x, bool wait)
{
    std::unique_lock<std::mutex> hold(x->lock);
    if (x->tail == x->head) return nullptr;
    WritePlace* place = &x->places[x->tail % WritesInFlightLimit];
    if (!place->done && !wait) return nullptr;
    x->finished.wait(hold, [&] { return place->done; });
    return &place->write;
}

void TakeBackWrite(ExtractWriters* x)
{
    std::lock_guard<std::mutex> hold(x->lock);
    x->bytes -= x->places[x->tail % WritesInFlightLimit].count;
    ++x->tail;
}
