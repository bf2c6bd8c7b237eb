# One static library per source folder; a folder without sources yet is an
# interface library so that the dependency chain stays the same.
function(halvex_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.c)
  if(_src)
    add_library(halvex_${name} STATIC ${_src})
    target_include_directories(halvex_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(halvex_${name} PUBLIC ${M_DEPS})
  else()
    add_library(halvex_${name} INTERFACE)
    target_include_directories(halvex_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(halvex_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# One test program per test folder (every *_test.cpp in it); each test case is
# its own CTest entry, labelled with the folder name.
function(halvex_test_folder name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp)
  if(NOT _src)
    return()
  endif()
  add_executable(${name}_tests ${_src})
  target_link_libraries(${name}_tests PRIVATE ${T_DEPS} halvex_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE HALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HALVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # SQLite site databases load the project's own extension.
  if(TARGET halvex_sqlite_ext)
    add_dependencies(${name}_tests halvex_sqlite_ext)
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()
