// The directory scan over a fake listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/fakes/plugin_state.h"

namespace {

using Names = std::vector<std::string>;

void mounted(const std::string& path, std::vector<fake::DirEntry> listing) {
    fake::fresh_load();
    std::strcpy(current_image_path, path.c_str());
    image_dir_len = static_cast<std::int32_t>(path.rfind('/') + 1);
    std::memcpy(image_dir, path.data(), image_dir_len);
    image_dir[image_dir_len] = '\0';
    fake::platform().dirs[image_dir] = std::move(listing);
}

Names listed() {
    Names out;
    for (int i = 0; i < image_count; ++i) out.push_back(ImageList[i]);
    return out;
}

constexpr std::uint32_t kFile = FIO_SO_IFREG | 0x1C7; // bits outside the type are not looked at
constexpr std::uint32_t kDir = FIO_SO_IFDIR | 0x1C7;
constexpr std::uint32_t kLink = FIO_SO_IFLNK;

TEST(ImageScan, RegularFilesInReadOrderWithTheMountedOneSelected) {
    mounted("ms0:/ISO/b.iso", {{".", kDir}, {"..", kDir}, {"a.iso", kFile}, {"sub", kDir},
                               {"link", kLink}, {"b.iso", kFile}, {"notes.txt", kFile},
                               {"odd", 0x38}});
    image_scan();
    EXPECT_EQ(listed(), (Names{"a.iso", "b.iso", "notes.txt"}));
    EXPECT_EQ(selected_index, 1);
    EXPECT_EQ(fake::calls_without({"sceIoDread"}),
              (Names{"sceIoDopen(ms0:/ISO/)", "sceIoDclose(4)"}));
}

TEST(ImageScan, SelectionIgnoresCaseAndFallsToTheLastMatch) {
    mounted("ms0:/ISO/game.iso", {{"x.iso", kFile}, {"GAME.ISO", kFile}, {"Game.Iso", kFile}});
    image_scan();
    EXPECT_EQ(selected_index, 2);

    mounted("ms0:/ISO/gone.iso", {{"x.iso", kFile}, {"y.iso", kFile}});
    image_scan();
    EXPECT_EQ(selected_index, 0);
    EXPECT_EQ(image_count, 2);

    // Only letters fold, A and Z as the rest; the bytes beside them, '@' '[' '`' '{', are names
    // of their own, and a later one that differs there is not the mounted image.
    const struct {
        const char* mounted;
        std::vector<fake::DirEntry> listing;
    } beside[] = {
        {"ms0:/ISO/g[1.iso", {{"g[1.iso", kFile}, {"g{1.iso", kFile}}},
        {"ms0:/ISO/g{1.iso", {{"g{1.iso", kFile}, {"g[1.iso", kFile}}},
        {"ms0:/ISO/a@.iso", {{"A@.ISO", kFile}, {"a`.iso", kFile}}},
        {"ms0:/ISO/zZ.iso", {{"Zz.iso", kFile}, {"z[.iso", kFile}}},
    };
    for (const auto& c : beside) {
        mounted(c.mounted, c.listing);
        image_scan();
        EXPECT_EQ(selected_index, 0) << c.mounted;
    }
}

// A descriptor is any value from 0 up: the directory of descriptor 0 is listed like any other.
TEST(ImageScan, TheDirectoryOfDescriptorZeroIsListed) {
    mounted("ms0:/ISO/b.iso", {{"a.iso", kFile}, {"b.iso", kFile}});
    fake::platform().dir_descriptor = 0;
    image_scan();
    EXPECT_EQ(listed(), (Names{"a.iso", "b.iso"}));
    EXPECT_EQ(selected_index, 1);
    EXPECT_EQ(fake::calls_without({"sceIoDread"}), (Names{"sceIoDopen(ms0:/ISO/)", "sceIoDclose(0)"}));
}

TEST(ImageScan, UnreadableDirectoryLeavesTheListEmpty) {
    mounted("ms0:/ISO/a.iso", {});
    fake::platform().dirs.clear();
    std::strcpy(ImageList[0], "old"); // a name of an earlier opening stays unread
    image_scan();
    EXPECT_EQ(image_count, 0);
    EXPECT_EQ(selected_index, 0);
    EXPECT_EQ(fake::platform().calls, (Names{"sceIoDopen(ms0:/ISO/)"}));
}

TEST(ImageScan, StopsReadingAt64NamesAndStillCloses) {
    std::vector<fake::DirEntry> listing;
    for (int i = 0; i < 70; ++i) listing.push_back({"f" + std::to_string(i).append(".iso"), kFile});
    mounted("ms0:/ISO/f66.iso", listing);
    image_scan();
    EXPECT_EQ(image_count, 64);
    EXPECT_EQ(std::string(ImageList[63]), "f63.iso");
    EXPECT_EQ(selected_index, 0); // the mounted one found no slot
    EXPECT_EQ(fake::calls_only({"sceIoDread"}).size(), 64u);
    EXPECT_EQ(fake::platform().calls.back(), "sceIoDclose(4)");
}

TEST(ImageScan, NameWithoutNulStaysInsideItsSlot) {
    const std::string full(256, 'n'); // fills d_name, no NUL
    mounted("ms0:/ISO/" + std::string(246, 'n'), {{full, kFile}, {"next", kFile}});
    std::memset(ImageList[1], 'z', sizeof ImageList[1]);
    image_scan();
    EXPECT_EQ(std::string(ImageList[0]), std::string(255, 'n'));
    EXPECT_EQ(std::string(ImageList[1]), "next");
    EXPECT_EQ(selected_index, 0);
}

} // namespace
