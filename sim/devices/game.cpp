#include "sim/devices/game.h"

#include <algorithm>
#include <cstring>

#include "sim/devices/display.h"
#include "sim/devices/extension.h"
#include "sim/devices/game_picture.h"
#include "sim/devices/iso9660.h"
#include "sim/kernel/kernel.h"

namespace sim {

static_assert(kPictureWidth == kScreenWidth && kPictureHeight == kScreenHeight && kPictureBufferWidth == kBufferWidth);

Game::Game(Kernel& kernel, Display& display, Extension& extension, unsigned threads)
    : kernel_(kernel), display_(display), extension_(extension), threads_(threads) {}

void Game::draw(std::uint8_t* fb, std::uint32_t format, std::uint64_t frame,
                std::string_view disc_text) {
    const std::string counter = "FRAME " + std::to_string(frame);
    // The picture moves by the frame number cut to 32 bits: the same motion for the first 2^30
    // frames (over 200 days of them), far past any run.
    draw_game_picture(fb, format, static_cast<std::uint32_t>(frame), disc_text.data(), disc_text.size(),
                      counter.data(), counter.size());
}

void Game::refresh_disc() {
    if (extension_.generation() == seen_generation_) return;
    seen_generation_ = extension_.generation();
    disc_why_.clear();
    if (!extension_.serving()) {
        disc_text_ = kGameNoDisc;
        return;
    }
    const DiscImage disc = extension_.disc();
    if (disc.kind != DiscImage::Kind::none) {
        disc_text_ = disc.label;
        return;
    }
    disc_text_ = kGameUnreadable;
    disc_why_ = disc.why;
    if (kernel_.trace().recording()) {
        Json fields = Json::object();
        fields.set("image", *extension_.mounted());
        fields.set("why", disc_why_);
        kernel_.trace().event(kernel_.now(), "unreadable", fields);
    }
}

void Game::frame() {
    refresh_disc();
    if (std::uint8_t* fb = display_.frame_buffer()) draw(fb, display_.format(), frames_, disc_text_);
    display_.writeback();
    if (kernel_.trace().recording()) {
        Json fields = Json::object();
        fields.set("n", frames_);
        kernel_.trace().event(kernel_.now(), "frame", fields);
    }
    ++frames_;
}

void Game::start() {
    for (unsigned i = 0; i < threads_; ++i) {
        std::string name;
        int priority;
        std::function<void()> body;
        if (i < std::size(kGameThreads)) {
            name = kGameThreads[i].name;
            priority = kGameThreads[i].priority;
        } else {
            name = "GameWorker" + std::to_string(i);
            priority = kGameWorkerPriority;
        }
        // The bodies keep nothing of their own on the heap across their waits: a boot may end
        // while they wait.
        switch (i) {
        case 0:
            body = [this] {
                for (;;) {
                    kernel_.wait_vblank();
                    frame();
                }
            };
            break;
        case 1:
            body = [this] {
                for (;;) kernel_.delay(5333);
            };
            break;
        case 2:
            body = [this] {
                for (std::uint32_t lba = 0;; ++lba) {
                    kernel_.delay(100000);
                    std::uint8_t sector[kSectorSize];
                    if (extension_.read_sector(lba % 21, sector) == 0) ++sectors_;
                }
            };
            break;
        default:
            body = [this] {
                for (;;) kernel_.delay(20000);
            };
        }
        int id = kernel_.create_thread(name, priority, kGameStack, ThreadKind::Game, std::move(body));
        ids_.push_back(id);
    }
    for (int id : ids_) kernel_.start_thread(id, 0, nullptr);
}

} // namespace sim
