# The Windows applet loads every system DLL that is not a KnownDLL only when it first calls it,
# and then from System32 alone: the program folder is writable by its users, and Windows looks
# there first for any other name (and for the DLLs those load). main sets the process's search
# order to System32 before anything else runs (restrictLibrarySearch), so each delayed load, and
# every load the delayed DLL makes in turn, follows it. The exe's own import table then names only
# KnownDLLs, which Windows always takes from System32 (windows_package_test checks that).
#
# With mingw-w64 the delayed imports come from delay-import libraries that binutils' dlltool makes
# (--output-delaylib) from the export lists of mingw-w64's own import libraries. They are named
# as those (libbcrypt.a, ...) in a folder the applet's link searches first, so that every
# `-lbcrypt` on its command line, libcurl's included, takes the delayed form; the test programs
# keep the usual imports. The delay helper (__delayLoadHelper2) is mingw-w64's, in libmingwex.
#
# Not lld: Debian's mingw-w64 GCC is configured with GNU ld as its linker (--with-ld), so
# -fuse-ld=lld is ignored, and driving ld.lld by hand would mean repeating every start-up object
# and library that GCC adds. One limit of binutils 2.40's x86-64 thunk: it keeps the four integer
# argument registers across the first call's load, not xmm0-xmm3, so a function that takes a
# floating-point argument must not be delayed this way (none of these DLLs' functions the applet
# calls takes one).

# The applet's non-KnownDLL system libraries: the CNG primitives, the proxy settings (WinHTTP),
# Schannel's certificate functions (crypt32), libcurl's timer library (winmm, linked but unused),
# and the window's common controls (comctl32 6 through the manifest's side-by-side dependency),
# accessibility annotations (oleacc) and picture decoder (windowscodecs).
# Cached, so that the function below sees them wherever an applet is defined (tests/ too).
set(TOLVANE_DELAYED_DLLS bcrypt crypt32 winhttp winmm comctl32 oleacc windowscodecs user32 gdi32 ole32 shell32
    CACHE INTERNAL "")

set(TOLVANE_DELAY_IMPORT_DIR "${CMAKE_BINARY_DIR}/delay-import" CACHE INTERNAL "")

if(MINGW)
    file(MAKE_DIRECTORY "${TOLVANE_DELAY_IMPORT_DIR}")
    foreach(_dll ${TOLVANE_DELAYED_DLLS})
        find_library(_import_library_${_dll} NAMES "lib${_dll}.a" REQUIRED NO_CACHE)
        set(_delay_library "${TOLVANE_DELAY_IMPORT_DIR}/lib${_dll}.a")
        if(EXISTS "${_delay_library}" AND
           "${_delay_library}" IS_NEWER_THAN "${_import_library_${_dll}}" AND
           "${_delay_library}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
            continue()
        endif()
        # A function's member defines both its name and __imp_name; data has only __imp_name, and
        # data cannot be delayed (a use of it fails the link, which says so).
        execute_process(
            COMMAND "${CMAKE_NM}" -g --defined-only "${_import_library_${_dll}}"
            OUTPUT_VARIABLE _symbols RESULT_VARIABLE _nm_status)
        if(NOT _nm_status EQUAL 0)
            message(FATAL_ERROR "reading the exports of ${_import_library_${_dll}} failed")
        endif()
        string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" _functions "${_symbols}")
        list(TRANSFORM _functions REPLACE "^[0-9a-f]+ T " "")
        list(REMOVE_DUPLICATES _functions)
        list(JOIN _functions "\n" _exports)
        file(WRITE "${TOLVANE_DELAY_IMPORT_DIR}/${_dll}.def"
             "LIBRARY ${_dll}.dll\nEXPORTS\n${_exports}\n")
        execute_process(
            COMMAND "${CMAKE_DLLTOOL}" --input-def "${TOLVANE_DELAY_IMPORT_DIR}/${_dll}.def"
                    --output-delaylib "${_delay_library}"
            RESULT_VARIABLE _dlltool_status ERROR_VARIABLE _dlltool_error)
        if(NOT _dlltool_status EQUAL 0)
            message(FATAL_ERROR "dlltool could not make ${_delay_library}: ${_dlltool_error}")
        endif()
    endforeach()
endif()

# Links `target` with the DLLs above delayed.
function(tolvane_delay_imports target)
    if(MINGW)
        target_link_directories(${target} BEFORE PRIVATE "${TOLVANE_DELAY_IMPORT_DIR}")
        # Linked again when the list (and so a library) changes.
        list(TRANSFORM TOLVANE_DELAYED_DLLS
             REPLACE "^(.+)$" "${TOLVANE_DELAY_IMPORT_DIR}/lib\\1.a" OUTPUT_VARIABLE _libraries)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_libraries})
    elseif(MSVC)
        # Not tried: MSVC's linker does the same with /DELAYLOAD and its own helper library.
        foreach(_dll ${TOLVANE_DELAYED_DLLS})
            target_link_options(${target} PRIVATE "/DELAYLOAD:${_dll}.dll")
        endforeach()
        target_link_libraries(${target} PRIVATE delayimp)
    endif()
endfunction()
