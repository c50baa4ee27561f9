// The operations module images import and the entries they export, by library and NID, made
// from the operation lists of the modules the handheld build makes (the plug-in's of platform/,
// the game's and the extension's of target/), so that the image tools never keep a second table
// of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qm::prx {

struct Operation {
    std::string_view library;
    std::uint32_t stub_flags; // the import entry's version (low half) and attribute (high half)
    std::string_view name;
    std::uint32_t nid;
};

// One module's operation list: what that module may import.
struct OperationList {
    std::string_view module; // "plugin", "game", "extension"
    std::span<const Operation> operations;
    const Operation* find(std::string_view name) const;
};

// The plug-in's list, and every list by module.
const OperationList& plugin_operations();
std::span<const OperationList> operation_lists();
const OperationList* find_operation_list(std::string_view module);

// Searched through every list: the platform's libraries as the project knows them.
const Operation* find_operation(std::string_view library, std::uint32_t nid);
// The stub flags word of a library of a list, or nullptr when no list has such a library.
const std::uint32_t* library_stub_flags(std::string_view library);
// Whether a library of that name is one the lists hold.
bool known_library(std::string_view library);

// The module's own entries, exported through the system library entry.
struct ModuleExport {
    std::string_view name;
    std::uint32_t nid;
    bool variable; // module_info is a record, module_start a function
};
std::span<const ModuleExport> module_exports();
const ModuleExport* find_module_export(std::uint32_t nid);

// The attribute of an export entry of a library a module offers other modules, as the
// platform's own kernel libraries carry it.
inline constexpr std::uint16_t kLibraryExportAttribute = 0x0001;

} // namespace qm::prx
