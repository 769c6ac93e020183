# The Windows cross build's tests, run under Wine (included by tests/CMakeLists.txt). The units
# that need no server are tested here as on Linux, each program started once.

# The softphone folder fixture and the output capture, without the loopback TLS server.
add_library(tolvane_windows_test_support INTERFACE)
target_include_directories(tolvane_windows_test_support INTERFACE
    "${CMAKE_CURRENT_SOURCE_DIR}/support")
target_link_libraries(tolvane_windows_test_support INTERFACE
    tolvane_core tolvane_test_scratch tolvane_softphone_fixture GTest::gtest GTest::gmock)
target_compile_definitions(tolvane_windows_test_support INTERFACE
    TOLVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

function(tolvane_add_windows_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name}
        PRIVATE tolvane_windows_test_support tolvane_test_main tolvane_options)
    target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

tolvane_add_windows_test(database_test database_test.cpp)
tolvane_add_windows_test(blf_test blf_test.cpp)
tolvane_add_windows_test(phonebook_test phonebook_test.cpp)
tolvane_add_windows_test(response_test response_test.cpp)
