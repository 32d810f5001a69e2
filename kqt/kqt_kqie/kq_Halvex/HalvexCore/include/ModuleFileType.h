// What kind of file a module word without an extension names, read from the
// file's own first bytes (its ELF header, or a "#!" line).
#ifndef HALVEX_MODULEFILETYPE_H
#define HALVEX_MODULEFILETYPE_H

#include <string>

enum class ModuleFileKind {
  Program,        // an ELF program: ET_EXEC, or with an interpreter, or a static PIE
  SharedLibrary,  // any other ELF shared object
  Script,         // begins with "#!"
  Other,          // anything else, or a file that cannot be read
};

// The kind of the regular file at `path` (relative to the current folder).
// Bounded and safe on any bytes: a truncated or inconsistent header is Other.
ModuleFileKind moduleFileKind(const std::string& path);

#endif
