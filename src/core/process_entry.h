#pragma once

namespace corvane {

// First thing of every front door: closed descriptors 0-2 reopened on /dev/null (aborts when
// /dev/null cannot be opened), SIGPIPE ignored (aborts with a message when that fails), and the
// allocator held to two arenas. Call it before any thread starts.
void prepare_process();

}  // namespace corvane
