#pragma once

// Starts the threads that decode frames for DecodeEntry (entry_reader.h):
// one per core (ThreadBudget, thread_budget.h), at most eight, each with
// its own model and slot. With one core, or when a thread or a
// model cannot be had, frames stay on the main thread. Needs the decoder set up (ReadDirectory).
void StartFrameWorkers();
