// A fresh host folder for a memory stick, removed with everything in it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class StickFolder {
public:
    StickFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qm-stick-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~StickFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    StickFolder(const StickFolder&) = delete;
    StickFolder& operator=(const StickFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
