// The platform operations a module image imports and the entries it exports, by library and
// NID, made from the one operation list of platform/ so that the image tools never keep a
// second table of their own.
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

// Every row of the operation list, in its order.
std::span<const Operation> operations();

const Operation* find_operation(std::string_view name);
const Operation* find_operation(std::string_view library, std::uint32_t nid);
// The stub flags word of a library of the list, or nullptr when the list has no such library.
const std::uint32_t* library_stub_flags(std::string_view library);

// The module's own entries, exported through the system library entry.
struct ModuleExport {
    std::string_view name;
    std::uint32_t nid;
    bool variable; // module_info is a record, module_start a function
};
std::span<const ModuleExport> module_exports();
const ModuleExport* find_module_export(std::uint32_t nid);

} // namespace qm::prx
