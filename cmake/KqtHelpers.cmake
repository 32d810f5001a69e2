# kqt_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One test program per module; each test case becomes its own CTest entry.
function(kqt_add_gtest name)
  if(NOT KQT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  foreach(lib IN LISTS ARG_LIBS)
    set_property(GLOBAL APPEND PROPERTY KQT_TEST_NEEDS "${name}=${lib}")
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit)
endfunction()

# A library that a test program or test package names but that no module defines would otherwise
# show up as a link error late in the build (or silently leave tests out): it is a configure error.
function(kqt_check_test_needs)
  get_property(needs GLOBAL PROPERTY KQT_TEST_NEEDS)
  foreach(need IN LISTS needs)
    string(FIND "${need}" "=" eq)
    string(SUBSTRING "${need}" 0 ${eq} program)
    math(EXPR lib_start "${eq} + 1")
    string(SUBSTRING "${need}" ${lib_start} -1 lib)
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "${program} needs the target ${lib}, which no module defines")
    endif()
  endforeach()
endfunction()

# kqt_require_targets(<what> <targets...>): a configure error unless every target exists.
function(kqt_require_targets what)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${what} needs the target ${target}, which no module defines")
    endif()
  endforeach()
endfunction()

if(KQT_BUILD_TESTS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kqt_check_test_needs)
endif()
