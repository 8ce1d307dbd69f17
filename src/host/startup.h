// Start-up of the one embedded interpreter that serves the host process.
#pragma once

#include <string>

namespace quillmere {

// Starts the interpreter and installs the standard streams over the C
// standard streams. Raises Exception when the interpreter cannot start.
void StartInterpreter();

// Why the interpreter could not start; empty while it runs. Every export fails
// with this reason when it is set.
const std::string& StartupFailure();
void RecordStartupFailure(std::string reason);

}  // namespace quillmere
