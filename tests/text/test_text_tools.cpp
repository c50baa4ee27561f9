// The render, width and font commands of quillomaret-sim, run as a user runs them.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/text/render_model.h"
#include "text/text.h"

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qm-text-tools-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    Outcome run(const std::vector<std::string>& args, const char* program = QM_SIM) {
        std::string command = program;
        for (const std::string& a : args) {
            std::string quoted = "'";
            for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += " " + quoted + "'";
        }
        command += " >'" + path("stdout") + "' 2>'" + path("stderr") + "'";
        const int raw = std::system(command.c_str());
        Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(path("stdout")), slurp(path("stderr"))};
        std::remove(path("stdout").c_str());
        std::remove(path("stderr").c_str());
        return r;
    }

    std::string dir_;
};

// PNG pixels as RGB, through libpng's simplified reader.
bool read_png(const std::string& file, int& width, int& height, std::vector<std::uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
}

TEST_F(Tool, RenderRawAgreesWithTheReference) {
    std::mt19937 rng(4);
    std::vector<model::RenderArgs> cases;
    for (std::uint16_t format = 0; format < 4; ++format) {
        for (std::int16_t opacity : {std::int16_t{100}, std::int16_t{37}, std::int16_t{-60}}) {
            model::RenderArgs a;
            a.format = format;
            a.stride = format == 1 ? 480 : 512;
            a.x = static_cast<std::uint16_t>(470 + format);
            a.y = 250;
            a.text = "Disc \xC3\xA9\xEF\xBD\xB1\n\x80ok\xE3";
            a.fg = static_cast<std::uint32_t>(rng());
            a.bg = static_cast<std::uint32_t>(rng());
            a.flags = format == 2 ? 0x01 : 0x11;
            a.opacity = opacity;
            a.scale_x = static_cast<std::uint16_t>(1 + format % 3);
            a.scale_y = static_cast<std::uint16_t>(1 + format % 2);
            cases.push_back(a);
        }
    }
    for (const model::RenderArgs& a : cases) {
        const int bytes = a.format == 3 ? 4 : 2;
        std::string init(std::size_t{a.stride} * 272 * bytes, '\0');
        for (char& c : init) c = static_cast<char>(rng());
        spit(path("init.raw"), init);
        spit(path("text"), a.text);
        const Outcome r = run({"render", "--format", std::to_string(a.format), "--stride",
                           std::to_string(a.stride), "--init", path("init.raw"), "--x",
                           std::to_string(a.x), "--y", std::to_string(a.y), "--fg",
                           std::to_string(a.fg), "--bg", std::to_string(a.bg), "--flags",
                           std::to_string(a.flags), "--opacity", std::to_string(a.opacity),
                           "--scale", std::to_string(a.scale_x), std::to_string(a.scale_y),
                           "--text-file", path("text"), "--out", path("out.raw")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "result 0x0000\n");
        EXPECT_EQ(r.err, "");
        std::vector<std::uint8_t> expected(init.begin(), init.end());
        model::render(expected, a);
        const std::string got = slurp(path("out.raw"));
        EXPECT_TRUE(got == std::string(expected.begin(), expected.end()))
            << "format " << a.format << " opacity " << a.opacity;
    }
}

TEST_F(Tool, RenderDefaultsAndRefusedFormats) {
    Outcome r = run({"render", "--text", "A", "--out", path("a.raw")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "result 0x0000\n");
    std::vector<std::uint8_t> expected(512 * 272 * 4, 0);
    model::RenderArgs defaults;
    defaults.text = "A";
    model::render(expected, defaults);
    EXPECT_TRUE(slurp(path("a.raw")) == std::string(expected.begin(), expected.end()));

    // Formats outside 0 to 3 are taken, with 2-byte pixels, to show text_render's refusal;
    // so is a stride below the screen's width.
    for (const char* format : {"4", "65535"}) {
        r = run({"render", "--format", format, "--fill", "0xBEEF", "--text", "A", "--out",
                 path("f.raw")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "result 0xffff\n");
        std::string fill;
        for (int i = 0; i < 512 * 272; ++i) fill += "\xEF\xBE";
        EXPECT_TRUE(slurp(path("f.raw")) == fill);
    }
    r = run({"render", "--stride", "0", "--text", "A", "--out", path("s.raw")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "result 0xffff\n");
    EXPECT_EQ(slurp(path("s.raw")), "");
    r = run({"render", "--stride", "479", "--opacity", "-32768", "--text", "A", "--out", path("s.raw")});
    EXPECT_EQ(r.out, "result 0xffff\n");
    EXPECT_EQ(slurp(path("s.raw")).size(), 479u * 272 * 4);
}

TEST_F(Tool, RenderPngWidensChannelsByBitReplication) {
    // 5:6:5 fg 0x0FF0: red 0x10 -> 0x84, green 0x3F -> 0xFF, blue 0x01 -> 0x08; bg 0x0810 has
    // no green. Outside the text the buffer is 0.
    const Outcome r = run({"render", "--format", "0", "--fg", "0x0FF0", "--bg", "0x0810", "--x",
                       "10", "--y", "20", "--text", "I", "--out", path("i.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(read_png(path("i.png"), width, height, rgb));
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 272);
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    // 'I' has its bar in row 1, columns 0 to 2.
    EXPECT_EQ(pixel(10, 21), (std::vector<int>{0x84, 0xFF, 0x08}));
    EXPECT_EQ(pixel(10, 20), (std::vector<int>{0x84, 0x00, 0x08}));
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0}));
}

TEST_F(Tool, RenderRefusesBadArguments) {
    spit(path("short.raw"), std::string(100, '\0'));
    spit(path("nul.txt"), std::string("A\0B", 3));
    const std::string out = path("never.png");
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--x", "65536"}, 2},
        {{"--y", "-1"}, 2},
        {{"--stride", "70000"}, 2},
        {{"--format", "65536"}, 2},
        {{"--scale", "1"}, 2},
        {{"--scale", "65536", "1"}, 2},
        {{"--opacity", "32768"}, 2},
        {{"--opacity", "-32769"}, 2},
        {{"--flags", "256"}, 2},
        {{"--fg", "0x100000000"}, 2},
        {{"--bg", "-1"}, 2},
        {{"--x", "12abc"}, 2},
        {{"--x", "0x"}, 2},
        {{"--x", ""}, 2},
        {{"--x"}, 2},
        {{"--format", "0", "--fill", "0x10000"}, 2},
        {{"--init", path("short.raw")}, 1}, // an input that holds the wrong number of pixels
        {{"--init", path("short.raw"), "--fill", "1"}, 2},
        {{"--init", path("missing.raw")}, 1},
        {{"--format", "4"}, 2}, // a PNG of a format it cannot show
        {{"--stride", "0"}, 2}, // a PNG of no columns
        {{"--x", "1", "--x", "2"}, 2},
        {{"--colour", "1"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.size() != 1 || c.args[0] != "--x") {
            args.insert(args.end(), {"--text", "A", "--out", out});
        }
        const Outcome r = run(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_NE(r.err, "") << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_FALSE(exists(out)) << c.args[0];
    }
    const Case text_cases[] = {
        {{"render", "--out", out}, 2},                                             // no text
        {{"render", "--text", "A", "--text-file", path("nul.txt"), "--out", out}, 2}, // both
        {{"render", "--text-file", path("nul.txt"), "--out", out}, 1},             // a NUL byte
        {{"render", "--text", "A"}, 2},                                            // no --out
    };
    for (const Case& c : text_cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_NE(r.err, "");
        EXPECT_FALSE(exists(out));
    }
    const Outcome r = run({"render", "--text-file", path("missing.txt"), "--out", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(out));
}

TEST_F(Tool, Width) {
    spit(path("t"), "A\nB\xE3");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"width", "--scale", "2", "--text", "ABC"}, "30\n"},
        {{"width", "--text", ""}, "0\n"},
        {{"width", "--text-file", path("t")}, "20\n"},
        {{"width", "--scale", "65535", "--text", "A"}, "65531\n"}, // 5 x 65535 mod 65536
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.back();
    }
    for (const auto& args : {std::vector<std::string>{"width", "--scale", "65536", "--text", "A"},
                             std::vector<std::string>{"width", "--scale", "2"},
                             std::vector<std::string>{"width", "--text", "A", "--bold"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err, "");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Tool, FontDumpAndSheet) {
    Outcome r = run({"font", "--dump", path("font.bin"), "--sheet", path("sheet.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(path("font.bin")),
              std::string(reinterpret_cast<const char*>(embedded_font), sizeof embedded_font));
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(read_png(path("sheet.png"), width, height, rgb));
    // Glyph cells are black with white set pixels: count the white ones, four by four per font
    // pixel, against the font's own bits.
    int font_pixels = 0;
    for (int i = 15; i < 2831; ++i)
        if ((i - 15) % 11 != 0) font_pixels += __builtin_popcount(embedded_font[i]);
    int white = 0;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        white += rgb[i] == 255 && rgb[i + 1] == 255 && rgb[i + 2] == 255;
    EXPECT_EQ(white, font_pixels * 16);

    for (const auto& args : {std::vector<std::string>{"font"},
                             std::vector<std::string>{"font", "--sheet", path("sheet.bmp")},
                             std::vector<std::string>{"font", "--dump"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err, "");
    }
    EXPECT_FALSE(exists(path("sheet.bmp")));
    r = run({"font", "--dump", path("no/such/dir/font.bin")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
}

TEST_F(Tool, HelpGoesToStandardOutput) {
    for (const char* command : {"render", "width", "font"}) {
        const Outcome r = run({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage: quillomaret-sim"), std::string::npos) << command;
        EXPECT_EQ(r.err, "");
    }
    const Outcome r = run({"--help"});
    for (const char* command : {"render", "width", "font"})
        EXPECT_NE(r.out.find(command), std::string::npos);
}

TEST_F(Tool, BenchmarkCasesRun) {
    for (const char* c : {"menu", "menu-blend", "screen", "huge"}) {
        const Outcome r = run({c}, QM_BENCH_TEXT);
        EXPECT_EQ(r.status, 0) << c << " " << r.err;
    }
    EXPECT_EQ(run({"--help"}, QM_BENCH_TEXT).status, 0);
    EXPECT_EQ(run({"nothing"}, QM_BENCH_TEXT).status, 2);
    EXPECT_EQ(run({}, QM_BENCH_TEXT).status, 2);
}

} // namespace
