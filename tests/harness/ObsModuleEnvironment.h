#pragma once

// One headless libobs for a whole test program, with audio at 48 kHz stereo
// and the built module loaded. Add it with
// ::testing::AddGlobalTestEnvironment (new zel::test::ObsModuleEnvironment).

#include "ObsHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace zel::test
{
class ObsModuleEnvironment : public ::testing::Environment
{
public:
    // With moduleLogging the module starts with its logging switch on, so its
    // info and warning lines reach the captured log.
    explicit ObsModuleEnvironment (bool moduleLogging = false) : logging (moduleLogging) {}

    void SetUp() override;
    void TearDown() override;

    static ObsHarness& obs();

private:
    bool logging;
    std::string work;
};
} // namespace zel::test
