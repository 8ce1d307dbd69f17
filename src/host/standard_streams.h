// Python's standard streams: sys.stdin, sys.stdout and sys.stderr (and their
// sys.__std*__ twins) as text streams over the process's C standard streams,
// so that Python's output mixes with the host's in order and goes wherever
// the host or the console has bound those streams at the moment it is written.
#pragma once

#include "errors/pyref.h"

namespace quillmere {

// Makes the three streams and installs them in sys. Raises PythonException.
void InstallStandardStreams();

}  // namespace quillmere
