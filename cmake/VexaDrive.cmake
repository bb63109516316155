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
endif()

# Adds a folder when it has a CMakeLists.txt of its own.
function(vx_add_folder dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# vx_library(<target> [QT] DEPS <targets...>)
# Builds every *.cpp of the calling folder into one static library whose
# include root is the repository root (headers are included as
# "foundation/dispatch/SerialQueue.h"). Tests in tests/*.cpp become one
# GoogleTest executable <target>_tests, registered with CTest case by case.
function(vx_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  vx_tests(${target} ${target} ${ARG_TEST_DEPS})
endfunction()

# vx_tests(<library> <deps...>): tests/*.cpp of the calling folder -> <library>_tests.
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
  gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 LABELS ${lib})
endfunction()
