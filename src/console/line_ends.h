// Texts are composed with "\n" line ends; the console and the results file
// both receive every line end as CR LF, converted here and nowhere else.
#pragma once

#include <string>
#include <string_view>

std::string with_crlf(std::string_view text);
