#include "tools/runs/installed.h"

#include <filesystem>

#include "sim/kernel/loader.h"

namespace {

std::string installed_or(const char* from_bindir, const std::string& in_tree, const std::string& name) {
    const std::string folder = sim::installed_program_folder();
    if (folder.empty()) return in_tree + name;
    return (std::filesystem::path(folder) / from_bindir / name).lexically_normal().string();
}

} // namespace

std::string doc_page(const std::string& page) { return installed_or(QM_INSTALLED_DOC "/docs", "docs/", page); }

std::string demo_file(const std::string& name) { return installed_or(QM_INSTALLED_DEMO, "demo/", name); }
