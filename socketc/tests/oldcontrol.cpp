// A control module of the interface's first revision: it exports the factory
// only. The loader must refuse it rather than call operations it lacks.
#include "numora/socketcontrol.h"

extern "C" __attribute__((visibility("default"))) numora::SocketControl*
numoraCreateSocketControl() {
    return nullptr;
}
