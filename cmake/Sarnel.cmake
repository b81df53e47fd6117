# sarnel_library(<name> [DEPS <targets>...]): one static library per source directory, built from every
# .cpp below it, so adding a file never means editing a build script.
function(sarnel_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    if(srcs)
        add_library(${name} STATIC ${srcs})
    else()
        add_library(${name} INTERFACE)
    endif()
    get_target_property(kind ${name} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    else()
        target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
endfunction()

# sarnel_sharded_test(<name> <seconds> <longest> <command>...): a GoogleTest program as
# ceil(<seconds> / 60) CTest entries <name>.0, <name>.1, ... (just <name> when one will do), each
# running every n-th of its tests through GoogleTest's sharding, so that no entry holds a core for much
# more than a minute beyond its longest test. <seconds> is the program's time on one core in its
# slowest run (under ASan+UBSan), <longest> that of its longest test. ctest starts the entries of the
# highest cost first, the programs with a long test among them before the rest, so that the cores
# stay busy to the end of a run rather than wait on a long entry started last.
function(sarnel_sharded_test name seconds longest)
    math(EXPR shards "(${seconds} + 59) / 60")
    math(EXPR cost "${seconds} / ${shards}")
    if(longest GREATER cost)
        set(cost ${longest})
    endif()
    if(shards LESS 2)
        add_test(NAME ${name} COMMAND ${ARGN} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
        set_tests_properties(${name} PROPERTIES COST ${cost})
        return()
    endif()
    math(EXPR last "${shards} - 1")
    foreach(i RANGE ${last})
        add_test(NAME ${name}.${i} COMMAND ${ARGN} WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
        set_tests_properties(${name}.${i} PROPERTIES COST ${cost}
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    endforeach()
endfunction()

# sarnel_cpp_tests(<dir> <seconds> <longest> <libs>...): one GoogleTest executable per test directory,
# run as CTest entries of about a minute each (sarnel_sharded_test).
function(sarnel_cpp_tests dir seconds longest)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp")
    if(NOT srcs)
        return()
    endif()
    set(target test_${dir})
    add_executable(${target} ${srcs})
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest_main)
    target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    # Tests open their data files beside their own source through __FILE__, which a compiler cache
    # may spell relative to the build directory: run them from there.
    sarnel_sharded_test(${target} ${seconds} ${longest} ${target} --gtest_brief=1)
    # `cpp_tests` builds every test program and what they link, and nothing else (the sanitizer build).
    if(NOT TARGET cpp_tests)
        add_custom_target(cpp_tests)
    endif()
    add_dependencies(cpp_tests ${target})
endfunction()
