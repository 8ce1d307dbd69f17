/*
 * Adds Python functions to a module by compiling the source text held here and running it in the
 * module's own namespace. When called, use_environment first settles the folder's kind, Python
 * version, executable and bitness, and raises before it has touched any interpreter state if one
 * of them does not fit. Only then does it let site extend sys.path, move the new entries forward,
 * and repoint sys.prefix, sys.executable and an already imported multiprocessing.spawn. The import
 * caches are dropped last, so that finders look at the folders afresh.
 */
#include "host/environment.h"

#include "errors/exception.h"
#include "errors/pyref.h"

namespace quillmere {

namespace {

// Written in Python: it is the site module's work (site directories, .pth
// files) and multiprocessing's, done as they do it, once per call.
constexpr char kSource[] = R"PY(
def use_environment(path):
    """Makes the packages of a Python environment importable here.

    `path` is a virtual environment's folder (the one holding pyvenv.cfg; it
    must be of this interpreter's Python version and bitness) or a Python
    installation's own folder. Its site-packages folders go on sys.path before
    those already there (after the standard library and your own folders), with
    their .pth files processed as the site module does; sys.prefix,
    sys.exec_prefix, sys.executable and multiprocessing's executable become the
    environment's, so that child processes start its python and import its
    packages."""
    import os
    import sys
    folder = os.path.abspath(os.fspath(path))
    version = '%d.%d' % sys.version_info[:2]
    windows = os.name == 'nt'
    if not os.path.isdir(folder):
        raise FileNotFoundError('use_environment: %s is not a folder' % folder)
    config = os.path.join(folder, 'pyvenv.cfg')
    if os.path.isfile(config):
        settings = {}
        with open(config, encoding='utf-8') as lines:
            for line in lines:
                key, equals, value = line.partition('=')
                if equals:
                    settings[key.strip().lower()] = value.strip()
        made_by = settings.get('version') or settings.get('version_info') or ''
        if '.'.join(made_by.split('.')[:2]) != version:
            raise ValueError('use_environment: %s is a virtual environment of Python %s; this interpreter is '
                             'Python %s' % (folder, made_by or '(no version in pyvenv.cfg)', version))
        if windows:
            executable = os.path.join(folder, 'Scripts', 'python.exe')
        else:
            executable = os.path.join(folder, 'bin', 'python')
    elif windows and os.path.isfile(os.path.join(folder, 'python%d%d.dll' % sys.version_info[:2])):
        executable = os.path.join(folder, 'python.exe')
    elif not windows and os.path.isdir(os.path.join(folder, 'lib', 'python' + version)):
        executable = os.path.join(folder, 'bin', 'python' + version)
    else:
        raise ValueError('use_environment: %s is neither a virtual environment (it has no pyvenv.cfg) nor an '
                         'installation of Python %s' % (folder, version))
    if not os.path.isfile(executable):
        raise FileNotFoundError('use_environment: %s has no python: %s is missing' % (folder, executable))
    bits = _bits(executable)
    if bits and bits != (64 if sys.maxsize > 2**32 else 32):
        raise ValueError('use_environment: %s is a %d-bit Python; this interpreter is %d-bit' %
                         (executable, bits, 64 if sys.maxsize > 2**32 else 32))

    if windows:
        candidates = [os.path.join(folder, 'Lib', 'site-packages')]
    else:
        candidates = [os.path.join(folder, lib, 'python' + version, packages)
                      for lib in ('lib', 'lib64') for packages in ('site-packages', 'dist-packages')]
        candidates.append(os.path.join(folder, 'lib', 'python3', 'dist-packages'))
    import site
    before = list(sys.path)
    seen = set()
    for candidate in candidates:
        real = os.path.realpath(candidate)
        if os.path.isdir(candidate) and real not in seen:
            seen.add(real)
            site.addsitedir(candidate)
    # What site added (the folders and their .pth lines) goes before the
    # first site-packages folder already on the path, the rest keeps its order.
    added = [entry for entry in sys.path if entry not in before]
    rest = [entry for entry in sys.path if entry in before]
    at = next((i for i, entry in enumerate(rest)
               if os.path.basename(entry.rstrip('/\\')) in ('site-packages', 'dist-packages')), len(rest))
    sys.path[:] = rest[:at] + added + rest[at:]

    sys.prefix = sys.exec_prefix = folder
    sys.executable = executable
    spawn = sys.modules.get('multiprocessing.spawn')
    if spawn is not None:
        # Imported later, it reads sys.executable itself.
        spawn.set_executable(executable)
    import importlib
    importlib.invalidate_caches()


def _bits(executable):
    """32 or 64 from an executable's header (ELF or PE), None when unknown."""
    import struct
    try:
        with open(executable, 'rb') as f:
            head = f.read(4096)
    except OSError:
        return None
    if head[:4] == b'\x7fELF' and len(head) > 4:
        return {1: 32, 2: 64}.get(head[4])
    if head[:2] == b'MZ' and len(head) >= 0x40:
        at = struct.unpack_from('<I', head, 0x3c)[0]
        if at + 6 <= len(head) and head[at:at + 4] == b'PE\0\0':
            machine = struct.unpack_from('<H', head, at + 4)[0]
            return {0x14c: 32, 0x8664: 64, 0xaa64: 64, 0x1c4: 32}.get(machine)
    return None
)PY";

}  // namespace

// The path step, traced: with sys.path [own, stdlib, old/site-packages], site appends
// new/site-packages; `added` is then [new/site-packages], `at` is 2, and the result is [own,
// stdlib, new/site-packages, old/site-packages]. With no site-packages folder on the path, `at` is
// len(rest) and the additions stay at the end. An entry that was already there counts as `rest`
// and keeps its place. A lib64 that links to lib is added once, as real paths are compared. An
// unknown bitness (None from _bits) passes the check.
void AddEnvironmentFunctions(PyObject* module) {
    // Compiling runs nothing yet; Py_file_input accepts a whole sequence of statements, and
    // "<quillmere>" is the file name that tracebacks show for these functions.
    PyObjectRef code(Check(Py_CompileString(kSource, "<quillmere>", Py_file_input)));
    // A borrowed reference, owned by the module, so it is not wrapped in a PyObjectRef.
    PyObject* namespace_ = Check(PyModule_GetDict(module));
    // One dict serves as globals and locals, so both defs become attributes of the module, and
    // use_environment finds _bits there at call time although it is defined later. Running this
    // only executes the two defs: their imports sit inside the functions, so os, sys and site are
    // neither imported here nor left as names in the module.
    PyObjectRef done(Check(PyEval_EvalCode(code.get(), namespace_, namespace_)));
}

}  // namespace quillmere
