// The embedded interpreter as the benchmarks of the library's internals use
// it: started exactly as the library starts it, with numpy importable.
#pragma once

#include <string>

#include "errors/pyref.h"

namespace bench {

// Starts the interpreter and adds Debian's folder of Python packages (where
// python3-numpy lives) to sys.path: the interpreter runs without the site
// module, which would have added it.
void StartInterpreterWithNumpy();

// Evaluates Python source in one namespace shared by all benchmarks, where
// numpy is imported as np. Statements (Py_file_input) give None. A failure
// ends the program: a benchmark without its data measures nothing.
quillmere::PyObjectRef Run(const std::string& source, int start = Py_eval_input);

}  // namespace bench
