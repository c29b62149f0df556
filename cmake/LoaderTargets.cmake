# Helpers that keep every subsystem's CMakeLists.txt a few lines long.

# Adds every direct or nested sub-folder of ROOT that has a CMakeLists.txt,
# without descending into a folder that already has one.
function(loader_add_subdirectories root)
  file(GLOB children LIST_DIRECTORIES true "${root}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}")
      if(EXISTS "${child}/CMakeLists.txt")
        add_subdirectory("${child}")
      else()
        loader_add_subdirectories("${child}")
      endif()
    endif()
  endforeach()
endfunction()

# loader_glob_own_sources(<out> <pattern>...) : files of the current folder
# and of its family sub-folders that match a pattern, leaving out any
# sub-folder with a CMakeLists.txt of its own (it makes its own target).
function(loader_glob_own_sources out)
  set(globs "")
  foreach(pattern IN LISTS ARGN)
    list(APPEND globs "${CMAKE_CURRENT_SOURCE_DIR}/${pattern}")
  endforeach()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${globs})
  file(GLOB_RECURSE nested LIST_DIRECTORIES false CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt")
  list(REMOVE_ITEM nested "${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt")
  set(own "")
  foreach(file IN LISTS files)
    set(keep TRUE)
    foreach(lists IN LISTS nested)
      get_filename_component(dir "${lists}" DIRECTORY)
      string(FIND "${file}" "${dir}/" at)
      if(at EQUAL 0)
        set(keep FALSE)
        break()
      endif()
    endforeach()
    if(keep)
      list(APPEND own "${file}")
    endif()
  endforeach()
  set(files ${own})
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# loader_add_library(<name> [DEPS <targets/libs>...] [SOURCES ...])
# A static library from every .cpp/.c in the current folder and its family
# sub-folders (unless SOURCES is given). Include root is src/, so headers are
# included as "<subsystem>/[<family>/]<Header>.h".
function(loader_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    loader_glob_own_sources(srcs "*.cpp" "*.c")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# loader_add_test_suite(<name> [DEPS ...]) : one GoogleTest executable from
# every *_test.cpp in the current folder and its family sub-folders. The shared test main gives every
# test process its own LOADER_HOME.
function(loader_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    loader_glob_own_sources(srcs "*_test.cpp")
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE loader_test_main ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

# loader_add_benchmark(<name> SOURCES ... DEPS ...)
function(loader_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark benchmark::benchmark_main ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY LOADER_BENCHMARKS ${name})
endfunction()

# loader_add_fuzzer(<name> SOURCES ... DEPS ...) : a libFuzzer target; its
# seeds live in fuzz/corpus/<name>/.
function(loader_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY LOADER_FUZZERS ${name})
endfunction()

# loader_use_qt(<target>) : a target of the user interface: Qt 6 Widgets,
# moc run on it, and the shared precompiled header of the Qt Widgets
# headers (they dominate the interface's compile time).
function(loader_use_qt target)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  target_link_libraries(${target} PUBLIC Qt6::Widgets)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_precompile_headers(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_SOURCE_DIR}/src/ui/winlayer/QtWidgetsPch.h>")
endfunction()

# loader_embed_text(<target> <symbol> <file>) : the file's bytes compiled
# into the target as `const unsigned char <symbol>[]` and
# `const size_t <symbol>Size`; editing the file configures again.
function(loader_embed_text target symbol file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
    bytes "${bytes}")
  file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/${symbol}.cpp CONTENT
"// Generated from ${shown}.
#include <cstddef>
extern const unsigned char ${symbol}[];
extern const size_t ${symbol}Size;
const unsigned char ${symbol}[] = {
${bytes}0x00};
const size_t ${symbol}Size = ${size};
" @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/${symbol}.cpp)
endfunction()
