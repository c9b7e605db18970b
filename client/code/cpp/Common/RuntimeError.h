// Throws std::runtime_error with a message of the caller's own (not a failed expression), formatted
// like the check macros: "exception at <file>, line <n> - <text>".
#pragma once

#include <stdexcept>
#include <string>

#include "Exceptions.h"

#define THROW_RUNTIME_ERROR(text) \
    throw std::runtime_error(::lumivale::FormatExceptionMessage(std::string(text).c_str(), __FILE__, __LINE__))
