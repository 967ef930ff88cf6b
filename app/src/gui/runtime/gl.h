#pragma once
// OpenGL's declarations for the runtime's files. Windows' gl.h needs windows.h's calling
// conventions first and exports only OpenGL 1.1: later calls are looked up at run time
// (framebuffer.h), so their prototypes are declared only off Windows.
#if defined(_WIN32)
#include <windows.h>
#else
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
