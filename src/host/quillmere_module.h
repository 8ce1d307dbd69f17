// The built-in module `quillmere`: what the library gives macro code besides
// the values it converts. It needs no file on the module path.
#pragma once

namespace quillmere {

// Before the interpreter starts: enters the module in the table of built-in
// modules. An interpreter the host already started gets it in sys.modules.
void RegisterQuillmereModule();
void AddQuillmereModuleToRunningInterpreter();

}  // namespace quillmere
