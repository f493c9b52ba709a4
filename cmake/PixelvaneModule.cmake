# pixelvane_module(<name> [ROOMS <folders>...] [DEPS <targets>...])
# One static library per subsystem folder, built from every .cpp in it and in its ROOMS (sub-folders
# that group what changes together), so that work in one subsystem never has to touch the build
# files of another. Includes are relative to src/.
function(pixelvane_module name)
    cmake_parse_arguments(ARG "" "" "ROOMS;DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    foreach(room IN LISTS ARG_ROOMS)
        file(GLOB room_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${room}/*.cpp")
        list(APPEND sources ${room_sources})
    endforeach()
    add_library(pv_${name} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_include_directories(pv_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(pv_${name} PUBLIC ${ARG_DEPS})
endfunction()

# pixelvane_tests(<name> [DEPS <targets>...])
# One test program per subsystem from tests/<name>/*_test.cpp, discovered by CTest.
function(pixelvane_tests name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*_test.cpp")
    if(NOT sources)
        return()
    endif()
    add_executable(${name}_tests ${sources})
    target_link_libraries(${name}_tests PRIVATE pv_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    # Files are decoded only in the decoder helper: the tests that convert start the one just built
    # and the encoders' and drawing modules beside it (run by hand, a test program needs PIXELVANE_DECODER set the
    # same way).
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                   ENVIRONMENT_MODIFICATION "PIXELVANE_DECODER=set:${PIXELVANE_TEST_DECODER}")
    if(TARGET pixelvane-decoder)
        add_dependencies(${name}_tests pixelvane-decoder)
    endif()
    if(TARGET pixelvane-encoders)
        add_dependencies(${name}_tests pixelvane-encoders)
    endif()
    if(TARGET pixelvane-drawing)
        add_dependencies(${name}_tests pixelvane-drawing)
    endif()
endfunction()
