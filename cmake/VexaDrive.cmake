# Shared build rules: warnings, sanitizers and the one-library-per-folder helper.

add_compile_options(-Wall -Wextra -Werror)
# GCC 12's optimiser raises false positives from inside libstdc++ (std::regex,
# std::string concatenation, std::optional) at -O2 and above. They stay
# visible as warnings but do not fail optimised builds; debug builds keep
# every warning fatal.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-error=restrict>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds>
                      $<$<NOT:$<CONFIG:Debug>>:-Wno-error=stringop-overflow>)
endif()
if(VX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizer build is the CI build. With ASan and UBSan, -O2 and full
  # debug info nearly double the compile time of a test file against -O1 -g1,
  # while -O1 keeps the tests fast and -g1 keeps file:line in every sanitizer
  # report and backtrace. These come after the build type's -O2 -g and win.
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-O1 -g1)
    # The test programs' own code mostly sets up trees and peers and waits
    # for them, the code under test lives in the libraries: compiled without
    # optimisation, a test batch builds in about two fifths of the time, and
    # the whole run on two cores is the shorter for it.
    set(VX_TEST_COMPILE_OPTIONS -O0)
  endif()
endif()

# Link with lld when the compiler can use it: the sanitized test programs are
# large and the default linker is the slowest step of an incremental build.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" VX_HAVE_LLD)
if(VX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Precompiled headers: a target parses the heavy third-party headers once
# instead of once per source file. Used for the targets that are not built in
# unity batches (Qt targets, the local service, targets with VX_UNITY off):
# a unity batch already parses those headers once for eight files, so there
# a precompiled header saves no more than it costs to build, and GCC's .gch
# files differ from build to build, which would make every compile of the
# target miss the ccache shared between build trees. Off with -DVX_PCH=OFF.
option(VX_PCH "Precompile the heavy third-party headers per target" ON)
set(VX_PCH_COMMON <algorithm> <chrono> <cstdint> <functional> <map> <memory> <mutex>
                  <optional> <string> <string_view> <vector> <nlohmann/json.hpp>)
set(VX_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
set(VX_PCH_QT <QObject> <QString> <QImage>)

# Unity builds: a target's sources are compiled in batches of up to
# VX_UNITY_BATCH files, each batch as one translation unit, so the templates
# of nlohmann/json and GoogleTest are instantiated and optimised once per
# batch rather than once per file (about half the compile time of a test
# folder). File-local names then share a batch: two files of one folder must
# not define the same name in an anonymous namespace (or static) unless one of
# them is listed with vx_no_unity(). Off with -DVX_UNITY=OFF.
option(VX_UNITY "Compile each target's sources in unity batches" ON)
set(VX_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")

function(vx_unity target)
  if(VX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VX_UNITY_BATCH})
  endif()
endfunction()

# vx_no_unity(<files...>): compiles these files (relative to the calling
# folder) on their own, outside the unity batches; for files whose local
# helpers share a name with another file's.
function(vx_no_unity)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# vx_speed_up(<target> [TEST] [QT]): the default for a target of this
# repository: unity batches, or a precompiled header where unity is off or
# the target uses Qt (moc output is included by file name); TEST also gives
# a test program VX_TEST_COMPILE_OPTIONS. vx_library and vx_tests call it; a
# target made by hand should too.
function(vx_speed_up target)
  cmake_parse_arguments(ARG "TEST;QT" "" "" ${ARGN})
  if(ARG_TEST AND VX_TEST_COMPILE_OPTIONS)
    target_compile_options(${target} PRIVATE ${VX_TEST_COMPILE_OPTIONS})
  endif()
  if(VX_UNITY AND NOT ARG_QT)
    vx_unity(${target})
  else()
    set(kinds)
    if(ARG_TEST)
      list(APPEND kinds TEST)
    endif()
    if(ARG_QT)
      list(APPEND kinds QT)
    endif()
    vx_precompile(${target} ${kinds})
  endif()
endfunction()

# vx_precompile(<target> [TEST] [QT]): gives the target its precompiled
# header: the common set, plus GoogleTest for test programs and the Qt core
# headers for the folders that may use Qt. A GCC precompiled header of these
# sets weighs 100-200 MB, so the Qt targets do not build one each: every Qt
# library reuses the header of one carrier target and every Qt test program
# that of another (all of them compile with the same flags: Qt makes them
# position-independent). A header built with other flags is refused, and
# -Winvalid-pch with -Werror turns that into a build error, not a silent
# slow-down. Other targets build their own.
function(vx_precompile target)
  cmake_parse_arguments(ARG "TEST;QT" "" "" ${ARGN})
  if(NOT VX_PCH)
    return()
  endif()
  set(headers ${VX_PCH_COMMON})
  set(carrier vx_pch_qt)
  if(ARG_TEST)
    list(APPEND headers ${VX_PCH_TEST})
    set(carrier vx_pch_qt_tests)
  endif()
  if(NOT ARG_QT)
    target_precompile_headers(${target} PRIVATE ${headers})
    return()
  endif()
  list(APPEND headers ${VX_PCH_QT})
  if(NOT TARGET ${carrier})
    set(stub ${PROJECT_BINARY_DIR}/vx_pch_stub.cpp)
    if(NOT EXISTS ${stub})
      file(WRITE ${stub} "// Carrier of a shared precompiled header; compiles to nothing.\n")
    endif()
    add_library(${carrier} OBJECT ${stub})
    target_link_libraries(${carrier} PRIVATE Qt6::Core Qt6::Gui)
    # Every Qt target compiles with -pthread (spdlog brings it), which
    # defines _REENTRANT; the shared header must see the same macros.
    target_compile_options(${carrier} PRIVATE -pthread)
    if(ARG_TEST)
      target_link_libraries(${carrier} PRIVATE GTest::gtest GTest::gmock)
      # The header must be built with the test programs' own options.
      if(VX_TEST_COMPILE_OPTIONS)
        target_compile_options(${carrier} PRIVATE ${VX_TEST_COMPILE_OPTIONS})
      endif()
    endif()
    target_compile_options(${carrier} PRIVATE -Winvalid-pch)
    target_precompile_headers(${carrier} PRIVATE ${headers})
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
  target_precompile_headers(${target} REUSE_FROM ${carrier})
endfunction()

# Adds a folder when it has a CMakeLists.txt of its own.
function(vx_add_folder dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# vx_library(<target> [QT] DEPS <targets...> [TEST_DEPS <targets...>])
# QT: the folder uses Qt (no unity batches; its precompiled header holds the
# Qt core headers).
# Builds every *.cpp of the calling folder into one static library whose
# include root is the repository root (headers are included as
# "foundation/dispatch/SerialQueue.h"). Tests in tests/*.cpp become one
# GoogleTest executable <target>_tests, registered with CTest case by case;
# TEST_PROPERTIES adds CTest properties to every case (a RESOURCE_LOCK for
# tests that own a name on the shared session bus); TEST_BUSY and TEST_FIRST
# name cases by a regular expression, as BUSY and FIRST of vx_discover_tests.
function(vx_library target)
  cmake_parse_arguments(ARG "QT" "TEST_BUSY;TEST_FIRST" "DEPS;TEST_DEPS;TEST_PROPERTIES" ${ARGN})
  set(qt)
  if(ARG_QT)
    set(qt QT)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    vx_speed_up(${target} ${qt})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  set(VX_TESTS_QT ${ARG_QT})
  set(VX_TESTS_PROPERTIES ${ARG_TEST_PROPERTIES})
  set(VX_TESTS_BUSY ${ARG_TEST_BUSY})
  set(VX_TESTS_FIRST ${ARG_TEST_FIRST})
  vx_tests(${target} ${target} ${ARG_TEST_DEPS})
endfunction()

# vx_tests(<library> <deps...>): tests/*.cpp of the calling folder -> <library>_tests.
# The variables VX_TESTS_QT, VX_TESTS_PROPERTIES, VX_TESTS_BUSY and
# VX_TESTS_FIRST of the caller apply (see vx_library).
function(vx_tests lib)
  if(NOT VX_BUILD_TESTS)
    return()
  endif()
  file(GLOB tsrcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tsrcs)
    return()
  endif()
  add_executable(${lib}_tests ${tsrcs})
  target_link_libraries(${lib}_tests PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${lib}_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${lib}_tests PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                                  VX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(VX_TESTS_QT)
    vx_speed_up(${lib}_tests TEST QT)
  else()
    vx_speed_up(${lib}_tests TEST)
  endif()
  vx_discover_tests(${lib}_tests BUSY "${VX_TESTS_BUSY}" FIRST "${VX_TESTS_FIRST}"
                    PROPERTIES TIMEOUT 300 LABELS ${lib} ${VX_TESTS_PROPERTIES})
endfunction()

# How the tests share the machine. Most cases spend their time waiting for a
# timer or a peer (a held poll, a back-off, a program they started), so
# scripts/test.sh runs VX_TEST_SLOTS_PER_CORE cases per core (ctest -j). A
# case that keeps a core busy for most of its run (a large tree, a long
# transfer, several programs at once) takes that many slots, a core's share,
# so that busy cases never pile up on one core while the waiting ones fill
# the gaps.
set(VX_TEST_SLOTS_PER_CORE 3 CACHE STRING "ctest -j slots per core (scripts/test.sh passes its own)")

# vx_discover_tests(<target> [BUSY <regex>] [FIRST <regex>] [PROPERTIES ...]):
# registers the GoogleTest cases of <target> with CTest, case by case, when
# the tests run (so a test program is only listed once built). Cases whose
# names match BUSY take a core's share of the slots (above); cases matching
# FIRST are started before the others (a high COST): those that wait a
# minute or so, so that no such wait is left for the end of a run on a fresh
# machine, where CTest has no history of earlier runs to order by. (Cases
# that take turns on a lock form a chain of their own: their PROPERTIES give
# them a COST, so the chain moves on whenever the lock is free.) A case's
# name is its GoogleTest name: the printed value of a parameter can hold an
# address that changes from build to build, and with it CTest's name and
# history.
function(vx_discover_tests target)
  cmake_parse_arguments(ARG "" "BUSY;FIRST" "PROPERTIES" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       TEST_LIST ${target}_TESTS PROPERTIES ${ARG_PROPERTIES})
  if(NOT ARG_BUSY AND NOT ARG_FIRST)
    return()
  endif()
  # Run by CTest after the discovered cases are added (TEST_INCLUDE_FILES
  # come in order), over the list the discovery leaves behind.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_shares.cmake)
  file(WRITE ${script} "foreach(name IN LISTS ${target}_TESTS)\n")
  if(ARG_BUSY)
    file(APPEND ${script}
         "  if(name MATCHES [==[${ARG_BUSY}]==])\n"
         "    set_tests_properties(\"\${name}\" PROPERTIES PROCESSORS ${VX_TEST_SLOTS_PER_CORE})\n"
         "  endif()\n")
  endif()
  if(ARG_FIRST)
    file(APPEND ${script}
         "  if(name MATCHES [==[${ARG_FIRST}]==])\n"
         "    set_tests_properties(\"\${name}\" PROPERTIES COST 1000)\n"
         "  endif()\n")
  endif()
  file(APPEND ${script} "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
