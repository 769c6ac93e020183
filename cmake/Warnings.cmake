# Compile options for our own targets only: warnings are errors, sanitizers on request.

add_library(tolvane_options INTERFACE)
if(MSVC)
    # The sources are UTF-8 (names and texts beyond ASCII in the tests); cl reads them in the
    # system's code page unless told. Not tried here: see docs/windows.md.
    target_compile_options(tolvane_options INTERFACE /W4 /WX /utf-8 /permissive-)
    return()
endif()
target_compile_options(tolvane_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports `"text" + std::string` as overlapping memcpy once optimised (GCC bug
    # 105329): a false alarm on correct code, so this one warning stays off there.
    target_compile_options(tolvane_options INTERFACE -Wno-restrict)
endif()
if(TOLVANE_SANITIZE)
    target_compile_options(tolvane_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        # With the sanitizers and optimisation on, GCC 12 reports libstdc++'s own <regex> and
        # <functional> as reading uninitialised members: false alarms in library code. The
        # plain build keeps the warning.
        target_compile_options(tolvane_options INTERFACE -Wno-maybe-uninitialized)
    endif()
    target_link_options(tolvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOLVANE_FUZZ)
    # Coverage for libFuzzer in every unit the targets reach; the targets themselves link the
    # fuzzer's main (fuzz/CMakeLists.txt).
    target_compile_options(tolvane_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(tolvane_options INTERFACE -fsanitize=address,undefined)
endif()
