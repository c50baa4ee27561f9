#include "target/prx/operation_table.h"

#include "platform/operations.h"
#include "target/extension/operations.h"
#include "target/game/operations.h"

namespace qm::prx {

namespace {

#define QM_PRX_OPERATION_ROW(library, stub_flags, name, nid) {#library, stub_flags, #name, nid},
constexpr Operation kPlugin[] = {QM_PLATFORM_OPERATIONS(QM_PRX_OPERATION_ROW)};
constexpr Operation kGame[] = {QM_GAME_OPERATIONS(QM_PRX_OPERATION_ROW)};
constexpr Operation kExtension[] = {QM_EXTENSION_OPERATIONS(QM_PRX_OPERATION_ROW)};
#undef QM_PRX_OPERATION_ROW

constexpr OperationList kLists[] = {
    {"plugin", kPlugin},
    {"game", kGame},
    {"extension", kExtension},
};

constexpr ModuleExport kExports[] = {
    {"module_start", QM_MODULE_EXPORT_NID_MODULE_START, false},
    {"module_info", QM_MODULE_EXPORT_NID_MODULE_INFO, true},
};

} // namespace

const Operation* OperationList::find(std::string_view name) const {
    for (const Operation& op : operations)
        if (op.name == name) return &op;
    return nullptr;
}

const OperationList& plugin_operations() { return kLists[0]; }
std::span<const OperationList> operation_lists() { return kLists; }

const OperationList* find_operation_list(std::string_view module) {
    for (const OperationList& l : kLists)
        if (l.module == module) return &l;
    return nullptr;
}

const Operation* find_operation(std::string_view library, std::uint32_t nid) {
    for (const OperationList& l : kLists)
        for (const Operation& op : l.operations)
            if (op.library == library && op.nid == nid) return &op;
    return nullptr;
}

const std::uint32_t* library_stub_flags(std::string_view library) {
    for (const OperationList& l : kLists)
        for (const Operation& op : l.operations)
            if (op.library == library) return &op.stub_flags;
    return nullptr;
}

bool known_library(std::string_view library) { return library_stub_flags(library) != nullptr; }

std::span<const ModuleExport> module_exports() { return kExports; }

const ModuleExport* find_module_export(std::uint32_t nid) {
    for (const ModuleExport& e : kExports)
        if (e.nid == nid) return &e;
    return nullptr;
}

} // namespace qm::prx
