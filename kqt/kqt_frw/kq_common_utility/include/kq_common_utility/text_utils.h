// Text helpers shared by the front end's modules: splitting, ASCII case, the debug notation of a
// text and XML escaping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The pieces between separators, empty ones included ("" gives one empty piece).
std::vector<std::string> split(std::string_view text, char separator);

// The text with ASCII capitals made small; other bytes unchanged.
std::string ascii_lower(std::string text);

// True when the texts are equal apart from the case of ASCII letters.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// The debug notation of a text: in double quotes, with double quotes, backslashes and control
// characters escaped (\", \\, \n, \r, \t, other controls as \u{hex}).
std::string debug_quoted(std::string_view text);

// XML escaping for an attribute value, whichever quote encloses it (line breaks and tabs kept as
// character references, which a reader would otherwise normalise to blanks), and for element text.
std::string escape_xml_attribute(std::string_view value);
std::string escape_xml_text(std::string_view value);

}  // namespace tarnwick
