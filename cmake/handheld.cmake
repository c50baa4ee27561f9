# The handheld build inside the host build, made once for every use: `make target` (the module
# object and its checks), `make target-test` (the plug-in's unit tests on the handheld's CPU),
# `make prx` (the kernel module image), the emulated CPU's tests and quillomaret-bench-mips all
# take the files of the one rule below:
#
#   handheld/mips/quillomaret.o      the module object (target/, its own cross toolchain)
#   handheld/prx/quillomaret.elf     it and its import and export tables, linked at 0
#   handheld/quillomaret.prx         the kernel module image a user installs
#   handheld/game.prx                the game an emulator of the handheld boots under it
#   handheld/extension.prx           the firmware extension's stand-in it runs as its plug-in
#   quillomaret-VERSION-handheld.zip the release bundle of it (make dist, target/dist/)
#
# A build that runs the same tests again (the sanitized one) names another build's handheld/
# folder in QM_HANDHELD_FROM and makes none of it again.
set(QM_HANDHELD_FROM "" CACHE PATH
    "another build's handheld/ folder whose module image to use instead of making one")
set(QM_MODULE_LD ${PROJECT_SOURCE_DIR}/target/prx/module.ld)

if(QM_HANDHELD_FROM)
  set(QM_HANDHELD_DIR ${QM_HANDHELD_FROM})
  add_custom_target(quillomaret-prx
    COMMAND sh -c "test -f \"$0/quillomaret.prx\" -a -f \"$0/prx/quillomaret.elf\" || { echo \"QM_HANDHELD_FROM=$0 holds no module image: build that build's quillomaret-prx first\" >&2; exit 1; }"
            ${QM_HANDHELD_DIR}
    VERBATIM)
  add_custom_target(quillomaret-game
    COMMAND sh -c "test -f \"$0/game.prx\" || { echo \"QM_HANDHELD_FROM=$0 holds no game image: build that build's quillomaret-game first\" >&2; exit 1; }"
            ${QM_HANDHELD_DIR}
    VERBATIM)
  add_custom_target(quillomaret-extension
    COMMAND sh -c "test -f \"$0/extension.prx\" || { echo \"QM_HANDHELD_FROM=$0 holds no extension stand-in: build that build's quillomaret-extension first\" >&2; exit 1; }"
            ${QM_HANDHELD_DIR}
    VERBATIM)
else()
  include(ExternalProject)
  set(QM_HANDHELD_DIR ${PROJECT_BINARY_DIR}/handheld)
  set(mips ${QM_HANDHELD_DIR}/mips)
  # The checks of the module object run on the host.
  add_subdirectory(${PROJECT_SOURCE_DIR}/target/check ${QM_HANDHELD_DIR}/check)
  ExternalProject_Add(qm_handheld
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/target
    BINARY_DIR ${mips}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/target/mipsel-linux-gnu.cmake
               -DQM_TARGET_CHECK=$<TARGET_FILE:qm-target-check>
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${mips} --target handheld-module
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${mips}/quillomaret.o ${mips}/game.o ${mips}/extension.o
    DEPENDS qm-target-check)

  # qm_module_image(NAME OBJECT TARGET target [TABLES options...] [IMAGE options...] COMMENT
  # text): the image handheld/NAME.prx of the module object OBJECT, as every module of the
  # handheld build is made: its tables (prx/NAME-tables.o), the link at 0 with its relocations
  # (prx/NAME.elf), the image, checked; and the target that makes it.
  function(qm_module_image name object)
    cmake_parse_arguments(M "" "COMMENT;TARGET" "TABLES;IMAGE" ${ARGN})
    set(prx ${QM_HANDHELD_DIR}/prx)
    add_custom_command(OUTPUT ${QM_HANDHELD_DIR}/${name}.prx ${prx}/${name}.elf
      COMMAND ${CMAKE_COMMAND} -E make_directory ${prx}
      COMMAND $<TARGET_FILE:qm-prx> tables ${M_TABLES} -o ${prx}/${name}-tables.o ${object}
      COMMAND ${QM_MIPS_LD} -EL -q -T ${QM_MODULE_LD} -o ${prx}/${name}.elf ${object} ${prx}/${name}-tables.o
      COMMAND $<TARGET_FILE:qm-prx> image ${M_IMAGE} -o ${QM_HANDHELD_DIR}/${name}.prx ${prx}/${name}.elf
      DEPENDS qm-prx qm_handheld ${object} ${QM_MODULE_LD}
      COMMENT "${M_COMMENT}")
    add_custom_target(${M_TARGET} ALL DEPENDS ${QM_HANDHELD_DIR}/${name}.prx)
  endfunction()

  # The file a user installs must fit the handheld's budget for the module: 12 KiB loaded.
  qm_module_image(quillomaret ${mips}/quillomaret.o TARGET quillomaret-prx IMAGE --limit 12288
    COMMENT "Making the kernel module image handheld/quillomaret.prx")
  # The game that an emulator of the handheld boots under the plug-in (target/game/): a
  # user-mode image, its imports from the game's own operation list.
  qm_module_image(game ${mips}/game.o TARGET quillomaret-game TABLES --imports game
    COMMENT "Making the game's image handheld/game.prx")
  # The firmware extension's stand-in that an emulator of the handheld runs as its plug-in
  # (target/extension/): a kernel module that offers SystemCtrlForKernel and starts the
  # plug-ins of the stick's list.
  qm_module_image(extension ${mips}/extension.o TARGET quillomaret-extension
    TABLES --imports extension --export SystemCtrlForKernel
    COMMENT "Making the extension stand-in's image handheld/extension.prx")

  # make target: the checks of the module object (imports, runtime, instructions, relocations,
  # sizes, stack); make target-test: everything of the handheld build, its tests included.
  add_custom_target(handheld-check
    COMMAND ${CMAKE_COMMAND} --build ${mips} --target handheld-check
    DEPENDS qm_handheld USES_TERMINAL)
  add_custom_target(handheld-tests
    COMMAND ${CMAKE_COMMAND} --build ${mips}
    DEPENDS qm_handheld USES_TERMINAL)
endif()
set(QM_PLUGIN_PRX ${QM_HANDHELD_DIR}/quillomaret.prx)

# make dist: the release bundle a user unpacks onto the memory stick, made again at every build
# (its members' time is the commit's) and checked by tests/build/test_dist.sh.
set(QM_DIST_ZIP ${PROJECT_BINARY_DIR}/quillomaret-${PROJECT_VERSION}-handheld.zip)
add_custom_target(quillomaret-dist ALL
  COMMAND sh ${PROJECT_SOURCE_DIR}/target/dist/make-dist.sh ${PROJECT_SOURCE_DIR} ${QM_PLUGIN_PRX} ${QM_DIST_ZIP}
  BYPRODUCTS ${QM_DIST_ZIP}
  COMMENT "Making the release bundle quillomaret-${PROJECT_VERSION}-handheld.zip"
  VERBATIM)
add_dependencies(quillomaret-dist quillomaret-prx)
