// Path, text and environment helpers shared by the front end's modules. None of them fails: an
// empty text stands for an unknown value.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The length of the longest prefix of the bytes that is well-formed UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes);

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Appends one code point (at most U+10FFFF) to `out` in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// The bytes made safe to show on a terminal: control characters (C0, DEL and the C1 range) and
// bytes that are not well-formed UTF-8 are written as C escapes ("\n", "\a", "\x1b", "\xff"), and
// a backslash is doubled so that every escape is unambiguous. Other UTF-8 text stays as it is.
std::string escape_nonprintable(std::string_view bytes);

// The path as text; empty when it is not valid UTF-8.
std::string path_to_string(std::string_view path);

// The file name of the running program (last component of get_executable_path); empty when
// unknown or not valid UTF-8.
std::string get_executable_name();

// The full path of the running program as the operating system reports it (the target of
// /proc/self/exe). When that path is too long to be reported (a folder deeper than 4096 bytes),
// the file name the program was started under, as name_started_as finds it; empty when unknown.
std::string get_executable_path();

// The last component of `exec_path`, the path a program was started by, when that path leads to
// this process's own program file without a link; empty otherwise.
std::string name_started_as(const std::string& exec_path);

// The raw target of the symbolic link at `path`; empty when it is no link or cannot be read.
std::string read_link_target(const std::string& path);

// The process's current directory; empty when unknown or not valid UTF-8.
std::string get_current_dir();

// root + "/" + name; no "/" is added when root already ends with one; a name that begins with "/"
// replaces the root. The result passes through path_to_string.
std::string join_path(const std::string& root, const std::string& name);

// Removes one trailing line feed and, only then, one carriage return before it.
void trim_line_end(std::string& text);

// The path without its trailing "/" characters ("/" itself stays "/"). A trailing "/" makes the
// system follow a symbolic link at the last component, so link checks work on this form.
std::string without_trailing_slashes(std::string_view path);

// The last component of a path (text after the last "/").
std::string last_path_component(std::string_view path);

// True in release mode: the program was built with the release setting and its file name is not
// exactly "Tarnwick_deb". In debug mode the current directory stands in for the working folder.
bool is_release_build();

}  // namespace tarnwick
