// Linked into every test program: tests run without a screen unless told
// otherwise, and know where the freshly built game folder is.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("NUMORA_DIST_DIR", NUMORA_TEST_DIST_DIR, 0);
    }
} const environment;

}  // namespace
