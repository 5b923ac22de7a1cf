// AddressSanitizer settings of every fuzz target.
//
// Each input builds a whole program core and throws it away. A freed block
// waits in the quarantine before its memory is used again, so that a use after
// free is caught. With the default 256 MB every input ran on fresh pages, and
// the quarantine must still hold every block freed during an input until well
// after it ends. A target's quarantine (NUMORA_FUZZ_QUARANTINE_MB, set where the
// targets are declared) is 16 MB unless it was measured smaller: the server's
// heaviest input frees 237 KB (the median 28 KB), so it runs with 1 MB, where
// 16 MB handed each allocation memory long out of the cache and most of the
// allocator's time went to those misses.
//
// No call stack is kept for each block allocated or freed: unwinding and storing
// one on every allocation took a third of the time of the server target. Every
// fault is still found and reported where it happens; for the stacks of where
// the block was allocated and freed, run the one input again with
//   ASAN_OPTIONS=malloc_context_size=30 build-fuzz/fuzz/<target> <input>
// (the <name>_replay programs of the sanitized tests keep them too).
#ifndef NUMORA_FUZZ_QUARANTINE_MB
#define NUMORA_FUZZ_QUARANTINE_MB 16
#endif
#define NUMORA_TEXT(x) #x
#define NUMORA_NUMBER(x) NUMORA_TEXT(x)

extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=" NUMORA_NUMBER(NUMORA_FUZZ_QUARANTINE_MB)
           ":thread_local_quarantine_size_kb=64:malloc_context_size=0";
}
