// Test fixture for the program's own steps: a test machine with drive C on
// a temporary folder, a local caller, and the program's state reset.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bbsdata/messages.h"
#include "door/session.h"
#include "pc/machine.h"
#include "pc/testing/dos_drive.h"
#include "pc/testing/fake_host.h"
#include "verify/run.h"

namespace verify_testing {

class VerifyTest : public pc::testing::DriveC {
  protected:
    void SetUp() override {
        DriveC::SetUp();
        host_.set_display(false);
        pc::boot(host_, machine_config_);
        door_reset();
        verify_reset();
        config_problem_hook = config_problem;
    }
    void TearDown() override {
        verify_reset();
        config_problem_hook = nullptr;
        DriveC::TearDown();
    }
    [[nodiscard]] const std::string& console() const { return host_.console_text(); }

    pc::testing::FakeHost host_;
};

}  // namespace verify_testing
