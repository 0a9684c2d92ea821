// quillane: grows one regression tree from the training set, as node files in
// the working directory.
#include <csignal>
#include <cstdio>

#include "platform/clock.h"
#include "trainer/growth.h"
#include "trainer/session.h"
#include "trainer/training_set.h"
#include "trainer/tree_lock.h"

int main() {
    // Past a file-size limit a write then fails with EFBIG, which the writers
    // report and stop on, instead of the signal killing the run mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    const int64_t start = platform::elapsedMilliseconds();
    // Two runs in one directory would mix their splits in one tree.
    TreeLock lock;
    const std::string refused = lock.acquire("");
    if (!refused.empty()) {
        std::printf("%s\n", refused.c_str());
        return 1;
    }
    TrainingSet ts;
    if (!initBuffers(ts)) return 1;
    if (!loadTrainingSet(ts, trainingSetPath())) return 1;
    initSpacingScale(ts);
    if (!growTree(ts, TreeDirectory{})) return 1;
    printSessionEnd(platform::elapsedMilliseconds() - start);
    return 0;
}
