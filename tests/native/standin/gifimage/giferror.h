// The library's error for the native codec builds: the same class over the class library's
// exceptions, without the graphics classes (and so without Windows).
#pragma once
#include <string>

#include "classlib/sysutils.h"

class GIFException : public EInvalidGraphic {
    using EInvalidGraphic::EInvalidGraphic;
};

[[noreturn]] inline void RaiseGIFError(const std::string& message) { throw GIFException(message); }
