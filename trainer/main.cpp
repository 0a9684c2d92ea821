// quillane: grows one regression tree from the training set, as node files in
// the working directory.
#include <csignal>

#include "platform/clock.h"
#include "trainer/growth.h"
#include "trainer/session.h"
#include "trainer/training_set.h"

int main() {
    // Past a file-size limit a write then fails with EFBIG, which the writers
    // report and stop on, instead of the signal killing the run mid-write.
    std::signal(SIGXFSZ, SIG_IGN);
    const int64_t start = platform::elapsedMilliseconds();
    TrainingSet ts;
    if (!initBuffers(ts)) return 1;
    if (!loadTrainingSet(ts, trainingSetPath())) return 1;
    initSpacingScale(ts);
    if (!growTree(ts)) return 1;
    printSessionEnd(platform::elapsedMilliseconds() - start);
    return 0;
}
