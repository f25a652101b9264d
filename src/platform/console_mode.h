// Standard output takes the program's bytes as they are: its texts already
// hold CR LF line ends, which a text-mode stream would turn into CR CR LF.
#pragma once

void use_binary_console();
