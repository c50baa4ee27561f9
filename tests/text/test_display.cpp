// text_draw and text_draw_cell on the simulated handheld's display, in every pixel format.
#include <gtest/gtest.h>

#include <memory>

#include "sim/devices/devices.h"
#include "sim/trace/json.h"
#include "tests/text/render_model.h"

namespace {

struct Drawn {
    explicit Drawn(std::uint32_t format, bool display = true) {
        sim::Scenario sc;
        sc.module = "ms0:/seplugins/text.prx";
        sc.game = 0;
        sc.format = format;
        sc.display = display;
        sc.end = 100000;
        sim::RunOptions o;
        o.name = "text.scn";
        o.module_file = TEXT_DISPLAY_MODULE;
        run = std::make_unique<sim::ScenarioRun>(sc, o);
        status = run->boot(error);
        if (status == sim::ScenarioRun::Status::ok) run->run();
    }
    std::uint32_t result(int i) {
        return static_cast<std::uint32_t*>(run->handheld().module().symbol("text_results"))[i];
    }
    bool done() { return *static_cast<int*>(run->handheld().module().symbol("text_done")) == 1; }

    std::unique_ptr<sim::ScenarioRun> run;
    sim::ScenarioRun::Status status;
    std::string error;
};

TEST(TextOnTheDisplay, DrawsWhatTheRulesSayInEveryFormat) {
    for (std::uint32_t format = 0; format < 4; ++format) {
        Drawn d(format);
        ASSERT_EQ(d.status, sim::ScenarioRun::Status::ok) << d.error;
        ASSERT_TRUE(d.done());
        EXPECT_EQ(d.result(0), 0u);
        EXPECT_EQ(d.result(1), 0u);

        const int bytes = format == 3 ? 4 : 2;
        std::vector<std::uint8_t> expected(512u * 272 * bytes, 0);
        model::RenderArgs a;
        a.format = static_cast<std::uint16_t>(format);
        a.x = 500;
        a.y = 300;
        a.text = "Disc \xEF\xBD\xB1\n<ok>";
        a.scale_x = a.scale_y = 2;
        model::render(expected, a);
        model::RenderArgs cell;
        cell.format = a.format;
        cell.x = 15; // column 3 x 5
        cell.y = 200; // row 20 x 10
        cell.text = "cell";
        cell.fg = 0x12345678;
        cell.bg = 0x9ABCDEF0;
        cell.opacity = -51;
        model::render(expected, cell);
        const std::uint8_t* fb = d.run->devices().display.frame_buffer();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fb)) << "format " << format;
        EXPECT_EQ(d.run->devices().display.shown(), expected) << "written back";
    }
}

TEST(TextOnTheDisplay, NoFrameBufferNothingDrawn) {
    Drawn d(3, false);
    ASSERT_EQ(d.status, sim::ScenarioRun::Status::ok) << d.error;
    ASSERT_TRUE(d.done());
    EXPECT_EQ(d.result(0), 0xFFFFu);
    EXPECT_EQ(d.result(1), 0xFFFFu);
}

} // namespace
