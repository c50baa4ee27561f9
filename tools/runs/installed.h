// The files installed with the program, as its help and messages name them: the pages of docs/
// and the demo's scenarios. A program of the build tree names them as the source tree holds
// them (docs/trace.md, demo/demo.scn); an installed one by where they were installed with it
// (PREFIX/share/doc/quillomaret/docs/trace.md, PREFIX/share/quillomaret/demo/demo.scn).
#pragma once

#include <string>

// A page of docs/: "trace.md".
std::string doc_page(const std::string& page);

// A file of demo/: "demo.scn".
std::string demo_file(const std::string& name);
