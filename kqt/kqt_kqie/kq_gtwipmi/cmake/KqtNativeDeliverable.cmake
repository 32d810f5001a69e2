# Linking of the native deliverables (the engine program and its plug-ins).
#
# Inside the engine's process the plug-ins must reach the engine's copy of the
# foundation classes and the IPMI library (one logger, one session handler,
# one message counter), while each deliverable keeps its own base utilities
# and storage-client state.
#
#   kqt_link_native_deliverable(<target> PROGRAM)
#       Links the whole foundation and IPMI libraries into the program and
#       exports their classes dynamically, so that libraries loaded later bind
#       to them.
#   kqt_link_native_deliverable(<target> PLUGIN [EXPORTS <symbol>...])
#       The plug-in carries its own copy of the libraries, but keeps their
#       classes global (so a host that exports them wins) and every other
#       symbol local apart from its entries (default: UpdateDevice,
#       GetInventory, GetSelectiveInventory).
#
# Classes shared this way keep their state in function-local statics or
# constant-initialised data: a plug-in's copy is then never constructed over
# the host's. GTWLogger::mOptions is constructed before main and therefore
# stays private to each plug-in (the host's logger functions use the host's).

set(KQT_GTWIPMI_LINK_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "Folder of the native link scripts")

function(kqt_link_native_deliverable target kind)
  cmake_parse_arguments(ARG "" "" "EXPORTS" ${ARGN})
  file(READ "${KQT_GTWIPMI_LINK_DIR}/foundation_exports.patterns" patterns)
  target_link_libraries(${target} PRIVATE kq_gtwipmi gtw_base)

  if(kind STREQUAL "PROGRAM")
    set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_foundation.dynlist")
    file(CONFIGURE OUTPUT "${list_file}" CONTENT "{\n${patterns}};\n" @ONLY)
    target_link_options(${target} PRIVATE
      "LINKER:--dynamic-list=${list_file}"
      "LINKER:--whole-archive" "$<TARGET_FILE:kq_gtwipmi>" "$<TARGET_FILE:gtw_base>" "LINKER:--no-whole-archive")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${list_file}")
  elseif(kind STREQUAL "PLUGIN")
    set(entries ${ARG_EXPORTS})
    if(NOT entries)
      set(entries UpdateDevice GetInventory GetSelectiveInventory)
    endif()
    list(JOIN entries "; " entry_text)
    set(map_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.map")
    file(CONFIGURE OUTPUT "${map_file}" CONTENT
"{
  global:
    ${entry_text};
${patterns}  local:
    extern \"C++\" { \"GTWLogger::mOptions\"; };
    *;
};
" @ONLY)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map_file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map_file}")
  else()
    message(FATAL_ERROR "kqt_link_native_deliverable: ${target}: kind must be PROGRAM or PLUGIN, not '${kind}'")
  endif()
endfunction()
