# PPSSPP's web build, taken out of the npm package @emulatorjs/core-ppsspp for the harness of
# quillomaret-sim ppsspp, made once for every run:
#
#   ppsspp/core/ppsspp_libretro.js, .wasm   the core (RetroArch with PPSSPP), from the 7z
#                                          archive ppsspp-thread-wasm.data
#   ppsspp/system/PPSSPP/                   PPSSPP's assets (ppsspp-assets.zip) as RetroArch's
#                                          system folder holds them; its web debugger left out
set(QM_PPSSPP_PACKAGE ${QM_PPSSPP_HARNESS}/node_modules/@emulatorjs/core-ppsspp)
set(QM_PPSSPP_DIR ${PROJECT_BINARY_DIR}/ppsspp)
add_custom_command(
  OUTPUT ${QM_PPSSPP_DIR}/core/ppsspp_libretro.js ${QM_PPSSPP_DIR}/core/ppsspp_libretro.wasm
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QM_PPSSPP_DIR}/core
  COMMAND ${QM_7Z} x -y -bso0 -bsp0 -o${QM_PPSSPP_DIR}/core ${QM_PPSSPP_PACKAGE}/ppsspp-thread-wasm.data
  DEPENDS ${QM_PPSSPP_PACKAGE}/ppsspp-thread-wasm.data
  COMMENT "Taking PPSSPP's web build out of its package"
  VERBATIM)
add_custom_command(
  OUTPUT ${QM_PPSSPP_DIR}/system/PPSSPP/ppge_atlas.zim
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QM_PPSSPP_DIR}/system
  COMMAND ${QM_7Z} x -y -bso0 -bsp0 -xr!debugger -o${QM_PPSSPP_DIR}/system/PPSSPP ${QM_PPSSPP_PACKAGE}/ppsspp-assets.zip
  DEPENDS ${QM_PPSSPP_PACKAGE}/ppsspp-assets.zip
  COMMENT "Taking PPSSPP's assets out of its package"
  VERBATIM)
add_custom_target(quillomaret-ppsspp-core ALL
  DEPENDS ${QM_PPSSPP_DIR}/core/ppsspp_libretro.js ${QM_PPSSPP_DIR}/system/PPSSPP/ppge_atlas.zim)
