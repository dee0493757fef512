#pragma once

// <windows.h> without its min and max macros, which would break std::min, std::max and
// std::numeric_limits<T>::max() in every file that includes it after the standard headers.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
