// The embedded interpreter as the benchmarks of the library's internals use
// it: started exactly as the library starts it.
#pragma once

namespace bench {

// Starts the interpreter and takes its lock for the rest of the program.
void StartInterpreter();

}  // namespace bench
