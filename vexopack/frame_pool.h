#pragma once
#include <cstdint>

#include "vexopack/frame_writer.h"

// Frames of independent blocks written on worker threads and handed back
// in block order, so that an archive packed on several threads is byte for
// byte the one packed on one.

// The frame writer the pool calls: the shape of WriteFrame.
typedef uint32_t (*PoolFrameWriter)(const uint8_t* block, uint32_t length, FrameMode mode, uint8_t* frame);

// Chooses the frame writer for every pool, and whether several threads may
// call it at once. The default is WriteFrame, whose model is process-wide
// (not re-entrant): the pool's threads then take turns through one lock,
// which keeps the output right but gains no speed. A writer that keeps its
// model per call or per thread passes reentrant = true. nullptr restores
// the default.
void SetPoolFrameWriter(PoolFrameWriter writer, bool reentrant);

constexpr uint32_t PoolThreadLimit = 64;
constexpr uint32_t PoolBlocksPerThread = 4;  // a batch: enough blocks that no thread waits for the others long

struct FramePool;

// Starts threads - 1 workers (the calling thread is the last one). Returns
// nullptr for threads 0 or 1, or when no worker could start: the caller then
// writes its frames itself. threads above PoolThreadLimit count as the limit.
FramePool* StartFramePool(uint32_t threads);

// Ends the workers and releases the pool; nullptr is allowed.
void StopFramePool(FramePool* pool);

// Blocks a batch holds: the most EncodeFrames takes at once.
uint32_t FramePoolBatch(const FramePool* pool);

// Writes the frames of count blocks (block i at blocks + i * blockStride,
// lengths[i] bytes) into frames + i * FrameSizeLimit, their sizes into
// sizes[i], as WriteFrame would one after another. count is at most
// FramePoolBatch.
void EncodeFrames(FramePool* pool, const uint8_t* blocks, uint32_t blockStride, const uint32_t* lengths,
                  uint32_t count, FrameMode mode, uint8_t* frames, uint32_t* sizes);
