# norvale_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
# One GoogleTest executable, registered with CTest as one test. Tests run from the source tree's
# tests/ folder so fixtures can be found as "fixtures/...", and see NORVALE_* paths through the
# environment: NORVALE_BIN (the app output folder), NORVALE_SOURCE_DIR, NORVALE_BUILD_DIR.
#
# CPU_LEVELS <levels...>: also registered once per instruction-set level, as <name>@<level>, with
# the program's kernels and oneDNN capped there (QIRO_MAX_CPU_ISA and ONEDNN_MAX_CPU_ISA, oneDNN's
# names: SSE41, AVX2, AVX512_CORE, ...). A cap above the machine's level runs at the machine's.
function(norvale_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;CPU_LEVELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  _norvale_register_test(${name} "${T_TIMEOUT}" "${T_LABELS}")
  foreach(level IN LISTS T_CPU_LEVELS)
    add_test(NAME ${name}@${level} COMMAND ${name} WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests")
    _norvale_test_properties(${name}@${level} "${T_TIMEOUT}" "${T_LABELS};cpu-level"
      "QIRO_MAX_CPU_ISA=${level};ONEDNN_MAX_CPU_ISA=${level}")
  endforeach()
endfunction()

# The levels the engine suites also run at: SSE4.1 (the oldest oneDNN has kernels for), AVX2 (most
# of our users' processors), AVX-512 without bf16. The machine's own level is the suite's plain run.
set(NORVALE_CPU_LEVELS SSE41 AVX2 AVX512_CORE CACHE STRING "instruction-set levels the engine suites also run at")

# norvale_add_qtest(<name> SOURCES <files...> LIBS <targets...>): a QtTest executable, same conventions.
function(norvale_add_qtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  _norvale_register_test(${name} "${T_TIMEOUT}" "${T_LABELS}")
endfunction()

# The conventions both share: output folder, working folder, timeout (600 s unless given), labels,
# environment.
function(_norvale_register_test name timeout labels)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}/tests")
  _norvale_test_properties(${name} "${timeout}" "${labels}" "")
endfunction()

function(_norvale_test_properties test timeout labels extra_environment)
  if(NOT timeout)
    set(timeout 600)
  endif()
  set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout} LABELS "${labels}"
    ENVIRONMENT "NORVALE_BIN=${NORVALE_OUTPUT_DIR};NORVALE_SOURCE_DIR=${CMAKE_SOURCE_DIR};NORVALE_BUILD_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen;${extra_environment}")
endfunction()
