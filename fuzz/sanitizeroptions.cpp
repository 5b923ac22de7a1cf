// AddressSanitizer settings of every fuzz target.
//
// Each input builds a whole program core and throws it away. With the default
// quarantine of 256 MB a freed block waits so long before reuse that every input
// runs on fresh pages, and the page faults cost more than the code under test.
// One input frees far less than 16 MB, so a use after free within an input is
// still caught.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
