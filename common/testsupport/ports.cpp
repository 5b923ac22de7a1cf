/*
 * Finds a loopback port by walking a range once, from a start that depends on the process and on
 * how many ports it has already handed out. The first port whose lock file can be locked and which
 * passes a trial bind is returned.
 */
#include "numora/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

namespace numora::testsupport {

namespace {

constexpr const char* kLocks = "/tmp/numora-test-ports";

// Loopback ports outside the kernel's range for outgoing connections, as
// [first, end): the larger of the two sides of that range.
std::pair<int, int> portRange() {
    int low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(range >> low >> high))
        low = 32768, high = 60999;
    // With 32768 to 60999, below holds 22768 ports and above 4536, so below wins; with a range
    // that starts at 1024, below has a negative size and above is taken.
    const std::pair<int, int> below{10000, low}, above{high + 1, 65536};
    return below.second - below.first >= above.second - above.first ? below : above;
}

bool bindable(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

}  // namespace

int freePort() {
    static std::mutex mutex;
    static int taken = 0;
    const std::lock_guard lock(mutex);
    std::error_code ignored;
    std::filesystem::create_directories(kLocks, ignored);
    const auto [first, end] = portRange();
    const int span = end - first;
    // For process 1000 and a span of 22768 the first port handed out is searched from offset
    // 18504, the second from 18605.
    const int start = static_cast<int>((::getpid() * 7919L + taken * 101L) % span);
    for (int i = 0; i < span; ++i) {
        const int port = first + (start + i) % span;
        const std::string path = std::string(kLocks) + "/" + std::to_string(port);
        // Closed on exec, so a program the test starts does not inherit the lock. Each call opens
        // the file anew, so flock also refuses a port this process already holds.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // The lock stays with the open file until the process ends.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && bindable(port)) {
            ++taken;
            return port;
        }
        ::close(fd);
    }
    return 0;
}

}  // namespace numora::testsupport
