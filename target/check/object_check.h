// The checks of the module object: what it imports, what of a C++ runtime it would need, which
// instructions and relocations it holds, and how big it is.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "elf_object.h"

struct StateEntry {
    std::string name;
    std::uint32_t bytes = 0;
    std::string what;
};

struct ObjectLimits {
    std::vector<std::string> operations; // every symbol the module may leave undefined
    std::vector<std::string> pending;    // plug-in symbols whose source has not landed yet
    std::vector<std::string> defined;    // symbols the object must define (the loader's entries)
    std::vector<StateEntry> state;       // the state the plug-in keeps, as sized by its design
    std::uint32_t image_limit = 12 * 1024;
};

// Prints the report to `out` and each failure to `err`; returns the number of failures.
int check_object(const elf::Object& object, const ObjectLimits& limits, std::ostream& out,
                 std::ostream& err);

// The name of an instruction the handheld's CPU lacks, or null when it runs the word.
const char* missing_instruction(std::uint32_t word);
