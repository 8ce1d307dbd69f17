// What start-up needs of the loaded interpreter library. How it is done differs
// by platform: one source file per platform implements this header.
#pragma once

namespace quillmere {

// Extension modules of the standard library expect the interpreter's symbols
// to be visible to them, whatever binding the host loaded this library with.
void MakeInterpreterSymbolsGlobal();

}  // namespace quillmere
