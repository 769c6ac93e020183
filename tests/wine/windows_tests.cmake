# The Windows cross build's tests, run under Wine (included by tests/CMakeLists.txt). The units
# that need no server are tested here as on Linux, each program started once.

function(tolvane_add_windows_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name}
        PRIVATE tolvane_test_support tolvane_test_main tolvane_options)
    target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

tolvane_add_windows_test(database_test database_test.cpp)
tolvane_add_windows_test(blf_test blf_test.cpp)
tolvane_add_windows_test(phonebook_test phonebook_test.cpp)
tolvane_add_windows_test(response_test response_test.cpp)
tolvane_add_windows_test(system_proxy_test system_proxy_test.cpp)
# It counts memory by replacing operator new and delete, which reaches the C++ runtime only when
# the runtime is linked in: its DLL keeps an operator new of its own, whose blocks the program's
# delete would misread. Linked in, GCC 12's libstdc++ defines std::type_info::operator== a second
# time in C++23 mode (the same comparison as the header's); the linker keeps the first. The
# runtime's operator new and delete stay out of the link, since the program defines them.
target_link_options(response_test PRIVATE -static-libstdc++ -Wl,--allow-multiple-definition)

# ---- Tests whose servers and tools run natively ----
# The provisioning server, the misbehaving servers, the CONNECT proxy, the certificates, openssl
# and python3 run in the test host (tests/wine/test_host.cpp), a native program that starts the
# test program under Wine and serves it on loopback while it runs: the support library of this
# build asks the host for them (tests/wine/clients). The native build (tests/wine/CMakeLists.txt)
# runs these programs.
# Their main tells the host first that Wine started them (hosted_main.cpp).
add_library(tolvane_hosted_test_main STATIC wine/hosted_main.cpp)
target_include_directories(tolvane_hosted_test_main
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/wine" "${CMAKE_CURRENT_SOURCE_DIR}/wine/clients")
target_link_libraries(tolvane_hosted_test_main
    PRIVATE tolvane_test_support GTest::gtest tolvane_options)

set(TOLVANE_HOSTED_TESTS "")
function(tolvane_add_hosted_test name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name}
        PRIVATE tolvane_test_support tolvane_hosted_test_main tolvane_options)
    target_compile_options(${name} PRIVATE -Wno-missing-field-initializers)
    set(TOLVANE_HOSTED_TESTS "${TOLVANE_HOSTED_TESTS};${name}=$<TARGET_FILE:${name}>" PARENT_SCOPE)
endfunction()

tolvane_add_hosted_test(config_test config_test.cpp)
tolvane_add_hosted_test(encryption_test encryption_test.cpp)
tolvane_add_hosted_test(http_test http_test.cpp)
tolvane_add_hosted_test(system_proxy_windows_test wine/system_proxy_windows_test.cpp)
tolvane_add_hosted_test(theme_test theme_test.cpp theme_windows_test.cpp)
tolvane_add_hosted_test(language_test language_test.cpp)
tolvane_add_hosted_test(cycle_test cycle_test.cpp)

# ---- Run mode end to end, under Wine ----
# The applet built for a server on localhost (Schannel matches host names, not addresses) with a
# certificate made here as its CA bundle, and the stand-in softphone. The tests that drive them
# run natively (tests/wine/CMakeLists.txt, in a native build folder that scripts/test
# --windows makes): they serve the answer with the reference server on loopback and check the
# softphone's files from outside. This build tells them where everything is in
# windows-e2e.cmake.
# Run mode in-process, with the stand-in softphone.
add_dependencies(cycle_test fake-softphone)
target_compile_definitions(cycle_test PRIVATE TOLVANE_FAKE_SOFTPHONE="$<TARGET_FILE:fake-softphone>")

string(MD5 _e2e_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${_e2e_hash}" 0 4 _e2e_hex)
math(EXPR _e2e_port "20000 + 0x${_e2e_hex} % 12000")
set(TOLVANE_E2E_PORT "${_e2e_port}" CACHE STRING
    "Loopback port of the provisioning server in the Windows end-to-end tests")

# Two self-signed certificates for localhost: the applet's CA bundle, and one it must refuse. RSA:
# Wine's crypt32 refuses an ECDSA signature one of whose numbers is shorter than 32 bytes (about
# one in 128), which would fail every run of a build folder that drew one.
set(_e2e_pki "${CMAKE_BINARY_DIR}/e2e-pki")
find_program(TOLVANE_OPENSSL_COMMAND openssl REQUIRED)
foreach(_name cert other)
    if(NOT EXISTS "${_e2e_pki}/${_name}.pem" OR NOT EXISTS "${_e2e_pki}/${_name}-key.pem")
        file(MAKE_DIRECTORY "${_e2e_pki}")
        execute_process(
            COMMAND "${TOLVANE_OPENSSL_COMMAND}" req -x509 -newkey rsa:2048
                    -nodes -days 3650 -subj /CN=localhost
                    -addext subjectAltName=DNS:localhost
                    -keyout "${_e2e_pki}/${_name}-key.pem" -out "${_e2e_pki}/${_name}.pem"
            RESULT_VARIABLE _e2e_openssl ERROR_VARIABLE _e2e_openssl_error OUTPUT_QUIET)
        if(NOT _e2e_openssl EQUAL 0)
            message(FATAL_ERROR "making the end-to-end certificate failed: ${_e2e_openssl_error}")
        endif()
    endif()
endforeach()

# Seals a configuration file as the Windows applet saves one, for the Linux build to open.
add_executable(seal-probe wine/seal_probe.cpp)
target_link_libraries(seal-probe PRIVATE tolvane_test_units tolvane_options)

# A DLL that leaves a file beside itself when a process loads it: planted beside the applet under
# the names of system DLLs (planted_dll_test.sh).
add_library(planted-dll SHARED wine/planted_dll.cpp)
set_target_properties(planted-dll PROPERTIES PREFIX "")

tolvane_add_applet(zel-tolvane-e2e)
tolvane_destination(zel-tolvane-e2e "localhost:${TOLVANE_E2E_PORT}" "${_e2e_pki}/cert.pem")
set_target_properties(zel-tolvane-e2e PROPERTIES
    OUTPUT_NAME zel-tolvane
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/e2e-applet")

# The compiler's runtime DLLs, which a program folder carries beside the applet.
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE _libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(TOLVANE_WINPTHREAD_DLL libwinpthread-1.dll
          PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH REQUIRED)
set(TOLVANE_RUNTIME_DLLS "${_libstdcxx};${_libgcc};${TOLVANE_WINPTHREAD_DLL}" CACHE INTERNAL "")

file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/windows-e2e.cmake" CONTENT "\
set(TOLVANE_WINDOWS_APPLET \"$<TARGET_FILE:zel-tolvane-e2e>\")
set(TOLVANE_WINDOWS_SOFTPHONE \"$<TARGET_FILE:fake-softphone>\")
set(TOLVANE_WINDOWS_SEAL_PROBE \"$<TARGET_FILE:seal-probe>\")
set(TOLVANE_WINDOWS_PLANTED_DLL \"$<TARGET_FILE:planted-dll>\")
set(TOLVANE_WINDOWS_RUNTIME_DLLS \"${TOLVANE_RUNTIME_DLLS}\")
set(TOLVANE_WINDOWS_E2E_PORT ${TOLVANE_E2E_PORT})
set(TOLVANE_WINDOWS_E2E_PKI \"${_e2e_pki}\")
set(TOLVANE_WINDOWS_WINE_RUNNER \"${PROJECT_SOURCE_DIR}/cmake/run-under-wine\")
set(TOLVANE_WINDOWS_WINE_PREFIX \"${CMAKE_BINARY_DIR}/wineprefix\")
set(TOLVANE_WINDOWS_BASE_KEY \"${CONFIG_BASE_KEY}\")
set(TOLVANE_WINDOWS_HOSTED_TESTS \"${TOLVANE_HOSTED_TESTS}\")
")
