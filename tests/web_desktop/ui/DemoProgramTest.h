// The demo as a person meets it, for runs of the whole program: the simulator with the demo
// account, its device and the device's own files, and the program's services installed. The
// light scheme is back after each test.
#pragma once

#include "app/ProgramServices.h"
#include "sim/SimDemoDevice.h"
#include "sim/SimDemoFiles.h"
#include "sim/SimFileService.h"
#include "sim/Simulator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace testing_support {

class DemoProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(simulator.start());
        simulator.pointBuildSettingsAtCloud();
        demo = std::make_unique<sim::SimDemoDevice>(simulator);
        demo->login().setDemo(true);
        filesRoot = sandboxRoot() + "/device-files";
        ASSERT_TRUE(sim::SimDemoFiles::populate(filesRoot));
        files = std::make_unique<sim::SimFileService>(simulator.device(), filesRoot);
        orvalle::installProgramServices();
    }
    void TearDown() override {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE,
                     nullptr);
    }

    sim::Simulator simulator;
    std::unique_ptr<sim::SimDemoDevice> demo;
    std::string filesRoot;
    std::unique_ptr<sim::SimFileService> files;
};

}  // namespace testing_support
