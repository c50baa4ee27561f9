// The two steps that make the handheld's image from the module object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "target/prx/elf_output.h"
#include "target/prx/operation_table.h"

namespace qm::prx {

// From the relocatable module object, the object that completes its link: one import entry
// per platform library it calls, with the NID and stub tables, and the export entry of its
// start entry and module information. Refuses an object that calls anything but the
// operations of `imports` or lacks module_start or module_info. With `exported` a library's
// name, the module also offers that library to other modules: one export entry of every
// operation of it that the lists name, each the object's function of the operation's name.
bool write_module_tables(const std::string& object, const std::string& out, const OperationList& imports,
                         std::string_view exported, std::string& error);

// From the module linked at address 0 with its relocations kept (ld -q), the kernel module
// image; the result is read back and checked against every rule of the format, then by
// `check`, when given, before it takes its name: an image that fails keeps no file of its own,
// and a file `out` held before stays.
bool write_module_image(const std::string& linked, const std::string& out, std::string& error,
                        const WrittenCheck& check = {});

// The loaded bytes of the image in `file` (the segment's file size) against `limit`: `report`
// gets them section by section, with the alignment padding between sections, and the total.
// False, with the reason in `error`, when the image cannot be read or is over the limit. The
// messages call the image `name` (default: the file's name).
bool check_loaded_bytes(const std::string& file, std::uint32_t limit, std::string& report, std::string& error,
                        const std::string& name = "");

} // namespace qm::prx
