// The simulated game: threads started after the module, each blocking on the vertical blank or
// on delays. The main thread draws a frame every vertical blank: a moving picture and the
// volume label of the disc it is served, read from the image's primary volume descriptor
// through the firmware extension, then writes the data cache back. A frozen game stops
// moving; after a switch it shows the new disc's label; with no disc it says so, and with a disc
// it cannot read it says so too and the trace tells why.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class Kernel;
class Display;
class Extension;

// What the game shows in place of a label.
inline constexpr const char* kGameNoDisc = "NO DISC";
inline constexpr const char* kGameUnreadable = "UNREADABLE DISC";

// The game's threads, in the order they are made: name, priority, and what each does.
struct GameThreadRole {
    const char* name;
    int priority;
};
inline constexpr GameThreadRole kGameThreads[] = {
    {"GameMain", 32},   // draws a frame every vertical blank
    {"GameSound", 20},  // fills the sound buffer every 5333 µs
    {"GameLoader", 48}, // streams a sector of the disc every 100 ms
};
inline constexpr int kGameWorkerPriority = 40; // threads beyond the three: delays of 20 ms
inline constexpr std::size_t kGameStack = 16 * 1024;

class Game {
public:
    Game(Kernel& kernel, Display& display, Extension& extension, unsigned threads);
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Creates and starts the threads; called once the module has started.
    void start();

    const std::vector<int>& thread_ids() const { return ids_; }
    // Frames drawn so far, and the text the last one showed for the disc.
    std::uint64_t frames() const { return frames_; }
    const std::string& disc_text() const { return disc_text_; }
    // Why the disc served is unreadable, when the game shows kGameUnreadable; else empty.
    const std::string& disc_why() const { return disc_why_; }
    std::uint64_t sectors_streamed() const { return sectors_; }

    // One frame of the picture into a frame buffer of buffer width 512 in `format`.
    static void draw(std::uint8_t* frame_buffer, std::uint32_t format, std::uint64_t frame,
                     std::string_view disc_text);

private:
    void frame();
    void refresh_disc();

    Kernel& kernel_;
    Display& display_;
    Extension& extension_;
    unsigned threads_;
    std::vector<int> ids_;
    std::uint64_t frames_ = 0;
    std::uint64_t sectors_ = 0;
    std::uint64_t seen_generation_ = ~std::uint64_t{0};
    std::string disc_text_;
    std::string disc_why_;
};

} // namespace sim
