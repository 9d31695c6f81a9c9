# Build helpers shared by every module: warnings, sanitizers, and the three kinds of
# targets (a module library, a unit-test executable, a fuzz target).

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

add_library(zv_warnings INTERFACE)
target_compile_options(zv_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough -Werror)

if(ZV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# zv_add_module(NAME SOURCES ... [PUBLIC libs...] [PRIVATE libs...])
# Creates the static library zv_NAME. Headers are included as "NAME/Header.h" from src/.
# The PUBLIC list is the module's place in the dependency order; keep it to the modules
# DESIGN.md allows.
function(zv_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(zv_${name} STATIC ${ARG_SOURCES})
  target_include_directories(zv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zv_${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE} zv_warnings)
endfunction()

# zv_add_unit_test(NAME SOURCES ... LIBS ... [QT] [TIMEOUT seconds])
# One GoogleTest executable registered with CTest. Without QT it uses gtest's main. With QT
# its main creates a QApplication (tests/support/QtTestMain.cpp) and CTest runs it on Qt's
# offscreen platform.
function(zv_add_unit_test name)
  cmake_parse_arguments(ARG "QT" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ARG_QT)
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/QtTestMain.cpp)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest zv_warnings)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(env "")
  if(ARG_QT)
    list(APPEND env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${env}")
endfunction()

# zv_add_fuzzer(NAME SOURCE file LIBS ... CORPUS dir)
# With ZV_FUZZ (clang), a libFuzzer binary. Otherwise a replayer that runs every file of
# the corpus through the target once, registered with CTest, so the corpus stays green.
function(zv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(ZV_FUZZ)
    add_executable(${name} ${ARG_SOURCE})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/FuzzReplayer.cpp)
    if(ZV_TESTS)
      add_test(NAME ${name}.corpus COMMAND ${name} ${ARG_CORPUS})
    endif()
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zv_warnings)
endfunction()
