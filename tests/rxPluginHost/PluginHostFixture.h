// The fixture of the host rule's tests: the host's check of the world-matrix stack and the
// draw list set, and the stack, the list and any kept finding cleared around each test.
#pragma once

#include <gtest/gtest.h>

#include "rxKernel.h"
#include "rxPluginHost.h"
#include "rxsh.h"

class PluginHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kivConsole_SetSink([](void*, int, const char*) {}, nullptr); }
  void SetUp() override {
    kivPluginCall_SetCheck(kivPluginHost_CheckCall);
    kivQShader_Clear();
    kivPluginHost_ClearDraws();
    kivPluginCall_TakePending();
  }
  void TearDown() override {
    kivPluginCall_SetCheck(nullptr);
    kivQShader_Clear();
    kivPluginCall_TakePending();
  }
};
