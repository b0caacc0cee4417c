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
  # Coverage for the code under test, not just the fuzz entry points.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates std::expected on the concepts level that clang 16 implements
  # but does not yet advertise.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined)
endif()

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

# vyn_library(NAME name [DEPS targets...])
# A static library from every .cpp in the current folder.
function(vyn_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ARG_NAME} STATIC ${sources})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
endfunction()

# vyn_test(NAME name [ONE_PROCESS] LABELS labels... SOURCES files... DEPS targets...)
# One GoogleTest binary; each test case becomes a CTest test carrying the labels.
# ONE_PROCESS: the cases share something costly that the binary sets up once (a whole
# desktop), so CTest runs the binary as one test instead of one process per case.
function(vyn_test)
  cmake_parse_arguments(ARG "ONE_PROCESS" "NAME" "LABELS;SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  # gtest_discover_tests cannot carry a list of labels through to the discovered tests,
  # so several labels become one ("sdp:integration"); ctest -L matches by regex, so
  # -L sdp and -LE integration both still select by each part.
  list(JOIN ARG_LABELS ":" labels)
  if(ARG_ONE_PROCESS OR (VYN_TEST_PER_BINARY AND NOT "integration" IN_LIST ARG_LABELS))
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${labels}")
  else()
    gtest_discover_tests(${ARG_NAME}
      PROPERTIES LABELS "${labels}"
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${ARG_NAME}.")
  endif()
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
endfunction()

# vyn_bench(NAME name SOURCES files... DEPS targets...)
function(vyn_bench)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  target_include_directories(${ARG_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
