// Shared bits of the file layer's tests: a registry per test and the engine code a call
// raises.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/engine_errors.h"
#include "engine/storage/file_list.h"
#include "tests/support/temp_dir.h"

namespace quarne::test {

// A fresh registry and temporary directory for each test.
class TFileLayerTest : public ::testing::Test {
protected:
    void SetUp() override { CreateFileList(); }
    void TearDown() override { FreeFileList(); }
    TTempDir Dir;
};

// The engine code the call raises, 0 when it raises nothing.
template <typename F>
uint16_t RaisedCode(F&& call) {
    try {
        call();
    } catch (const EEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> data(size);
    uint32_t x = seed;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

}  // namespace quarne::test
