# Compile options for our own targets only: warnings are errors, sanitizers on request.

add_library(tolvane_options INTERFACE)
target_compile_options(tolvane_options INTERFACE -Wall -Wextra -Wpedantic -Werror)
if(TOLVANE_SANITIZE)
    target_compile_options(tolvane_options INTERFACE
        -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(tolvane_options INTERFACE -fsanitize=address,undefined)
endif()
