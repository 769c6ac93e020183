# Checks the build-time settings and writes them into buildsettings.h.

if(NOT CONFIG_BASE_KEY MATCHES "^[A-Za-z0-9]+$")
    message(FATAL_ERROR "CONFIG_BASE_KEY must be exactly 32 ASCII letters and digits")
endif()
string(LENGTH "${CONFIG_BASE_KEY}" _base_key_length)
if(NOT _base_key_length EQUAL 32)
    message(FATAL_ERROR
        "CONFIG_BASE_KEY must be exactly 32 ASCII letters and digits (it has ${_base_key_length})")
endif()

if(PROVISIONING_URL STREQUAL "" OR PROVISIONING_URL MATCHES "[/\\\\ \"?#@]|://")
    message(FATAL_ERROR
        "PROVISIONING_URL must be a bare host[:port]: no scheme, path, blanks or user information")
endif()

if(NOT APP_ID MATCHES "^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)+$")
    message(FATAL_ERROR "APP_ID must be a reverse-domain identifier such as com.example.app")
endif()

if(NOT CA_BUNDLE STREQUAL "")
    get_filename_component(CA_BUNDLE "${CA_BUNDLE}" ABSOLUTE)
    if(NOT EXISTS "${CA_BUNDLE}")
        message(FATAL_ERROR "CA_BUNDLE names a file that does not exist: ${CA_BUNDLE}")
    endif()
    if(CA_BUNDLE MATCHES "\"|\\\\")
        message(FATAL_ERROR "CA_BUNDLE must not hold quotation marks or backslashes")
    endif()
endif()

set(TOLVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_SOURCE_DIR}/src/buildsettings.h.in"
               "${TOLVANE_GENERATED_DIR}/buildsettings.h" @ONLY)

# destination.cpp compiled for one provisioning host and CA bundle: the applet's own as a library
# that tolvane_core links, or, with `target`, into an executable of its own whose copy then
# stands in for the library's (the linker takes an archive's member only for a symbol that is
# still missing).
function(tolvane_destination target host ca_bundle)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/destination.cpp")
    target_compile_definitions(${target} PRIVATE
        TOLVANE_PROVISIONING_URL="${host}" TOLVANE_CA_BUNDLE="${ca_bundle}")
endfunction()
