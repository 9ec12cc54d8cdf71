# Build conventions shared by every target: warnings, sanitizers, the program
# folder layout under Windows file names, the layer checks, per-program library
# variants, tests.

# The program folder: every deliverable lands here under its installed name, so
# command lines, name matching and log texts stay as the programs write them.
set(TOLVANEST_PROGRAM_DIR "${CMAKE_BINARY_DIR}/bin")
file(MAKE_DIRECTORY "${TOLVANEST_PROGRAM_DIR}" "${TOLVANEST_PROGRAM_DIR}/Qel")

# Every build warns (-Wall -Wextra), and the tree builds without a warning.
# The test builds (sanitizers, fuzzing: what `./tolvanest test` builds) treat
# a warning as an error, so none creeps in; TOLVANEST_WERROR does the same for
# any other build.
add_compile_options(-Wall -Wextra)
if(TOLVANEST_WERROR OR TOLVANEST_SANITIZE OR TOLVANEST_TSAN OR TOLVANEST_FUZZ)
  add_compile_options(-Werror)
endif()
# GCC 12's optimizer reports -Wrestrict inside libstdc++'s own string code
# wherever a literal is joined to a temporary string ("[" + text): a known
# false positive of that version, silenced in its optimized builds alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Wno-restrict>)
endif()

if(TOLVANEST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
# Fuzzing builds (clang only): every object carries libFuzzer's coverage
# instrumentation and ASan + UBSan; the fuzz targets themselves link the
# libFuzzer driver (fuzz/CMakeLists.txt). -O1 as libFuzzer recommends.
if(TOLVANEST_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLVANEST_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TOLVANEST_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=thread)
endif()

# Options every test process runs with: any sanitizer report ends the test.
set(TOLVANEST_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# ctest reads this file before it runs anything, and every test process (and
# every program a test starts) inherits the options.
set(environment_script "")
foreach(assignment ${TOLVANEST_SANITIZER_ENV})
  string(REGEX MATCH "^[^=]+" variable "${assignment}")
  string(LENGTH "${variable}=" prefix_length)
  string(SUBSTRING "${assignment}" ${prefix_length} -1 value)
  string(APPEND environment_script "set(ENV{${variable}} [==[${value}]==])\n")
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/TestEnvironment.cmake" "${environment_script}")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY TEST_INCLUDE_FILES
  "${CMAKE_BINARY_DIR}/TestEnvironment.cmake")

# tolvanest_layer(<library>)
# Makes an upward call fail the build. Every layer (README: "Layers") is a
# static library that links only the layers beneath it; this links the whole
# of <library>, with nothing but what it links itself, into a shared library
# <library>_layer_check with --no-undefined. A function of <library> that
# calls into a layer above it, or into anything it does not link, is then an
# undefined reference that stops the build: no library is left for a program
# or a test to complete at link time. Not in fuzzing builds: clang links its
# sanitizer runtime into programs only, so a shared library of them always
# has undefined symbols.
set(TOLVANEST_LAYER_CHECK_DIR "${CMAKE_BINARY_DIR}/layer-check")
function(tolvanest_layer library)
  if(TOLVANEST_FUZZ)
    return()
  endif()
  set(check ${library}_layer_check)
  add_library(${check} SHARED "${CMAKE_SOURCE_DIR}/cmake/LayerCheck.cpp")
  target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
  target_link_options(${check} PRIVATE "LINKER:--no-undefined")
  set_target_properties(${check} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${TOLVANEST_LAYER_CHECK_DIR}")
endfunction()

# tolvanest_program_library(<name> SOURCES ... [SERVICE_SOURCES ...]
#                           [ADAPTER_SOURCES ...] [MONITOR_SOURCES ...]
#                           [VARIANT_LIBS ...] [LIBS ...])
# Each program builds its own copy of the shared code, so such a library is
# compiled once per program: <name>_service, <name>_adapter and
# <name>_monitor, each with its TOLVANEST_PROGRAM_<X> definition. A program's
# variant of a function lives in a file of its own, listed in that program's
# <X>_SOURCES. VARIANT_LIBS names libraries built this way by their base name
# (each copy links the same program's copy); LIBS are linked as they are.
function(tolvanest_program_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SERVICE_SOURCES;ADAPTER_SOURCES;MONITOR_SOURCES;VARIANT_LIBS;LIBS" ${ARGN})
  foreach(program service adapter monitor)
    string(TOUPPER ${program} upper)
    add_library(${name}_${program} STATIC ${ARG_SOURCES} ${ARG_${upper}_SOURCES})
    target_compile_definitions(${name}_${program} PUBLIC TOLVANEST_PROGRAM_${upper}=1)
    foreach(lib ${ARG_VARIANT_LIBS})
      target_link_libraries(${name}_${program} PUBLIC ${lib}_${program})
    endforeach()
    target_link_libraries(${name}_${program} PUBLIC ${ARG_LIBS})
    tolvanest_layer(${name}_${program})
  endforeach()
endfunction()

# tolvanest_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT <s>])
# One GoogleTest binary; its cases are listed to CTest when the tests run, each
# with every label given (ctest -L). The sanitizer options reach every test
# through the environment ctest itself sets (above).
function(tolvanest_gtest name)
  if(NOT TOLVANEST_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES
      TIMEOUT ${ARG_TIMEOUT})
  # PROPERTIES hands its values on as a flat list, which splits a list of
  # labels into name/value pairs; so the labels are set by a script ctest
  # reads after the discovered tests, on every test of the list.
  if(ARG_LABELS)
    set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labels_script}"
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${ARG_LABELS}]==])\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
  endif()
endfunction()

# tolvanest_deliverable(<target> <windows file name> [SUBDIR <dir> | DIRECTORY <dir>])
# Places a built file under its Windows name in the program folder, in a
# folder inside it (SUBDIR), or in another folder (DIRECTORY: the system
# libraries' folder).
function(tolvanest_deliverable target filename)
  cmake_parse_arguments(ARG "" "SUBDIR;DIRECTORY" "" ${ARGN})
  set(dir "${TOLVANEST_PROGRAM_DIR}")
  if(ARG_SUBDIR)
    set(dir "${dir}/${ARG_SUBDIR}")
  endif()
  if(ARG_DIRECTORY)
    set(dir "${ARG_DIRECTORY}")
  endif()
  get_filename_component(base "${filename}" NAME_WE)
  get_filename_component(ext "${filename}" LAST_EXT)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${base}" PREFIX "" SUFFIX "${ext}"
    RUNTIME_OUTPUT_DIRECTORY "${dir}"
    LIBRARY_OUTPUT_DIRECTORY "${dir}")
endfunction()
