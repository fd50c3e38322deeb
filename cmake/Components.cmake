# tamblorix_component(NAME <name> [SOURCES ...] [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# Declares the static library tamblorix_<name> of folder tamblorix-<folder>, with its public
# headers under include/. <name> uses underscores (provider_api), the folder hyphens.
function(tamblorix_component)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  set(target tamblorix_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target}
    PUBLIC ${ARG_PUBLIC_LINKS}
    PRIVATE tamblorix_options ${ARG_PRIVATE_LINKS})
endfunction()

# tamblorix_component_tests(NAME <name> SOURCES ... [LINKS ...])
# One test executable per component; every test is registered with CTest as
# "<name>.<Suite>.<Test>" so that `ctest -R '^<name>\.'` runs one component.
function(tamblorix_component_tests)
  if(TAMBLORIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LINKS" ${ARGN})
  set(target tamblorix_${ARG_NAME}_tests)
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE tamblorix_${ARG_NAME} tamblorix_options
                        ${ARG_LINKS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TAMBLORIX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  gtest_discover_tests(${target} TEST_PREFIX "${ARG_NAME}." DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60)
endfunction()

# tamblorix_testing_library(NAME <name> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# The test support of component <name>: the static library tamblorix_<name>_testing of folder
# testing/ (headers under testing/include/). Tests and benchmarks link it, the application never;
# fuzz builds have no use for it.
function(tamblorix_testing_library)
  if(TAMBLORIX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  set(target tamblorix_${ARG_NAME}_testing)
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
  target_link_libraries(${target}
    PUBLIC tamblorix_${ARG_NAME} ${ARG_PUBLIC_LINKS}
    PRIVATE tamblorix_options ${ARG_PRIVATE_LINKS})
endfunction()
