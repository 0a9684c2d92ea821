// Small trainer states for the tests: full-size volumes but only as many
// images and sample slots as a test needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "trainer/direction_field.h"
#include "trainer/node_files.h"
#include "trainer/training_set.h"

namespace trainer_test {

// Fixed volume sizes with imageCount images, room for capacity samples, DIR
// computed, voxels zero and every spacing factor 1.
inline void makeSmallSet(TrainingSet& ts, int32_t imageCount, int64_t capacity) {
    setFixedSizes(ts);
    ts.imageCount = imageCount;
    ASSERT_TRUE(allocateBuffers(ts, capacity));
    std::fill(ts.voxels.get(), ts.voxels.get() + ts.voxelCount(), uint8_t{0});
    initSpacingScale(ts);
    testing::internal::CaptureStdout();
    computeDirections(ts);
    testing::internal::GetCapturedStdout();
}

inline void addSample(TrainingSet& ts, int image, int x, int y, int z) {
    ts.Q.image[ts.nQ] = static_cast<int16_t>(image);
    ts.Q.x[ts.nQ] = static_cast<int16_t>(x);
    ts.Q.y[ts.nQ] = static_cast<int16_t>(y);
    ts.Q.z[ts.nQ] = static_cast<int16_t>(z);
    ++ts.nQ;
}

inline std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

// Loads a node without its progress line.
inline bool loadNodeSamplesQuietly(TrainingSet& ts, const std::string& node) {
    testing::internal::CaptureStdout();
    const bool loaded = loadNodeSamples(ts, node);
    testing::internal::GetCapturedStdout();
    return loaded;
}

inline bool exists(const std::string& name) {
    return std::filesystem::exists(name);
}

// Runs each test in a fresh temporary working directory.
class InTempDir : public testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("quillane_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

  private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};

}  // namespace trainer_test
