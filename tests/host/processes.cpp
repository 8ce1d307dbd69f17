/*
 * Wraps RunProcess for the host tests, turning a piece of Python code or an expression into a
 * command for the child host or the standalone interpreter, and gives a test files to read and a
 * folder that lives as long as its Scratch object.
 */
#include "processes.h"

#include <chrono>
#include <cstdio>
#include <algorithm>

namespace testing_support {

Outcome RunChild(const std::vector<std::string>& options, const std::string& code, std::vector<std::string> variables,
                 const std::string& folder, int seconds) {
    variables.push_back("QUILLMERE_CHILD_CODE=" + code);
    return RunProcess(ChildHostPath(), options, variables, folder, seconds);
}

std::string Standalone(const std::string& expression) {
    const Outcome outcome = RunProcess(StandalonePython(),
                                       {"-I", "-S", "-c", "import sys, os; print(" + expression + ", end='')"}, {});
    // A failed run comes back as text in angle brackets, so a comparison with it fails and shows
    // the interpreter's output.
    return outcome.ExitedWith(0) ? outcome.output : "<" + StandalonePython() + " failed: " + outcome.output + ">";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// C streams: the C++ ones of the Windows build are made for another C runtime.
std::string ReadFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return "<missing>";
    std::string text;
    char buffer[4096];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, got);
    std::fclose(file);
    return text;
}

Scratch::Scratch(const std::string& name) {
    // The clock's tick count keeps apart folders made under the same name.
    const auto unique = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string base = TemporaryFolder();
    // A base of /tmp/ becomes /tmp, so the join below adds one separator, not two.
    if (!base.empty() && base.back() == kFolderSeparator) base.pop_back();
    path_ = base + kFolderSeparator + "quillmere-process-" + std::to_string(unique) + "-" + name;
    MakeFolders(path_);
}

Scratch::~Scratch() { RemoveTree(path_); }

std::string Scratch::Text() const {
    std::string text = path_;
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace testing_support
