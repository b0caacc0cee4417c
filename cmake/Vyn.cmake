# Shared build rules. Every area folder declares itself with these helpers so that
# adding a file or a folder never means editing a central list.

add_compile_options(-Wall -Wextra -Wpedantic)
if(VYN_WERROR)
  add_compile_options(-Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O2 misreads Asio's coroutine frame allocator (a sized class operator
  # delete paired with its own operator new) as a mismatched new/delete.
  add_compile_options(-Wno-mismatched-new-delete)
  # Its inliner also reports out-of-bounds copies inside std::vector::insert that
  # cannot happen (GCC bugs 107852, 106199); ASan and the fuzzers check real bounds.
  add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  # At -O3 (the release build) it reports overlapping copies inside "text" + std::string that
  # cannot happen (GCC bug 105329). Release only, so the other builds keep their flags and cache.
  add_compile_options($<$<CONFIG:Release>:-Wno-restrict>)
endif()
# Asio 1.22 chooses aligned_alloc/free or operator new/delete for its recycled memory
# (coroutine frames, handlers) by a libstdc++ macro that exists only once a standard
# header came first; our headers include Asio first, so units disagree and a frame can
# be allocated by one and freed by the other. clang's inlining splits such a pair
# (ASan stops on the mismatch); one choice for every unit.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(ASIO_HAS_STD_ALIGNED_ALLOC=1)
endif()
# The `ci` and `asan` presets build with clang: it compiles our units in little more than half
# the time g++ takes (test units at -O0 in half), and on a two-core machine the pipeline is
# bound by its compilers. g++, which builds the release, compiles the whole application with
# warnings as errors in the `tsan` tree (CMakePresets.json), and runs the core's tests there.
# The `ci` tree carries no debug information (about 6 % of a unit): its tests only pass or fail,
# while the sanitizer trees keep their line tables, which their reports need for file and line.
# CMake hands clang the precompiled headers through -Xclang, whose paths ccache does not make
# relative, so a checkout in another folder compiles the units that use them again (a fresh
# checkout in the same folder does not, see vyn_pch); without the test header an empty cache
# would spend about 45 % longer on the test units.
if(VYN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VYN_TSAN)
  # -O1 keeps the instrumented tests fast enough to run with real peers. g++ warns that
  # TSan does not model std::atomic_thread_fence, which Asio uses; its reports would
  # still show any race those fences were meant to order.
  add_compile_options(-fsanitize=thread -O1 -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
if(VYN_FUZZ)
  # Coverage for the code under test, not just the fuzz entry points: the top CMakeLists.txt
  # gives these to the folders of the application's own code. The `asan` tree builds the
  # fuzz targets too (one clang build with both sanitizers instead of two), and there that
  # code is built at -O1, fast enough to fuzz and to run the application under test; the
  # tests' own units keep their flags (-O0, no coverage), which compile faster.
  set(VYN_FUZZ_CODE_OPTIONS -fsanitize=fuzzer-no-link $<$<CONFIG:Debug>:-O1>)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates std::expected on the concepts level that clang 16 implements
  # but does not yet advertise.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined)
endif()

# Unity builds: each target compiles its sources in batches, so the standard library,
# Asio, fmt and GoogleTest headers are parsed once per batch instead of once per file,
# and the templates every source instantiates (coroutine frames, Asio's handlers, the
# JSON and fmt code) are generated once per batch: that code generation, not the
# parsing, is most of a unit's time. A batch of 8 keeps the rebuild after a one-file edit
# small; the whole-tree presets of the pipeline take whole targets (see CMakePresets.json).
# A target's sources are spread evenly over as few batches as the size allows. The batches
# are written here rather than by CMake's UNITY_BUILD, whose batch files include each source by its
# absolute path: ccache would then find no batch of one checkout in the cache of another
# without running the preprocessor. Ours name each source relative to the checkout (the
# top folder is on every target's include path), so a fresh clone hits the cache directly.
option(VYN_UNITY_BUILD "Compile each target's sources in batches" ON)
set(VYN_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
if(VYN_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ takes a source included into a batch for a header, and a header whose types hold
  # something from an anonymous namespace (or a coroutine frame holding a lambda) for an
  # ODR hazard. In a batch those types stay inside the one unit that defines them.
  add_compile_options(-Wno-subobject-linkage)
endif()

# Batches the target's sources once its folder's CMakeLists.txt has been read, so that
# sources set apart after the target was declared stay apart.
function(vyn_unity target)
  if(VYN_UNITY_BUILD)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL vyn_unity_batches [[${target}]])")
  endif()
endfunction()

function(vyn_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batchable "")
  set(must_batch FALSE)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    # Sources with their own flags, set apart or not compiled at all keep their own unit.
    # A source another target of the folder has batched (so marked header-only) is
    # batched here too.
    get_source_file_property(shared ${source} VYN_UNITY_BATCHED)
    set(own FALSE)
    foreach(property SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED COMPILE_OPTIONS COMPILE_DEFINITIONS
                     COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${source} ${property})
      if(value AND NOT (property STREQUAL "HEADER_FILE_ONLY" AND shared))
        set(own TRUE)
      endif()
    endforeach()
    if(NOT own)
      list(APPEND batchable ${source})
      if(shared)
        set(must_batch TRUE)
      endif()
    endif()
  endforeach()
  list(LENGTH batchable count)
  if(count EQUAL 0 OR (count EQUAL 1 AND NOT must_batch))
    return()
  endif()
  math(EXPR batches "(${count} + ${VYN_UNITY_BATCH_SIZE} - 1) / ${VYN_UNITY_BATCH_SIZE}")
  math(EXPR per_batch "(${count} + ${batches} - 1) / ${batches}")
  set(index 0)
  set(in_batch 0)
  set(content "")
  set(batch_files "")
  foreach(source IN LISTS batchable)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE inside)
    if(inside)
      file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
    endif()
    string(APPEND content "#include \"${path}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL per_batch)
      vyn_unity_write_batch()
    endif()
  endforeach()
  if(in_batch GREATER 0)
    vyn_unity_write_batch()
  endif()
  set_source_files_properties(${batchable} PROPERTIES HEADER_FILE_ONLY ON VYN_UNITY_BATCHED ON)
  target_sources(${target} PRIVATE ${batch_files})
endfunction()

# Writes the batch gathered so far (a macro: it works on vyn_unity_batches's variables).
macro(vyn_unity_write_batch)
  set(batch_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity/batch_${index}.cpp)
  file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}" @ONLY)
  list(APPEND batch_files ${batch_file})
  math(EXPR index "${index} + 1")
  set(in_batch 0)
  set(content "")
endmacro()

# vyn_unity_apart(files...): sources of the current folder compiled on their own, never in a
# batch, for a reason the call states. A file-local name (an anonymous-namespace helper,
# constant or alias) that another source of the target also defines is no such reason: the
# batches take whole targets, so such names are made specific or shared instead.
function(vyn_unity_apart)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The test binaries' own units may be built with options of their own: the pipeline's plain
# tree builds them at -O0, so the code under test keeps the tree's optimization and the test
# code, over half of that tree's compile time, is generated in about a fifth less. (In the TSan
# tree the instrumentation costs what -O0 saves, and the tests run slower: it keeps -O1.)
# The test-support libraries keep the tree's flags: benchmarks link them, and their peers are on
# a measured path.
set(VYN_TEST_CODE_OPTIONS "" CACHE STRING "Extra compile options for the test binaries' own units")

# Precompiled headers. A unit of the pipeline's trees is a whole target, so without them every
# target parses the standard library, Asio, fmt and nlohmann/json again (about a fifth of an
# application unit's compile time), and every test target GoogleTest and gmock too. Each header is
# compiled once and reused by the targets whose flags are its own: it is declared where those
# flags hold, with the definitions of what it includes (Asio's come from vyn_runtime), and a
# target links what the header was built with before it reuses it. The compilers check the rest:
# a definition the header was built with and a user lacks is an error under clang, and a header
# g++ cannot use is a warning (CMake's -Winvalid-pch), so an error with warnings as errors.
# ccache caches both the headers and their users (see the launcher's sloppiness in the top
# CMakeLists.txt).
option(VYN_APP_PCH "Precompile the standard, Asio, fmt and JSON headers once for the application's targets" ON)
option(VYN_TEST_PCH "Precompile the test framework headers once for every test target" ON)
# Asio first: it picks its allocator by a standard-library macro that a standard header seen
# before it would define (see the top of this file), and our own headers include it first too.
set(VYN_PCH_ASIO_HEADERS
  <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/io_context.hpp>
  <asio/ip/udp.hpp> <asio/post.hpp> <asio/strand.hpp> <asio/this_coro.hpp> <asio/use_awaitable.hpp>
  <fmt/format.h> <nlohmann/json.hpp>)
set(VYN_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <deque> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <system_error>
  <thread> <utility> <variant> <vector>)

# vyn_pch(NAME name [LINK targets...] [OPTIONS options...] HEADERS headers...)
function(vyn_pch)
  cmake_parse_arguments(ARG "" "NAME" "LINK;OPTIONS;HEADERS" ${ARGN})
  set(unit ${CMAKE_BINARY_DIR}/${ARG_NAME}.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "// Builds the ${ARG_NAME} precompiled header.\n")
  add_library(${ARG_NAME} OBJECT ${unit})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  # GTK and GLib bring -pthread (_REENTRANT) to some targets, so every user compiles with it.
  target_compile_options(${ARG_NAME} PRIVATE -pthread ${ARG_OPTIONS})
  # clang writes the headers' file times into the header it builds, so a fresh checkout
  # (new file times) made a header that differs in every byte ccache compares, and every
  # unit that uses it missed the cache; its own check of those times goes with them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${ARG_NAME} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  target_precompile_headers(${ARG_NAME} PRIVATE ${ARG_HEADERS})
endfunction()

# vyn_pch_reuse(target header): `target` compiles with `header`.
function(vyn_pch_reuse target header)
  target_precompile_headers(${target} REUSE_FROM ${header})
  target_compile_options(${target} PRIVATE -pthread)
endfunction()

# The application's header: declared in the top CMakeLists.txt beside the application's folders,
# under their options; vyn_app_pch_use gives it to the targets with those options.
function(vyn_app_pch_declare)
  if(NOT VYN_APP_PCH)
    return()
  endif()
  vyn_pch(NAME vyn_app_pch LINK vyn_runtime nlohmann_json::nlohmann_json
    HEADERS ${VYN_PCH_ASIO_HEADERS} ${VYN_PCH_STD_HEADERS})
  get_directory_property(options COMPILE_OPTIONS)
  set_property(GLOBAL PROPERTY VYN_APP_PCH_OPTIONS "${options}")
endfunction()

# The test binaries record themselves here (vyn_test); vyn_test_pch_use gives them their header
# once every target is known.
function(vyn_test_pch target)
  set_property(GLOBAL APPEND PROPERTY VYN_PCH_TEST_TARGETS ${target})
endfunction()

# Whether `target` links vyn_runtime, directly or through its other libraries.
function(vyn_links_runtime target out)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending item)
    if(item STREQUAL "vyn_runtime")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(type ${item} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    list(APPEND pending ${links})
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# vyn_app_pch_use(targets...): the targets without a header of their own whose options are the
# application header's own and that build with Asio's settings reuse it (the test-support libraries
# too, where they keep the application's flags); the rest (a loadable module built position-independent,
# generated sources compiled without warnings, small platform wrappers without Asio, and Asio's own
# implementation in vyn_runtime) keep their own parsing.
function(vyn_app_pch_use)
  if(NOT TARGET vyn_app_pch)
    return()
  endif()
  get_property(pch_options GLOBAL PROPERTY VYN_APP_PCH_OPTIONS)
  foreach(target IN LISTS ARGN)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR imported OR reused
       OR target STREQUAL "vyn_runtime")
      continue()
    endif()
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    vyn_links_runtime(${target} asio)
    if("${options}" STREQUAL "${pch_options}" AND NOT pic AND asio)
      vyn_pch_reuse(${target} vyn_app_pch)
    endif()
  endforeach()
endfunction()

# The test binaries' headers, declared in the top CMakeLists.txt under the tests' options: GoogleTest,
# gmock and the standard library for all, and Asio, fmt and JSON as well for those built with Asio.
function(vyn_test_pch_use)
  get_property(targets GLOBAL PROPERTY VYN_PCH_TEST_TARGETS)
  if(NOT VYN_TEST_PCH OR NOT targets)
    return()
  endif()
  vyn_pch(NAME vyn_test_pch LINK GTest::gmock OPTIONS ${VYN_TEST_CODE_OPTIONS}
    HEADERS <gtest/gtest.h> <gmock/gmock.h> ${VYN_PCH_STD_HEADERS})
  vyn_pch(NAME vyn_test_asio_pch LINK GTest::gmock vyn_runtime nlohmann_json::nlohmann_json
    OPTIONS ${VYN_TEST_CODE_OPTIONS}
    HEADERS ${VYN_PCH_ASIO_HEADERS} <gtest/gtest.h> <gmock/gmock.h> ${VYN_PCH_STD_HEADERS})
  foreach(target IN LISTS targets)
    vyn_links_runtime(${target} asio)
    if(asio)
      vyn_pch_reuse(${target} vyn_test_asio_pch)
    else()
      vyn_pch_reuse(${target} vyn_test_pch)
    endif()
  endforeach()
endfunction()

# Adds every subfolder of the current folder that has its own CMakeLists.txt.
function(vyn_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vyn_targets_under(out folders...): the targets defined in these folders of the source tree and
# in every folder below them.
function(vyn_targets_under out)
  set(found "")
  set(pending "")
  foreach(folder IN LISTS ARGN)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      list(APPEND pending ${PROJECT_SOURCE_DIR}/${folder})
    endif()
  endforeach()
  while(pending)
    list(POP_FRONT pending folder)
    get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
    get_directory_property(children DIRECTORY ${folder} SUBDIRECTORIES)
    list(APPEND found ${targets})
    list(APPEND pending ${children})
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vyn_library(NAME name [DEPS targets...])
# A static library from every .cpp in the current folder.
function(vyn_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  vyn_unity(${ARG_NAME})
endfunction()

# vyn_test(NAME name [ONE_PROCESS | PER_CASE] LABELS labels... SOURCES files... DEPS targets...)
# One GoogleTest binary; each test case becomes a CTest test carrying the labels.
# ONE_PROCESS: the cases share something costly that the binary sets up once (a whole
# desktop), so CTest runs the binary as one test instead of one process per case.
# PER_CASE: each case needs a process of its own in every build (GLib reads the XDG
# folders once per process, and the cases give each its own).
# The label `tsan` puts the binary in the `tsan` tree's pipeline stage: the target `tsan_tests`
# builds every binary that carries it (the `tsan` build preset) and the `tsan` test preset
# runs them.
function(vyn_test)
  cmake_parse_arguments(ARG "ONE_PROCESS;PER_CASE" "NAME" "LABELS;SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  vyn_unity(${ARG_NAME})
  target_compile_options(${ARG_NAME} PRIVATE ${VYN_TEST_CODE_OPTIONS})
  vyn_test_pch(${ARG_NAME})
  # gtest_discover_tests cannot carry a list of labels through to the discovered tests,
  # so several labels become one ("sdp:integration"); ctest -L matches by regex, so
  # -L sdp and -LE integration both still select by each part.
  list(JOIN ARG_LABELS ":" labels)
  if("tsan" IN_LIST ARG_LABELS)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${ARG_NAME})
  endif()
  if(ARG_ONE_PROCESS OR (VYN_TEST_PER_BINARY AND NOT ARG_PER_CASE AND NOT "integration" IN_LIST ARG_LABELS))
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${ARG_NAME}
      PROPERTIES LABELS "${labels}"
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${ARG_NAME}.")
  endif()
endfunction()

# vyn_build_tree_path(target DEFINITION path): compiles `target` with DEFINITION holding `path`
# (a file of the build tree, e.g. $<TARGET_FILE:program>) relative to the target's own folder;
# the test or bench turns it back into a whole path with vyn::test::build_tree_file. An
# absolute path would differ between checkouts and, being one flag of every unit of the
# target, cost the whole target its compiler cache hits in a clone at another path.
function(vyn_build_tree_path target definition path)
  target_compile_definitions(${target} PRIVATE
    ${definition}="$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>")
endfunction()

# vyn_fuzzer(NAME fuzz_<what> SOURCES files... DEPS targets...)
function(vyn_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  # scripts/fuzz-smoke runs every fuzz_* binary in this one folder.
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # The fuzz build runs nothing but these, so its preset builds them alone, not the app.
  if(NOT TARGET fuzz_targets)
    add_custom_target(fuzz_targets)
  endif()
  add_dependencies(fuzz_targets ${ARG_NAME})
endfunction()

# vyn_bench(NAME name SOURCES files... DEPS targets...)
function(vyn_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
