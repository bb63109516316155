# Layering check, run as a CTest test:
#   cmake -DVX_ROOT=<source tree> -P cmake/CheckLayers.cmake
#
# Reads every #include of the source folders and fails (non-zero exit, one
# line per offending include) when a file reaches a folder its layer may not
# use, or names a Qt header outside the folders that may link Qt. The order
# is the one of design.md:
#
#   platform <- foundation/dispatch <- foundation/base <- foundation/records
#   <- foundation/store <- sdk <- sync/tasks <- sync/engine <- app, casting
#   mailplugin <- sdk        localservice: nothing of the client
#
# Rules as applied here (a "client folder" is any folder listed below except
# localservice):
# - A file may include its own folder and the folders listed for it in
#   vx_allowed_<layer>; nothing else of the repository.
# - The tests/ folder inside a layer, and the top-level tools/, tests/ and
#   bench/, may also include localservice/ (the in-process test peer).
#   tools/, tests/ and bench/ may include any client folder.
# - localservice/ includes only itself (and third-party headers).
# - Qt headers (<Q...>, <qt...>) only under app/, casting/, mailplugin/,
#   platform/qt/ and foundation/gui/.
# - Third-party and system headers are not checked otherwise. A quoted
#   include is resolved beside the including file when it exists there or
#   starts with "." ("../x.h"), else from the repository root.
#
# A new folder needs a line in vx_layers and vx_allowed_* below; a file in
# a folder the check does not know fails, so the table cannot fall behind.

cmake_minimum_required(VERSION 3.25)

if(NOT VX_ROOT)
  message(FATAL_ERROR "CheckLayers: pass -DVX_ROOT=<source tree>")
endif()
get_filename_component(VX_ROOT "${VX_ROOT}" ABSOLUTE)

# Layers, most specific first (platform/qt before platform, ...).
set(vx_layers
    platform/qt platform
    foundation/dispatch foundation/base foundation/records foundation/store foundation/gui
    sdk sync/tasks sync/engine app casting mailplugin localservice tools tests bench)

set(vx_allowed_platform)
set(vx_allowed_platform/qt platform)
set(vx_allowed_foundation/dispatch platform)
set(vx_allowed_foundation/base platform foundation/dispatch)
set(vx_allowed_foundation/records ${vx_allowed_foundation/base} foundation/base)
set(vx_allowed_foundation/store ${vx_allowed_foundation/records} foundation/records)
# The one Qt target of foundation sits beside the store.
set(vx_allowed_foundation/gui ${vx_allowed_foundation/store} foundation/store platform/qt)
set(vx_foundation platform foundation/dispatch foundation/base foundation/records foundation/store)
set(vx_allowed_sdk ${vx_foundation})
set(vx_allowed_sync/tasks ${vx_foundation} sdk)
set(vx_allowed_sync/engine ${vx_foundation} sdk sync/tasks)
set(vx_allowed_casting ${vx_foundation} platform/qt foundation/gui sdk sync/tasks sync/engine)
# The shell wires casting in; casting never reaches back into app/.
set(vx_allowed_app ${vx_allowed_casting} casting)
set(vx_allowed_mailplugin ${vx_foundation} platform/qt foundation/gui sdk)
set(vx_allowed_localservice)
set(vx_client platform/qt platform foundation/dispatch foundation/base foundation/records
              foundation/store foundation/gui sdk sync/tasks sync/engine app casting mailplugin)
set(vx_allowed_tools ${vx_client} localservice tests)
set(vx_allowed_tests ${vx_client} localservice tools)
set(vx_allowed_bench ${vx_client} localservice)

set(vx_qt_layers app casting mailplugin platform/qt foundation/gui)

# The layer of a repository-relative path, or "" when it is in none.
function(vx_layer_of path out)
  foreach(layer IN LISTS vx_layers)
    string(LENGTH "${layer}/" n)
    string(SUBSTRING "${path}" 0 ${n} head)
    if(head STREQUAL "${layer}/")
      set(${out} "${layer}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Every top-level folder is scanned except hidden ones, build trees and
# cmake/, so a new folder cannot slip past the table.
file(GLOB vx_roots RELATIVE "${VX_ROOT}" "${VX_ROOT}/*")
set(files)
foreach(top IN LISTS vx_roots)
  if(NOT IS_DIRECTORY "${VX_ROOT}/${top}" OR top MATCHES "^(\\.|build|cmake$)")
    continue()
  endif()
  file(GLOB_RECURSE found RELATIVE "${VX_ROOT}"
       "${VX_ROOT}/${top}/*.h" "${VX_ROOT}/${top}/*.hpp" "${VX_ROOT}/${top}/*.cpp"
       "${VX_ROOT}/${top}/*.cc" "${VX_ROOT}/${top}/*.c")
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(violations 0)
foreach(file IN LISTS files)
  vx_layer_of("${file}" layer)
  if(layer STREQUAL "")
    message(NOTICE "${file}: folder has no layer in cmake/CheckLayers.cmake")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  set(allowed ${layer} ${vx_allowed_${layer}})
  # Tests beside a layer may also use the local service as their peer.
  if(file MATCHES "(^|/)tests/" AND NOT layer STREQUAL "localservice")
    list(APPEND allowed localservice)
  endif()
  list(FIND vx_qt_layers "${layer}" qt_index)
  get_filename_component(dir "${file}" DIRECTORY)

  file(STRINGS "${VX_ROOT}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_2}")
    if(kind STREQUAL "<" AND header MATCHES "^(Q[A-Za-z]|qt)")
      if(qt_index EQUAL -1)
        message(NOTICE "${file}: Qt header <${header}> outside the Qt folders")
        math(EXPR violations "${violations} + 1")
      endif()
      continue()
    endif()
    # Resolve to a repository path: beside the file first, then from the root.
    set(target "")
    if(kind STREQUAL "\"" AND (EXISTS "${VX_ROOT}/${dir}/${header}" OR header MATCHES "^\\."))
      get_filename_component(abs "${VX_ROOT}/${dir}/${header}" ABSOLUTE)
      file(RELATIVE_PATH target "${VX_ROOT}" "${abs}")
    else()
      get_filename_component(abs "${VX_ROOT}/${header}" ABSOLUTE)
      file(RELATIVE_PATH target "${VX_ROOT}" "${abs}")
    endif()
    vx_layer_of("${target}" target_layer)
    if(target_layer STREQUAL "")
      continue()  # third-party, system or generated header
    endif()
    list(FIND allowed "${target_layer}" ok)
    if(ok EQUAL -1)
      message(NOTICE "${file}: includes ${header} (${target_layer}/), which ${layer}/ may not use")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files count)
if(violations GREATER 0)
  message(FATAL_ERROR "Layering: ${violations} violation(s) in ${count} files")
endif()
message(STATUS "Layering: ${count} files, no violation")
