#pragma once

// A loopback port for a program a test starts, that nothing listens on.
namespace numora::testsupport {

// Not the kernel's pick for port 0: that comes from the range outgoing
// connections take their ports from, and on a busy machine one of them can
// take it before the program listens there. The port is drawn outside that
// range, and a lock on a file under /tmp/numora-test-ports keeps every other
// test of ours (the scripts' too) off it while this process lives. 0 when
// there is none.
int freePort();

}  // namespace numora::testsupport
