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
# that tolvane_exchange links, or, with `target`, into an executable of its own whose copy then
# stands in for the library's (the linker takes an archive's member only for a symbol that is
# still missing).
# The CA bundle's PEM text is built in: the applet runs on machines where the path it was read
# from does not exist (a Windows desktop), so only the text may count there.
function(tolvane_destination target host ca_bundle)
    set(_text_file "${TOLVANE_GENERATED_DIR}/${target}-ca-bundle.inc")
    if(ca_bundle STREQUAL "")
        set(_text "\"\"")
    else()
        file(READ "${ca_bundle}" _pem)
        if(_pem MATCHES "\\)zel_tolvane_pem\"" OR NOT _pem MATCHES "-----BEGIN CERTIFICATE-----")
            message(FATAL_ERROR "CA_BUNDLE must be a PEM file of certificates: ${ca_bundle}")
        endif()
        set(_text "R\"zel_tolvane_pem(${_pem})zel_tolvane_pem\"")
        # A changed bundle is built in again.
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY
            CMAKE_CONFIGURE_DEPENDS "${ca_bundle}")
    endif()
    file(CONFIGURE OUTPUT "${_text_file}" CONTENT "${_text}\n" @ONLY)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/exchange/destination.cpp")
    target_compile_definitions(${target} PRIVATE
        TOLVANE_PROVISIONING_URL="${host}" TOLVANE_CA_BUNDLE="${ca_bundle}"
        TOLVANE_CA_BUNDLE_TEXT="${_text_file}")
endfunction()
