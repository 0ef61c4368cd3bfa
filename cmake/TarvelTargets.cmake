# Helpers shared by every CMakeLists of ours.
#
# `tarvel_options` carries the warnings (as errors) and, with TARVEL_SANITIZE,
# the sanitizer flags. Only our own targets link it; third-party sources are
# built plainly so the sanitized build stays quick.
add_library(tarvel_options INTERFACE)
target_compile_options(tarvel_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wno-missing-field-initializers)
# GCC's optimiser reports false positives inside libstdc++'s string code
# at -O2/-O3 (overlap, bounds and free checks on inlined std::string copies).
# They stay visible as warnings but must not stop an optimised build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tarvel_options INTERFACE
    -Wno-error=restrict -Wno-error=free-nonheap-object -Wno-error=array-bounds
    -Wno-error=stringop-overflow -Wno-error=stringop-overread)
  # GCC 12 in an optimised build reports four of them in our code, all known
  # compiler bugs inside inlined libstdc++ code: -Wrestrict on assigning a
  # string literal to a std::string (a copy of 2^63 bytes that "may overlap",
  # three times) and -Wfree-nonheap-object on a std::vector built from an
  # initializer list. Each comes with a page of inlining notes that a reader
  # of the build output can do nothing about, so GCC 12 is not asked for these
  # two checks; other compilers still make them.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND
     CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(tarvel_options INTERFACE -Wno-restrict -Wno-free-nonheap-object)
  endif()
endif()
target_include_directories(tarvel_options INTERFACE ${CMAKE_SOURCE_DIR})
if(TARVEL_SANITIZE)
  target_compile_options(tarvel_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Every executable that links sanitized code needs the runtimes.
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds each listed subdirectory that has a CMakeLists.txt, so modules can
# arrive one at a time without editing their parent.
function(tarvel_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# tarvel_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(tarvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tarvel_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tarvel_test(NAME SOURCES ... [DEPS ...]): a GoogleTest executable registered with CTest.
function(tarvel_test name)
  if(NOT TARVEL_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tarvel_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TARVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tarvel_outside_clipboard_test(NAME SOURCES ... DEPS ...): a window test
# that pastes another program's text, run on an X display of its own with
# that program (tarvel_x_clipboard_owner) at hand.
function(tarvel_outside_clipboard_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tarvel_options ${ARG_DEPS} Qt6::Test GTest::gtest
    GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TARVEL_X_CLIPBOARD_OWNER="$<TARGET_FILE:tarvel_x_clipboard_owner>")
  add_dependencies(${name} tarvel_x_clipboard_owner)
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/app/platform/testing/on_private_x.sh $<TARGET_FILE:${name}>)
endfunction()
