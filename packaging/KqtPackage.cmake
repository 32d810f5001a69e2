# kqt_assemble_package(OUTPUT <file> PROGRAM <target-or-path> PAYLOAD_DIR <dir>...
#                      [FILES <member>=<source>...] [DEPENDS <targets-or-files>...]
#                      [TARGET <name>] [METHOD stored|deflate|bzip2|zstd] [ALL])
#
# Writes a package file: the program (a target, an absolute path or a
# generator expression) followed by a zip archive of the payload folders and
# the extra FILES (sources may be generator expressions such as
# $<TARGET_FILE:tgt>; list such targets under DEPENDS). Member offsets count
# from the start of the package file. TARGET names the custom target that
# builds the file (default: assemble_<file name>); ALL adds it to the default
# build. End-to-end tests use it to build test packages from a test payload.
function(kqt_assemble_package)
  cmake_parse_arguments(ARG "ALL" "OUTPUT;PROGRAM;TARGET;METHOD" "PAYLOAD_DIR;FILES;DEPENDS" ${ARGN})
  if(NOT ARG_OUTPUT OR NOT ARG_PROGRAM)
    message(FATAL_ERROR "kqt_assemble_package: OUTPUT and PROGRAM are required")
  endif()
  if(NOT ARG_METHOD)
    set(ARG_METHOD deflate)
  endif()
  if(NOT ARG_TARGET)
    get_filename_component(out_name "${ARG_OUTPUT}" NAME)
    string(MAKE_C_IDENTIFIER "assemble_${out_name}" ARG_TARGET)
  endif()

  set(cmd $<TARGET_FILE:kqt_package_assembler> --output ${ARG_OUTPUT} --method ${ARG_METHOD})
  set(deps kqt_package_assembler ${ARG_DEPENDS})
  # A bare name must be a target: one that does not exist is a configuration error, not a file
  # name that only the build would find missing.
  if(TARGET ${ARG_PROGRAM})
    list(APPEND cmd --program $<TARGET_FILE:${ARG_PROGRAM}>)
  elseif(IS_ABSOLUTE "${ARG_PROGRAM}" OR ARG_PROGRAM MATCHES "^\\$<")
    list(APPEND cmd --program ${ARG_PROGRAM})
  else()
    message(FATAL_ERROR "kqt_assemble_package: PROGRAM ${ARG_PROGRAM} is neither a target nor a path")
  endif()
  list(APPEND deps ${ARG_PROGRAM})
  foreach(dir IN LISTS ARG_PAYLOAD_DIR)
    list(APPEND cmd --dir ${dir})
    file(GLOB_RECURSE dir_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
    list(APPEND deps ${dir_files})
  endforeach()
  foreach(spec IN LISTS ARG_FILES)
    list(APPEND cmd --file ${spec})
    string(FIND "${spec}" "=" eq)
    math(EXPR src_start "${eq} + 1")
    string(SUBSTRING "${spec}" ${src_start} -1 src)
    if(NOT src MATCHES "^\\$<")
      list(APPEND deps ${src})
    endif()
  endforeach()

  get_filename_component(out_dir "${ARG_OUTPUT}" DIRECTORY)
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${cmd}
    DEPENDS ${deps}
    COMMENT "Assembling package ${ARG_OUTPUT}"
    VERBATIM)
  if(ARG_ALL)
    add_custom_target(${ARG_TARGET} ALL DEPENDS ${ARG_OUTPUT})
  else()
    add_custom_target(${ARG_TARGET} DEPENDS ${ARG_OUTPUT})
  endif()
endfunction()
