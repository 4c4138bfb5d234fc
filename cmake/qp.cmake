# qp_add_test(NAME [AS_USER] SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest program, registered with ctest as one test per program; it
# runs headless on SDL's offscreen video and dummy audio drivers. AS_USER:
# it runs as an ordinary user (as nobody from a folder under /tmp when ctest
# runs as root: tests/as_user_main.cpp), for what a user may not read or
# write.
function(qp_add_test name)
  cmake_parse_arguments(T "AS_USER" "" "SOURCES;LIBS" ${ARGN})
  if(T_AS_USER)
    add_executable(${name} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/as_user_main.cpp)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  else()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main Threads::Threads)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${QP_EMULATOR} $<TARGET_FILE:${name}> WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;QP_TEST_TMP=${CMAKE_BINARY_DIR}/tests/tmp;QP_EMULATOR=${QP_EMULATOR}"
    TIMEOUT 600)
endfunction()

# qp_test_alone(TEST PART FILTER): the cases of test TEST that the gtest
# FILTER names leave TEST's own run and become the test TEST_PART, which
# ctest runs with no other test beside it. For cases that judge what a user
# hears on an idle machine (sound in blocks of 10 ms), which the whole
# suite running in parallel under emulation does not leave them.
function(qp_test_alone test part filter)
  get_test_property(${test} ENVIRONMENT env)
  add_test(NAME ${test}_${part} COMMAND ${QP_EMULATOR} $<TARGET_FILE:${test}>
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${test}_${part} PROPERTIES
    ENVIRONMENT "${env};GTEST_FILTER=${filter}" RUN_SERIAL TRUE TIMEOUT 600)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env};GTEST_FILTER=-${filter}")
endfunction()

# qp_add_bench(NAME SOURCES ... LIBS ...): built with `ninja -C build bench`,
# never run by ctest.
if(NOT TARGET bench)
  add_custom_target(bench)
endif()
function(qp_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(bench ${name})
endfunction()

# qp_add_asan_test(NAME SOURCES a.cpp ... [FLAGS ...] [LINK_OPTIONS ...]
#                  [DEFINITIONS ...] [ASAN_OPTIONS text] [TIMEOUT s] [IN_SOURCE_DIR])
# The code under test built natively for x86-64 with AddressSanitizer and
# UndefinedBehaviorSanitizer (no sanitizer runs under the i386 emulation),
# stopping at the first report; FLAGS are added to the compile and link
# (-fwrapv, more sanitizers), LINK_OPTIONS to the link alone. It runs in
# the build folder, or with IN_SOURCE_DIR in the test's source folder, with
# ASAN_OPTIONS (default detect_leaks=1) and QP_TEST_TMP; TIMEOUT defaults to
# 600 s. Where the compiler has no x86-64 sanitizers the test is not built.
function(qp_add_asan_test name)
  cmake_parse_arguments(A "IN_SOURCE_DIR" "ASAN_OPTIONS;TIMEOUT"
                        "SOURCES;FLAGS;LINK_OPTIONS;DEFINITIONS" ${ARGN})
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-m64 -fsanitize=address,undefined")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-m64;-fsanitize=address,undefined")
  check_cxx_source_compiles("int main() { return 0; }" QP_HAVE_ASAN64)
  if(NOT QP_HAVE_ASAN64)
    message(STATUS "No x86-64 AddressSanitizer here: ${name} is not built")
    return()
  endif()
  if(NOT A_ASAN_OPTIONS)
    set(A_ASAN_OPTIONS detect_leaks=1)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set(flags -m64 -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer ${A_FLAGS})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags} ${A_LINK_OPTIONS})
  # No GoogleTest in these programs: the shared test helpers leave out the
  # ones that report through it.
  target_compile_definitions(${name} PRIVATE QP_NO_GTEST ${A_DEFINITIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(A_IN_SOURCE_DIR)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "ASAN_OPTIONS=${A_ASAN_OPTIONS};UBSAN_OPTIONS=print_stacktrace=1;QP_TEST_TMP=${CMAKE_BINARY_DIR}/tests/tmp")
endfunction()
