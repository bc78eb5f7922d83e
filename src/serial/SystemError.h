#pragma once

#include <cstring>
#include <string>

// The system's text for an errno value, as the serial layer's errors give it.
inline std::string SystemReason(int error) { return std::strerror(error); }
