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

# loader_add_library(<name> [DEPS <targets/libs>...] [SOURCES ...])
# A static library from every .cpp/.c in the current folder (unless SOURCES
# is given). Include root is src/, so headers are included as
# "<subsystem>/<Header>.h".
function(loader_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS
      "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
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
# every *_test.cpp in the current folder. The shared test main gives every
# test process its own LOADER_HOME.
function(loader_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(srcs ${ARG_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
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
