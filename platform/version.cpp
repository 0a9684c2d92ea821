/*
 * Returns the build-defined LANDMARK_VERSION and LANDMARK_BUILD_REVISION strings and joins them
 * with a program name.
 */
#include "platform/version.h"

namespace platform {

const char* version() {
    return LANDMARK_VERSION;
}
const char* buildRevision() {
    return LANDMARK_BUILD_REVISION;
}
std::string versionLine(const std::string& program) {
    return program + " " + version() + " (build " + buildRevision() + ")";
}

}  // namespace platform
