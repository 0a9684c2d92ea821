// One small trainer state shared by the trainer's fuzz targets: the fixed
// sizes, room for a few samples, DIR computed, a patterned voxel store.
#pragma once

#include "trainer/direction_field.h"
#include "trainer/training_set.h"

namespace fuzz {

constexpr int64_t kTrainerSampleCapacity = 64;

inline TrainingSet& trainerState() {
    static TrainingSet* ts = [] {
        auto* state = new TrainingSet();
        setFixedSizes(*state);
        if (!allocateBuffers(*state, kTrainerSampleCapacity)) std::abort();
        for (int64_t i = 0; i < state->voxelCount(); ++i)
            state->voxels[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
        initSpacingScale(*state);
        computeDirections(*state);
        return state;
    }();
    return *ts;
}

}  // namespace fuzz
