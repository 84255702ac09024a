# kelvaro-sim.exe: the simulator for 32-bit Windows, on our own window
# system with its headless presenter, as on every other host, so that an
# instructor on Windows checks an exercise exactly as elsewhere. It has its
# own build of every layer: ui/ and the instructor's side against our
# window system (KELVARO_OWN_WINDOW_SYSTEM), text from the baked glyphs
# (there is no FreeType), and SSE2 arithmetic rounding every double as the
# 64-bit hosts do, so that its debrief is the host's to the last digit (the
# x87 unit's wider intermediates change the figures).
include(ExternalProject)

# The glyph baker runs on the build machine: a nested build of this tree
# with the host's compiler makes it, and only it.
set(kelvaro_host_dir ${CMAKE_BINARY_DIR}/host)
set(kelvaro_baker ${kelvaro_host_dir}/tools/kelvaro-bake-fonts)
ExternalProject_Add(kelvaro_host_baker
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${kelvaro_host_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DKELVARO_TESTS=OFF
             -DCMAKE_TOOLCHAIN_FILE= -DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++
  BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
                ${CMAKE_COMMAND} --build ${kelvaro_host_dir} --target kelvaro-bake-fonts
  BUILD_BYPRODUCTS ${kelvaro_baker}
  BUILD_ALWAYS ON
  INSTALL_COMMAND "")
set(kelvaro_baked_table ${CMAKE_CURRENT_BINARY_DIR}/baked_fonts.cpp)
add_custom_command(OUTPUT ${kelvaro_baked_table}
  COMMAND ${kelvaro_baker} ${kelvaro_baked_table}
  DEPENDS kelvaro_host_baker ${kelvaro_baker}
  COMMENT "Baking the glyphs of the program's fonts"
  VERBATIM)

# The icon's pixels for our window system, drawn here as res/ draws them.
set(kelvaro_sim_icons_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
add_custom_command(OUTPUT ${kelvaro_sim_icons_dir}/icons.cpp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kelvaro_sim_icons_dir}
  COMMAND ${KELVARO_PYTHON} ${PROJECT_SOURCE_DIR}/res/make-icons ${kelvaro_sim_icons_dir}
  DEPENDS ${PROJECT_SOURCE_DIR}/res/make-icons
  COMMENT "Drawing the program icon for kelvaro-sim.exe"
  VERBATIM)

set(source ${PROJECT_SOURCE_DIR})
add_executable(kelvaro-sim
  kelvaro-sim.cpp script.cpp session.cpp
  ${source}/station/reset.cpp ${source}/station/open.cpp
  ${source}/instructor/capture.cpp ${source}/instructor/instructor.cpp ${source}/instructor/window.cpp
  ${source}/ui/shell.cpp ${source}/ui/fields.cpp ${source}/ui/plant.cpp ${source}/ui/trend.cpp
  ${source}/platform/clipboard.cpp ${source}/platform/gdi.cpp ${source}/platform/queue.cpp
  ${source}/platform/startup.cpp ${source}/platform/surface.cpp ${source}/platform/system.cpp
  ${source}/platform/window.cpp ${source}/platform/controls/button.cpp ${source}/platform/controls/edit.cpp
  ${source}/platform/controls/register.cpp ${source}/platform/baked_font.cpp ${source}/platform/baked_backend.cpp
  ${source}/platform/headless/presenter.cpp ${source}/platform/testing/driver.cpp ${source}/platform/png.cpp
  ${kelvaro_baked_table} ${kelvaro_sim_icons_dir}/icons.cpp)
file(GLOB kelvaro_sim_layers CONFIGURE_DEPENDS
  ${source}/core/*.cpp ${source}/language/*.cpp ${source}/exercise/*.cpp)
target_sources(kelvaro-sim PRIVATE ${kelvaro_sim_layers}
  ${source}/files/save_windows.cpp ${source}/files/minimal_png.cpp ${source}/files/png_without_libpng.cpp)
kelvaro_warnings(kelvaro-sim)
target_include_directories(kelvaro-sim PRIVATE ${source} ${CMAKE_CURRENT_BINARY_DIR})
target_compile_definitions(kelvaro-sim PRIVATE KELVARO_OWN_WINDOW_SYSTEM KELVARO_VERSION="${PROJECT_VERSION}")
target_compile_options(kelvaro-sim PRIVATE -msse2 -mfpmath=sse -ffp-contract=off)
