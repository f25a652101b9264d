// Cuts an open file back to `size` bytes: a piece that reached the file only
// in part is taken out again, so the file never ends in half a piece.
#pragma once

#include <cstdio>

void cut_file(std::FILE* file, long size);
