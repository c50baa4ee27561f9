// One boot of a scenario, for the plug-in's scenario tests. Built with QM_TEST_PRX (the path of
// the module image), each boot runs the image on the emulated CPU too, after the shared object,
// and the two traces must be the same; the boot's lines are then the image's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/devices/devices.h"
#include "sim/trace/json_read.h"
#include "sim/scenario/scenario.h"

struct ScenarioBoot {
    ScenarioBoot(const std::string& text, const char* name) : name_(name) {
        std::string error;
        EXPECT_TRUE(sim::parse_scenario(text, name, scenario, error)) << error;
#ifdef QM_TEST_PRX
        std::vector<std::string> native = boot("");
        std::vector<std::string> image = boot(QM_TEST_PRX);
        EXPECT_EQ(image, native) << "the module image's trace differs from the shared object's";
#else
        std::vector<std::string> image = boot("");
#endif
        for (const std::string& l : image) lines.push_back(sim::JsonLine::parse(l));
    }

    sim::Scenario scenario;
    std::unique_ptr<sim::ScenarioRun> run;
    std::vector<sim::JsonLine> lines;

private:
    std::vector<std::string> boot(const std::string& image_file) {
        std::string error;
        sim::RunOptions options;
        options.name = name_;
        options.image_file = image_file;
        run.reset(); // one boot at a time
        run = std::make_unique<sim::ScenarioRun>(scenario, options);
        EXPECT_EQ(run->boot(error), sim::ScenarioRun::Status::ok) << error;
        run->run();
        return run->handheld().trace().lines();
    }

    std::string name_;
};
