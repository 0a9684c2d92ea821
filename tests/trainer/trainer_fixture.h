// Small trainer states for the tests: full-size volumes but only as many
// images and sample slots as a test needs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "trainer/direction_field.h"
#include "trainer/growth.h"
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

// Loads a node of tree without its progress line.
inline bool loadNodeSamplesQuietly(TrainingSet& ts, const TreeDirectory& tree,
                                   const std::string& node) {
    testing::internal::CaptureStdout();
    const bool loaded = loadNodeSamples(ts, tree, node);
    testing::internal::GetCapturedStdout();
    return loaded;
}

inline bool exists(const std::string& name) {
    return std::filesystem::exists(name);
}

// Gives each test a fresh temporary tree directory, removed afterwards; the
// file helpers take names inside it.
class InTempDir : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("quillane_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        tree.dir = dir_.string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return tree.path(name); }
    std::string readFile(const std::string& name) const {
        return trainer_test::readFile(path(name));
    }
    void writeFile(const std::string& name, const std::string& text) const {
        trainer_test::writeFile(path(name), text);
    }
    bool exists(const std::string& name) const { return trainer_test::exists(path(name)); }
    bool loadNodeSamplesQuietly(TrainingSet& ts, const std::string& node) const {
        return trainer_test::loadNodeSamplesQuietly(ts, tree, node);
    }
    // Output with the tree directory taken off every path in it, as a run in
    // the working directory prints it.
    std::string shown(std::string text) const {
        const std::string prefix = tree.dir + "/";
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
            text.erase(at, prefix.size());
        return text;
    }
    // Names of the files in the tree directory, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Names of the temporaries that writers left in the tree directory.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names = files();
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& name) {
                                       return name.find(".tmp") == std::string::npos;
                                   }),
                    names.end());
        return names;
    }

    TreeDirectory tree;

  private:
    std::filesystem::path dir_;
};

}  // namespace trainer_test
