// AddressSanitizer settings of every fuzz target.
//
// Each input builds a whole program core and throws it away. With the default
// quarantine of 256 MB a freed block waits so long before reuse that every input
// runs on fresh pages, and the page faults cost more than the code under test.
// One input frees far less than 16 MB, so a use after free within an input is
// still caught.
//
// No call stack is kept for each block allocated or freed: unwinding and storing
// one on every allocation took a third of the time of the server target. Every
// fault is still found and reported where it happens; for the stacks of where
// the block was allocated and freed, run the one input again with
//   ASAN_OPTIONS=malloc_context_size=30 build-fuzz/fuzz/<target> <input>
// (the <name>_replay programs of the sanitized tests keep them too).
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16:malloc_context_size=0";
}
