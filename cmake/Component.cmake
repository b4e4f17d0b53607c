# add_component(<target>
#   LABEL <ctest label>
#   DEPS <targets or libraries linked PUBLIC>
#   PRIVATE_DEPS <linked PRIVATE>
#   PKGS <pkg-config modules linked PRIVATE>
#   PUBLIC_PKGS <pkg-config modules linked PUBLIC>
#   TEST_DEPS <extra libraries for the tests>
#   UNITY_SKIP <src/... files compiled on their own, outside the unity batches>
#   TESTS_ALONE <names of test files (no folder, no extension) built as programs of their own>
#   NO_UNITY                 the library compiles every source on its own
#   BENCH_SYSTEM_ALLOCATOR   the benchmark keeps the system allocator)
#
# Layout of the folder calling it:
#   include/<target>/...   public headers
#   src/**.cpp             the library
#   tests/*.cpp            unit tests, in batches of files, one program a batch: <target>_tests_<n>
#                          or <target>_tests_<file> (label LABEL; see _component_tests)
#   tests/slow/*.cpp       slow tests: <target>_slow_tests_<n> or _<file> (labels LABEL;slow)
#   bench/*.cpp            Google Benchmark -> <target>_bench (not a test)
#   fuzz/*.cpp             libFuzzer targets, one executable per file, with -DFUZZ=ON
# Test executables compile with line tables only (file and line in backtraces,
# no variable info) and share one precompiled header of the test framework:
# together about 40% less compile time for the tests, which are most of the build.
set(TEST_DEBUG_FLAGS "-g1" CACHE STRING "Debug-info flags for the test executables")
# Test code is glue around the libraries, which keep the build type's level;
# -O1 takes about a quarter off a test file's compile time (-O0 takes no more off:
# docs/performance.md).
set(TEST_OPT_FLAGS "-O1" CACHE STRING "Optimisation flags for the test executables")
# A library compiles its sources in unity batches: each batch is one translation unit that
# includes up to COMPONENT_UNITY_BATCH_SIZE consecutive src/*.cpp, so the headers every source
# shares are parsed and their inline code generated once per batch instead of once per file
# (the libraries took most of a cold build's compile time). File-local names (anonymous
# namespaces, statics) of the sources in one batch share a scope, together with everything their
# headers declare: a source whose local helper has the name of another's, or of a free function
# in a header another source includes, gets a distinct name or goes in UNITY_SKIP. Batches keep the glob
# order and a skipped source ends the batch before it, so the objects, and with them the
# class-load registrars, come in the sources' order as before. A batch holds the sources of one
# folder only: sources of one folder share most of their headers, so a touched header
# recompiles fewer batches.
option(COMPONENT_UNITY_BUILD "Compile the component libraries in unity batches" ON)
set(COMPONENT_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch of a component library")
option(COMPONENT_TEST_UNITY_BUILD "Compile the test files of a folder in unity batches" ON)
set(COMPONENT_TEST_BATCH_SIZE 8 CACHE STRING "Test files per unity batch (and test program)")
if(BUILD_TESTING AND NOT TARGET test_precompiled)
  add_executable(test_precompiled ${CMAKE_CURRENT_LIST_DIR}/test-pch/TestPrecompiledAnchor.cpp)
  target_link_libraries(test_precompiled PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(test_precompiled PRIVATE ${TEST_DEBUG_FLAGS} ${TEST_OPT_FLAGS})
  target_precompile_headers(test_precompiled PRIVATE ${CMAKE_CURRENT_LIST_DIR}/test-pch/TestPrecompiled.h)
  # Every test executable's main: gives the process fresh sandbox and device folders unless set,
  # runs the tests, then stops the dispatch workers before exit. It takes only the sandbox's
  # header (a constant) from platform_foundation and links none of it.
  add_library(test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test-main/TestMain.cpp)
  target_link_libraries(test_main PUBLIC GTest::gtest GTest::gmock)
  target_include_directories(test_main PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../platform/foundation/include)
endif()

function(add_component target)
  cmake_parse_arguments(C "BENCH_SYSTEM_ALLOCATOR;NO_UNITY" "LABEL"
                        "DEPS;PRIVATE_DEPS;PKGS;PUBLIC_PKGS;TEST_DEPS;UNITY_SKIP;TESTS_ALONE" ${ARGN})
  if(NOT C_LABEL)
    set(C_LABEL ${target})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    set(lib_srcs ${srcs})
    if(COMPONENT_UNITY_BUILD AND NOT C_NO_UNITY)
      _component_unity_sources(${target} "${srcs}" "${C_UNITY_SKIP}" lib_srcs)
    endif()
    add_library(${target} ${lib_srcs})
    set(pub PUBLIC)
    set(priv PRIVATE)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  else()
    # Header-only so far.
    add_library(${target} INTERFACE)
    set(pub INTERFACE)
    set(priv INTERFACE)
  endif()
  target_include_directories(${target} ${pub} ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${target} ${pub} ${C_DEPS} Threads::Threads ${priv} ${C_PRIVATE_DEPS})
  # What add_linked_program needs to link this component's objects into a program.
  set_property(GLOBAL APPEND PROPERTY COMPONENTS ${target})
  set_property(GLOBAL PROPERTY COMPONENT_DEPS_${target} ${C_DEPS} ${C_PRIVATE_DEPS})
  set_property(GLOBAL PROPERTY COMPONENT_HAS_OBJECTS_${target} ${srcs})
  set(external Threads::Threads)
  foreach(pkg IN LISTS C_PKGS C_PUBLIC_PKGS)
    string(MAKE_C_IDENTIFIER "PKG_${pkg}" var)
    list(APPEND external PkgConfig::${var})
  endforeach()
  set_property(GLOBAL PROPERTY COMPONENT_EXTERNAL_${target} ${external})
  foreach(pkg IN LISTS C_PKGS C_PUBLIC_PKGS)
    string(MAKE_C_IDENTIFIER "PKG_${pkg}" var)
    if(NOT TARGET PkgConfig::${var})
      pkg_check_modules(${var} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
    endif()
  endforeach()
  foreach(pkg IN LISTS C_PKGS)
    string(MAKE_C_IDENTIFIER "PKG_${pkg}" var)
    target_link_libraries(${target} ${priv} PkgConfig::${var})
  endforeach()
  foreach(pkg IN LISTS C_PUBLIC_PKGS)
    string(MAKE_C_IDENTIFIER "PKG_${pkg}" var)
    target_link_libraries(${target} ${pub} PkgConfig::${var})
  endforeach()

  if(BUILD_TESTING)
    _component_tests(${target} ${target}_tests "${C_LABEL}" tests "${C_TEST_DEPS}" "${C_TESTS_ALONE}")
    _component_tests(${target} ${target}_slow_tests "${C_LABEL};slow" tests/slow "${C_TEST_DEPS}"
                     "${C_TESTS_ALONE}")
  endif()
  if(BUILD_BENCHMARKS)
    file(GLOB bench_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
    if(bench_srcs)
      add_executable(${target}_bench ${bench_srcs})
      target_link_libraries(${target}_bench PRIVATE ${target} ${C_TEST_DEPS} benchmark::benchmark benchmark::benchmark_main)
      target_include_directories(${target}_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
      if(NOT C_BENCH_SYSTEM_ALLOCATOR)
        use_program_allocator(${target}_bench)
      endif()
    endif()
  endif()
  if(FUZZ)
    file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    if(fuzz_srcs AND srcs)
      # Coverage of the library itself guides the fuzzer.
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
    foreach(f IN LISTS fuzz_srcs)
      get_filename_component(name ${f} NAME_WE)
      add_executable(${target}_fuzz_${name} ${f})
      target_compile_options(${target}_fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_options(${target}_fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      target_link_libraries(${target}_fuzz_${name} PRIVATE ${target})
    endforeach()
  endif()
endfunction()

# Sets <out> to the library's sources grouped into unity batches (generated files under
# unity/ of the binary folder, rewritten only when their list changes), in the sources' order.
# A source named in skip, a C source, or a batch of one compiles as itself.
function(_component_unity_sources target srcs skip out)
  set(skip_paths)
  foreach(f IN LISTS skip)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      message(FATAL_ERROR "${target}: UNITY_SKIP names ${f}, which is not there")
    endif()
    list(APPEND skip_paths ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  set(result)
  set(batch)
  set(count 0)
  set(batch_dir "")
  list(APPEND srcs "<end>")
  foreach(src IN LISTS srcs)
    set(alone OFF)
    set(flush OFF)
    get_filename_component(dir ${src} DIRECTORY)
    if(src STREQUAL "<end>" OR src IN_LIST skip_paths OR src MATCHES "\\.c$")
      set(alone ON)
    elseif(batch AND NOT dir STREQUAL batch_dir)
      # Batches are formed per folder: a source of another folder starts the next one.
      set(flush ON)
    else()
      list(APPEND batch ${src})
      set(batch_dir ${dir})
    endif()
    list(LENGTH batch size)
    if(size GREATER 0 AND (alone OR flush OR size GREATER_EQUAL COMPONENT_UNITY_BATCH_SIZE))
      if(size EQUAL 1)
        list(APPEND result ${batch})
      else()
        _component_unity_file(file ${target}_${count} "${batch}")
        list(APPEND result ${file})
        math(EXPR count "${count} + 1")
      endif()
      set(batch)
    endif()
    if(flush)
      set(batch ${src})
      set(batch_dir ${dir})
    endif()
    if(alone AND NOT src STREQUAL "<end>")
      list(APPEND result ${src})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Sets <var> to unity/<name>.cpp of the binary folder, a translation unit that includes the
# given sources in their order (rewritten only when its list changes).
function(_component_unity_file var name sources)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}.cpp)
  set(content "// Unity batch ${name}, generated by cmake/Component.cmake.\n")
  foreach(b IN LISTS sources)
    string(APPEND content "#include \"${b}\"\n")
  endforeach()
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
  # The included sources count as headers to the compiler, which would warn about every
  # class of theirs with a member of a file-local type.
  set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  set(${var} ${file} PARENT_SCOPE)
endfunction()

# Test programs. The test files of one folder (tests/ or tests/slow/) compile in unity batches of
# up to COMPONENT_TEST_BATCH_SIZE files in glob order, each batch one translation unit and one
# program: the project's headers, which are most of a test file's front end, are then parsed and
# their inline code generated once per batch (test files were over half of a clean build).
# ctest still runs one gtest test per process, so what a test leaves in its process never meets
# another test. A program is named <prefix>_<file> when it holds one file, <prefix>_<n> when it
# holds a batch; component_test_target() and component_test_targets() name them.
# File-local names of the test files of one batch share a scope: a helper or fixture named like
# one of another file of the same folder gets a distinct name. A file compiles on its own (in a
# program <prefix>_<file>) when it has a main() of its own, registers a global test environment
# (which would run for every test of the batch), or is named in TESTS_ALONE (a program run as a
# whole, as under another environment). -DCOMPONENT_TEST_UNITY_BUILD=OFF builds one program per
# file (while writing a test file, so that a broken neighbour cannot hold it up).
function(_component_tests target prefix labels dir extra alone)
  file(GLOB test_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  set(batch)
  set(count 0)
  foreach(src IN LISTS test_srcs ITEMS "<end>")
    set(own OFF)
    if(NOT src STREQUAL "<end>")
      get_filename_component(name ${src} NAME_WE)
      # A main() of its own, or a global environment that would set up every test of a batch.
      file(STRINGS ${src} own_process REGEX "^int main\\(|AddGlobalTestEnvironment")
      if(own_process OR NOT COMPONENT_TEST_UNITY_BUILD OR name IN_LIST alone)
        set(own ON)
      endif()
    endif()
    list(LENGTH batch size)
    if(size GREATER 0 AND (src STREQUAL "<end>" OR size GREATER_EQUAL COMPONENT_TEST_BATCH_SIZE))
      if(size EQUAL 1)
        get_filename_component(first ${batch} NAME_WE)
        _component_test_program(${target} ${prefix}_${first} "${labels}" "${extra}" ${batch})
        set_property(GLOBAL PROPERTY COMPONENT_TEST_TARGET_${prefix}_${first} ${prefix}_${first})
      else()
        _component_unity_file(file ${prefix}_${count} "${batch}")
        _component_test_program(${target} ${prefix}_${count} "${labels}" "${extra}" ${file})
        foreach(b IN LISTS batch)
          get_filename_component(n ${b} NAME_WE)
          set_property(GLOBAL PROPERTY COMPONENT_TEST_TARGET_${prefix}_${n} ${prefix}_${count})
        endforeach()
        math(EXPR count "${count} + 1")
      endif()
      set(batch)
    endif()
    if(src STREQUAL "<end>")
      break()
    elseif(own)
      _component_test_program(${target} ${prefix}_${name} "${labels}" "${extra}" ${src})
      set_property(GLOBAL PROPERTY COMPONENT_TEST_TARGET_${prefix}_${name} ${prefix}_${name})
    else()
      list(APPEND batch ${src})
    endif()
  endforeach()
endfunction()

# One test program of the component from the given sources (a test file or a batch).
function(_component_test_program target exe labels extra src)
  add_executable(${exe} ${src})
  # A test file with a main() of its own (one that also runs as its own child process) links
  # no test_main: the archive's main was left out only while the libraries before it
  # happened to export every standard-library instantiation that its object also defines.
  file(STRINGS ${src} own_main REGEX "^int main\\(")
  set(main_lib test_main)
  if(own_main)
    set(main_lib)
  endif()
  target_link_libraries(${exe} PRIVATE ${target} ${extra} GTest::gtest GTest::gmock ${main_lib})
  target_compile_options(${exe} PRIVATE ${TEST_DEBUG_FLAGS} ${TEST_OPT_FLAGS})
  target_precompile_headers(${exe} REUSE_FROM test_precompiled)
  target_include_directories(${exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${exe} PRIVATE TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
                                            PROJECT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  # Labels go on after discovery: a label list handed to gtest_discover_tests
  # is split into separate properties on the way, so "slow" was lost.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake)
  file(WRITE ${label_file}
       "if(DEFINED ${exe}_TESTS)\n  set_tests_properties(\${${exe}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
  set_property(GLOBAL APPEND PROPERTY COMPONENT_TEST_TARGETS_${target} ${exe})
endfunction()

# component_test_target(<var> <prefix>_<file>): sets <var> to the test program that holds the
# test file <file> of a component's tests/ (prefix <component>_tests) or tests/slow/ (prefix
# <component>_slow_tests), or to "" when there is no such file.
function(component_test_target var file_target)
  get_property(exe GLOBAL PROPERTY COMPONENT_TEST_TARGET_${file_target})
  set(${var} "${exe}" PARENT_SCOPE)
endfunction()

# component_test_targets(<var> <component>): sets <var> to every test program of the component,
# slow ones included.
function(component_test_targets var target)
  get_property(exes GLOBAL PROPERTY COMPONENT_TEST_TARGETS_${target})
  set(${var} "${exes}" PARENT_SCOPE)
endfunction()

# add_linked_program(<target> SOURCES <files> COMPONENTS <components>)
# A program that carries the object files of the given components and of every component
# they depend on, instead of loading them as shared libraries: its start-up then resolves
# no symbol between components (the dynamic loader's symbol lookups were most of a short
# run's CPU time). The objects are the shared libraries' own (no second compile), linked
# lower layers first, so class-load registrars run in the order the shared libraries give
# them. The program must not also link a component's shared library: it would carry two
# copies of every singleton. Call it after every component is defined.
function(add_linked_program target)
  cmake_parse_arguments(P "" "" "SOURCES;COMPONENTS" ${ARGN})
  set_property(GLOBAL PROPERTY _LINKED_PROGRAM_SEEN "")
  set_property(GLOBAL PROPERTY _LINKED_PROGRAM_ORDER "")
  foreach(c IN LISTS P_COMPONENTS)
    _linked_program_visit(${c})
  endforeach()
  get_property(order GLOBAL PROPERTY _LINKED_PROGRAM_ORDER)
  get_property(components GLOBAL PROPERTY COMPONENTS)
  # The program's own sources see the components' headers, without linking them.
  add_library(${target}_sources OBJECT ${P_SOURCES})
  set(objects)
  set(external)
  foreach(c IN LISTS order)
    target_include_directories(${target}_sources PRIVATE $<TARGET_PROPERTY:${c},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target}_sources PRIVATE $<TARGET_PROPERTY:${c},INTERFACE_COMPILE_DEFINITIONS>)
    get_property(has_objects GLOBAL PROPERTY COMPONENT_HAS_OBJECTS_${c})
    if(has_objects)
      list(APPEND objects $<TARGET_OBJECTS:${c}>)
    endif()
    get_property(ext GLOBAL PROPERTY COMPONENT_EXTERNAL_${c})
    get_property(deps GLOBAL PROPERTY COMPONENT_DEPS_${c})
    foreach(d IN LISTS deps)
      if(NOT d IN_LIST components)
        list(APPEND ext ${d})
      endif()
    endforeach()
    foreach(e IN LISTS ext)
      if(TARGET ${e})  # a plain library name carries no headers
        target_include_directories(${target}_sources PRIVATE $<TARGET_PROPERTY:${e},INTERFACE_INCLUDE_DIRECTORIES>)
      endif()
    endforeach()
    list(APPEND external ${ext})
  endforeach()
  list(REMOVE_DUPLICATES external)
  add_executable(${target} $<TARGET_OBJECTS:${target}_sources> ${objects})
  target_link_libraries(${target} PRIVATE ${external})
  if(FUZZ)
    # Fuzzer builds instrument the components' objects; their runtime comes with the link.
    target_link_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endif()
endfunction()

# Depth first, dependencies before the component itself.
function(_linked_program_visit c)
  get_property(seen GLOBAL PROPERTY _LINKED_PROGRAM_SEEN)
  get_property(components GLOBAL PROPERTY COMPONENTS)
  if(c IN_LIST seen OR NOT c IN_LIST components)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _LINKED_PROGRAM_SEEN ${c})
  get_property(deps GLOBAL PROPERTY COMPONENT_DEPS_${c})
  foreach(d IN LISTS deps)
    _linked_program_visit(${d})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY _LINKED_PROGRAM_ORDER ${c})
endfunction()
