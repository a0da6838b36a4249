# tovix.exe: the chat window as a Windows program. It runs in the GUI
# subsystem (no console window opens beside it; a standard error it is given,
# as from a terminal under Wine, is still written to), is linked statically as
# every Windows program here is, and carries Tk's resources and its own: the
# icon, drawn at build time from src/app/resources/tovix.svg (the desktop
# entry's icon) with rsvg-convert and icotool, the version information and a
# manifest that makes it per-monitor DPI aware.
find_program(TOVIX_RSVG_CONVERT rsvg-convert REQUIRED)  # librsvg2-bin (scripts/setup.sh)
find_program(TOVIX_ICOTOOL icotool REQUIRED)  # icoutils

set(tovix_resources ${CMAKE_SOURCE_DIR}/src/app/resources)
set(tovix_icon_dir ${CMAKE_BINARY_DIR}/tovix-icon)
set(TOVIX_ICON ${tovix_icon_dir}/tovix.ico)
# The sizes Windows asks for at 100% to 200% scaling, in lists, title bars,
# the task bar and Explorer's views; 256 is kept as PNG, as Windows expects.
set(icon_commands)
set(icon_bitmaps)
foreach(size 16 20 24 32 40 48 64 256)
  set(png ${tovix_icon_dir}/tovix-${size}.png)
  list(APPEND icon_commands
    COMMAND ${TOVIX_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${tovix_resources}/tovix.svg)
  if(size EQUAL 256)
    list(APPEND icon_bitmaps --raw=${png})
  else()
    list(APPEND icon_bitmaps ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${TOVIX_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${tovix_icon_dir}
  ${icon_commands}
  COMMAND ${TOVIX_ICOTOOL} --create --output=${TOVIX_ICON} ${icon_bitmaps}
  DEPENDS ${tovix_resources}/tovix.svg
  COMMENT "Drawing tovix.ico"
  VERBATIM)

# A manifest's version has four parts.
set(TOVIX_WINDOWS_VERSION
    ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(TOVIX_MANIFEST ${CMAKE_BINARY_DIR}/tovix.exe.manifest)
configure_file(${tovix_resources}/tovix.exe.manifest.in ${TOVIX_MANIFEST} @ONLY)
configure_file(${tovix_resources}/tovix.rc.in ${CMAKE_BINARY_DIR}/tovix.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/tovix.rc PROPERTIES
  OBJECT_DEPENDS "${TOVIX_ICON};${TOVIX_MANIFEST}")

add_executable(tovix WIN32 src/app/main.cc ${CMAKE_BINARY_DIR}/tovix.rc)
target_link_libraries(tovix PRIVATE tovix_app)
tovix_add_tk_resources(tovix OWN_ICON)
