// Where the program's run-time modules are: the installed module folder
// (bin/../lib/<multiarch>/trueline), the libraries folder beside the program
// (bin/../lib, the build tree), or the folder of the library that asks. Looked up
// from the file of the calling program or library itself, so that it does
// not depend on the loader's search path (which a sanitizer's or another
// loader's wrapper around dlopen does not keep).
#pragma once
#include <string>

namespace trueline {

// The path of the module file `name` ("libtrueline_pdf.so") for the program or
// library this code is linked into: <its folder>/../<module folder>/name,
// <its folder>/../lib/name or <its folder>/name, the first that exists; name
// alone (the loader's search) when none does.
std::string ModulePath(const std::string& name);

}  // namespace trueline
