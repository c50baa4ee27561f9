// A command, or an option, of a build that was made without the part it needs: it says which
// Debian packages the part needs and how to build it in, whatever it was asked, and exits 2: a
// command line that asks for what the build lacks is bad usage.
#pragma once

#include <cstdio>

inline int absent_part(const char* command, const char* part, const char* packages,
                       const char* setting) {
    std::fprintf(stderr,
                 "quillomaret-sim %s: this build has no %s: it needs the Debian packages %s "
                 "(then configure with %s=ON and build again)\n",
                 command, part, packages, setting);
    return 2;
}
