// The service's and the adapter library's own variants of text utilities
// (Tool.h includes this file in their builds). The monitor has its own in
// ToolMonitor.h.
#pragma once

#include <cstddef>

// copyBounded, then the heap text overwritten with zeros and freed; a null
// text does nothing.
void copyBoundedWipeFree(char* buffer, size_t capacity, char* text);

// New text of 16 characters: blanks, then the text right-aligned; a longer
// text keeps its last 16 characters (padLeftFilled).
char* padLeft(const char* MainText);
