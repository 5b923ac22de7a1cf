// Linked into every test program: tests run without a screen unless told
// otherwise, know where the freshly built game folder is, and keep discovery
// on loopback even when the program is run by hand rather than by ctest, so
// that nothing a test starts sends to the machine's network.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("NUMORA_DIST_DIR", NUMORA_TEST_DIST_DIR, 0);
        setenv("NUMORA_DISCOVERY", "loopback", 1);
    }
} const environment;

}  // namespace
