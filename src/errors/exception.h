// The library's exceptions. Inside the library every failure is one of these;
// the exports turn them into automation errors for the host.
#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "platform/comsupport.h"

namespace quillmere {

// A failure with one message, UTF-8 text. Messages are assembled piece by piece:
//   throw Exception() << "Line " << index << " of formatted traceback ...";
class Exception {
public:
    Exception() = default;
    explicit Exception(std::string message) : message(std::move(message)) {}

    Exception& operator<<(std::string_view text) {
        message.append(text);
        return *this;
    }
    template <class T>
    Exception& operator<<(const T& value) {
        std::ostringstream stream;
        stream << value;
        message.append(stream.str());
        return *this;
    }
    // Adds a context phrase on a line of its own, indented.
    Exception& Context(std::string_view phrase) {
        message.append("\n  ").append(phrase);
        return *this;
    }

    std::string message;
};

// The interpreter's pending error, with its traceback, as text. Constructed right
// after the failing C API call; consumes the error.
class PythonException : public Exception {
public:
    PythonException();
};

// A COM call that failed with an HRESULT. The message is the system's text for
// it, so that a COM failure never reaches the host without a description.
class ComException : public Exception {
public:
    explicit ComException(HRESULT hr);

    _com_error error;
};

// The system's text of an HRESULT (or its fallback form) as UTF-8.
std::string ComErrorText(const _com_error& error);

}  // namespace quillmere
