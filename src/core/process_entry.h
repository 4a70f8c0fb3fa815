#pragma once

namespace corvane {

// First thing of every front door: closed descriptors 0-2 reopened on /dev/null (aborts when
// /dev/null cannot be opened), SIGPIPE ignored (aborts with a message when that fails), and the
// allocator set up as tune_allocator() does. Call it before any thread starts.
void prepare_process();

// The allocator's settings: two arenas, and freed memory kept for reuse rather than handed back
// to the system after each large command. Before any thread starts.
void tune_allocator();

}  // namespace corvane
