#pragma once
// Windows' ODBC headers expect <windows.h> to come first; the Windows build finds this one on its
// include path before the system's.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include_next <sqlucode.h>
