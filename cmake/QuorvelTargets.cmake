# Compile settings shared by every target of ours.
add_library(quorvel_options INTERFACE)
# GCC 12 warns about members left out of designated initializers, which is how we write them.
target_compile_options(quorvel_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  -Wshadow -Woverloaded-virtual -Wnon-virtual-dtor)
# Boost.Asio's coroutine frames pair aligned_alloc with their own operator delete; whether GCC 12
# sees through that depends on inlining, so the warning comes and goes with unrelated code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quorvel_options INTERFACE -Wno-mismatched-new-delete)
endif()
if(QUORVEL_WERROR)
  target_compile_options(quorvel_options INTERFACE -Werror)
endif()
# Any UBSan finding ends the program, so a test that hits one fails.
if(QUORVEL_SANITIZE)
  target_compile_options(quorvel_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quorvel_options INTERFACE -fsanitize=address,undefined)
endif()
target_compile_definitions(quorvel_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED)

# Adds every module folder below DIR that has a CMakeLists.txt of its own.
function(quorvel_add_modules dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# quorvel_test(NAME name SOURCES a.cpp b.cpp [UI] [LABELS ...] [TIMEOUT s] [LIBS ...])
# A UI test links quorvel_ui, runs a QApplication on the offscreen platform and carries the label
# "ui"; every other test links quorvel_base only and carries the label "base".
function(quorvel_test)
  cmake_parse_arguments(T "UI" "NAME;TIMEOUT" "SOURCES;LABELS;LIBS" ${ARGN})
  set(target test_${T_NAME})
  add_executable(${target} ${T_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  if(T_UI)
    target_link_libraries(${target} PRIVATE quorvel_ui quorvel_test_ui_main GTest::gmock ${T_LIBS})
    list(APPEND T_LABELS ui)
  else()
    target_link_libraries(${target} PRIVATE quorvel_base quorvel_test_main GTest::gmock ${T_LIBS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS base)
  endif()
  # Discovered tests cannot carry list-valued properties here, so paths are compiled in and the
  # test mains choose the offscreen platform themselves.
  target_compile_definitions(${target} PRIVATE
    QUORVEL_BUILD_DIR="${PROJECT_BINARY_DIR}"
    QUORVEL_TEST_OUTPUT="${PROJECT_BINARY_DIR}/test-output")
  list(JOIN T_LABELS "\\;" labels)
  include(GoogleTest)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
      # Marks every process the test starts, for the check that none is left behind.
      ENVIRONMENT "QUORVEL_TEST_RUN=${PROJECT_BINARY_DIR}" FIXTURES_REQUIRED quorvel_test_run)
endfunction()
