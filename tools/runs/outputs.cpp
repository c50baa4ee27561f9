#include "tools/runs/outputs.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "sim/files/names.h"

namespace outputs {

namespace {

// Whether two names are one file: the same file where both exist, the same path otherwise.
bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    const std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, ec), ec);
    const std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, ec), ec);
    return pa == pb;
}

// The entry a write to `file` replaces (written beside it and renamed onto it): its folder's
// real path with its own name.
std::filesystem::path written_entry(const std::string& file) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(file, ec).lexically_normal();
    const std::filesystem::path folder = std::filesystem::weakly_canonical(p.parent_path(), ec);
    return ec ? p : folder / p.filename();
}

// Where a write to `file` may land when it goes through a link there, whether the link's
// target exists yet or not: a real path.
std::filesystem::path link_target(const std::string& file) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(file, ec);
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(p, ec); ++hops) {
        const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return std::filesystem::weakly_canonical(p, ec);
}

// Whether `path` is `folder` or lies under it; both real paths.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (f->empty()) continue; // a trailing '/'
        else if (p == path.end() || *p != *f) return false;
    return true;
}

} // namespace

CLI::Validator named_for(Writes writes, const std::string& what) {
    return CLI::Validator(
        [writes, what](std::string& name) -> std::string {
            const sim::NameSays says = sim::what_name_says(name);
            switch (writes) {
            case Writes::picture:
                if (says == sim::NameSays::picture) return "";
                return "writes a PNG picture: its name must end in .png, not '" + name + "'";
            case Writes::picture_or_raw:
                if (says != sim::NameSays::other) return "";
                return "writes a PNG picture (a name ending in .png) or raw pixels (.raw), not '" + name + "'";
            case Writes::other:
                if (says == sim::NameSays::other) return "";
                return "writes " + what + ": a name ending in .png or .raw is for pictures and pixels, not '" + name +
                       "'";
            }
            return "";
        },
        "", "");
}

std::optional<int> overlap(const cli::Command& command, const std::vector<Named>& inputs,
                           const std::vector<Named>& outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!outputs[i].file) continue;
        for (const Named& in : inputs)
            if (in.file && same_file(*in.file, *outputs[i].file))
                return command.usage_error(in.called + " and " + outputs[i].called + " name the same file");
        for (std::size_t j = 0; j < i; ++j)
            if (outputs[j].file && same_file(*outputs[j].file, *outputs[i].file))
                return command.usage_error(outputs[j].called + " and " + outputs[i].called + " name the same file");
    }
    return std::nullopt;
}

bool hold_folder(const cli::Command& command, sim::OutputFolder& held, const std::string& folder) {
    std::string error;
    const bool ok = held.open(
        folder,
        [&] {
            std::fprintf(stderr, "%s: another run is writing into %s; waiting for it to end\n",
                         command.program().c_str(), folder.c_str());
        },
        error);
    if (!ok) command.failed(error);
    return ok;
}

bool open(const cli::Command& command, sim::OutputFile& out, const std::optional<std::string>& name) {
    std::string error;
    if (!name || out.open(*name, error)) return true;
    command.failed(error);
    return false;
}

bool commit(const cli::Command& command, sim::OutputFile& out) {
    std::string error;
    if (out.commit(error)) return true;
    command.failed(error);
    return false;
}

std::optional<int> outside(const cli::Command& command, const std::vector<Named>& written, const Named& folder,
                           const std::string& reader) {
    if (!folder.file) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::absolute(*folder.file, ec), ec);
    for (const Named& out : written)
        // The name's own entry, and where a link there leads.
        if (out.file && (within(written_entry(*out.file), real) || within(link_target(*out.file), real)))
            return command.usage_error(out.called + " " + *out.file + " lies in the " + folder.called + " folder " +
                                       *folder.file + ", which the " + reader + " only reads");
    return std::nullopt;
}

} // namespace outputs
