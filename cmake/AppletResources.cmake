# The Windows applet's own resources: its version information and its icon, so that Explorer,
# the taskbar, the Start menu and Settings › Apps show what it is, and deployment tools can detect
# it by file version. The icon is made at build time from assets/zel-app-icon-256.png, in every
# size from 16 to 256 pixels (ImageMagick scales, icoutils' icotool packs). Only the applet
# executables get them (tolvane_add_applet), not the test programs that open the window.
find_program(TOLVANE_CONVERT_COMMAND NAMES convert-im6.q16 convert HINTS /usr/bin REQUIRED)
find_program(TOLVANE_ICOTOOL_COMMAND icotool REQUIRED)

set(_icon_folder "${CMAKE_BINARY_DIR}/applet-icon")
set(TOLVANE_APPLET_ICON "${_icon_folder}/zel-tolvane.ico" CACHE INTERNAL "")
set(_icon_source "${PROJECT_SOURCE_DIR}/assets/zel-app-icon-256.png")
set(_icon_scaled "")
set(_icon_commands "")
foreach(_size 16 20 24 32 40 48 64 128)
    list(APPEND _icon_scaled "${_icon_folder}/icon-${_size}.png")
    list(APPEND _icon_commands COMMAND "${TOLVANE_CONVERT_COMMAND}" "${_icon_source}"
         -resize ${_size}x${_size} "PNG32:${_icon_folder}/icon-${_size}.png")
endforeach()
# The 256-pixel picture goes in as PNG, as Windows' own large icons are; the smaller ones as
# bitmaps, which every part of Windows reads.
add_custom_command(OUTPUT "${TOLVANE_APPLET_ICON}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_icon_folder}"
    ${_icon_commands}
    COMMAND "${TOLVANE_ICOTOOL_COMMAND}" -c -o "${TOLVANE_APPLET_ICON}" ${_icon_scaled}
            "--raw=${_icon_source}"
    DEPENDS "${_icon_source}"
    COMMENT "Making the applet's icon from assets/zel-app-icon-256.png"
    VERBATIM)
add_custom_target(tolvane_applet_icon DEPENDS "${TOLVANE_APPLET_ICON}")

# The fourth part of the version, which tells apart the builds of one version (scripts/package-windows
# sets it); deployment tools compare file versions, so a later build carries a higher number.
set(TOLVANE_BUILD_NUMBER 0 CACHE STRING "Build number: the fourth part of the exe's version, 0 to 65535")
if(NOT TOLVANE_BUILD_NUMBER MATCHES "^[0-9]+$" OR TOLVANE_BUILD_NUMBER GREATER 65535)
    message(FATAL_ERROR "TOLVANE_BUILD_NUMBER must be a number from 0 to 65535")
endif()
set(TOLVANE_APPLET_RC "${TOLVANE_GENERATED_DIR}/zel-tolvane.rc" CACHE INTERNAL "")
configure_file("${PROJECT_SOURCE_DIR}/src/zel-tolvane.rc.in" "${TOLVANE_APPLET_RC}" @ONLY)

# Gives an applet executable the version information and the icon.
function(tolvane_applet_resources target)
    target_sources(${target} PRIVATE "${TOLVANE_APPLET_RC}")
    # The resource compiler reads the icon: a new icon compiles the resources again.
    set_source_files_properties("${TOLVANE_APPLET_RC}" TARGET_DIRECTORY ${target}
        PROPERTIES OBJECT_DEPENDS "${TOLVANE_APPLET_ICON}")
    add_dependencies(${target} tolvane_applet_icon)
endfunction()
