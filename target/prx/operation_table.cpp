#include "target/prx/operation_table.h"

#include "platform/operations.h"

namespace qm::prx {

namespace {

#define QM_PRX_OPERATION_ROW(library, stub_flags, name, nid) {#library, stub_flags, #name, nid},
constexpr Operation kOperations[] = {QM_PLATFORM_OPERATIONS(QM_PRX_OPERATION_ROW)};
#undef QM_PRX_OPERATION_ROW

constexpr ModuleExport kExports[] = {
    {"module_start", QM_MODULE_EXPORT_NID_MODULE_START, false},
    {"module_info", QM_MODULE_EXPORT_NID_MODULE_INFO, true},
};

} // namespace

std::span<const Operation> operations() { return kOperations; }

const Operation* find_operation(std::string_view name) {
    for (const Operation& op : kOperations)
        if (op.name == name) return &op;
    return nullptr;
}

const Operation* find_operation(std::string_view library, std::uint32_t nid) {
    for (const Operation& op : kOperations)
        if (op.library == library && op.nid == nid) return &op;
    return nullptr;
}

const std::uint32_t* library_stub_flags(std::string_view library) {
    for (const Operation& op : kOperations)
        if (op.library == library) return &op.stub_flags;
    return nullptr;
}

std::span<const ModuleExport> module_exports() { return kExports; }

const ModuleExport* find_module_export(std::uint32_t nid) {
    for (const ModuleExport& e : kExports)
        if (e.nid == nid) return &e;
    return nullptr;
}

} // namespace qm::prx
