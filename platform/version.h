// Which release and build of the project a program is: printed by --version and
// recorded in what the programs write, so that a result names what made it.
#pragma once

#include <string>

namespace platform {

// The release, e.g. "0.23.0".
const char* version();
// The source revision it was built from (git's short commit, "+changes" when the tree held
// uncommitted edits), or "unknown" outside a git checkout; read when the build was configured.
const char* buildRevision();
// "PROGRAM VERSION (build REVISION)", the line --version prints.
std::string versionLine(const std::string& program);

}  // namespace platform
