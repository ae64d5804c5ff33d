# Helpers shared by every unit directory.
#
# qt_unit(<target> [SHARED] [DEPS <public deps>...] [PRIVATE_DEPS <deps>...])
#   A library from <unit>/src/**/*.c* with <unit>/include as its public headers; the
#   sources may sit in one folder per concept below src/.
# qt_test(<target> SOURCES <files>... [DEPS <deps>...] [LABELS <labels>...] [NO_UNIT])
#   A GoogleTest executable registered with CTest. Tests are labelled "unit"
#   (run again under AddressSanitizer/UBSan) unless NO_UNIT is given; add the
#   label "concurrency" to run them under ThreadSanitizer as well.

function(qt_unit name)
  cmake_parse_arguments(U "SHARED;INTERFACE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT U_INTERFACE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c
      ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    if(NOT srcs)
      # A unit without sources yet still offers its headers.
      set(U_INTERFACE ON)
    endif()
  endif()
  if(U_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${U_DEPS})
    return()
  endif()
  if(U_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${U_DEPS} PRIVATE ${U_PRIVATE_DEPS})
endfunction()

# qt_fuzz_dir()
#   Adds the unit's fuzz/ directory, which holds libFuzzer targets (qt_fuzz_target), to a
#   clang build configured with QT_FUZZ; scripts/fuzz.sh configures one.
# qt_fuzz_target(<name ending in _fuzz> SOURCES <files>... [DEPS <deps>...])
function(qt_fuzz_dir)
  if(QT_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  endif()
endfunction()

function(qt_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

function(qt_test name)
  cmake_parse_arguments(T "NO_UNIT" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels ${T_LABELS})
  if(NOT T_NO_UNIT)
    list(APPEND labels unit)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
  foreach(label IN LISTS labels)
    set_property(GLOBAL APPEND PROPERTY QT_TESTS_${label} ${name})
  endforeach()
endfunction()

# One build target per label ("tests_unit", "tests_concurrency", ...), so a
# sanitizer build compiles only what it runs.
function(qt_finish_test_groups)
  foreach(label unit concurrency)
    get_property(targets GLOBAL PROPERTY QT_TESTS_${label})
    add_custom_target(tests_${label})
    if(targets)
      add_dependencies(tests_${label} ${targets})
    endif()
  endforeach()
endfunction()

# qt_tests_in_dir(<prefix> [DEPS <deps>...] [NO_UNIT] [EXCLUDE <regex>]
#                 [SOURCES <support sources>...] [INCLUDES <dirs>...]
#                 [DEFINITIONS <defs>...] [NEEDS <targets built first>...])
#   One test executable per <unit>/tests/<name>_test.cpp (files matching EXCLUDE left out),
#   named <prefix>_<name>_test. Files named *_mt_test.cpp are also labelled "concurrency".
function(qt_tests_in_dir prefix)
  cmake_parse_arguments(D "NO_UNIT" "EXCLUDE" "DEPS;SOURCES;INCLUDES;DEFINITIONS;NEEDS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(D_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${D_EXCLUDE}")
  endif()
  set(flags)
  if(D_NO_UNIT)
    set(flags NO_UNIT)
  endif()
  foreach(file IN LISTS files)
    get_filename_component(stem ${file} NAME_WE)
    set(labels)
    if(stem MATCHES "_mt_test$")
      set(labels concurrency)
    endif()
    set(target ${prefix}_${stem})
    qt_test(${target} SOURCES ${file} ${D_SOURCES} DEPS ${D_DEPS} LABELS ${labels} ${flags})
    if(D_INCLUDES)
      target_include_directories(${target} PRIVATE ${D_INCLUDES})
    endif()
    if(D_DEFINITIONS)
      target_compile_definitions(${target} PRIVATE ${D_DEFINITIONS})
    endif()
    if(D_NEEDS)
      add_dependencies(${target} ${D_NEEDS})
    endif()
  endforeach()
endfunction()
