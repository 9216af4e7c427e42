# What a release holds: the install target and, for the Windows build, the static
# program with its version resource and manifest, packed with the license and a short
# text on its switches into a zip that every build of one commit makes alike, with
# SHA256SUMS beside it (cmake --build --preset win32 --target release), and TOOLCHAIN.txt,
# the versions of the tools that made it, to build it again with the same ones.

if(WIN32 AND TARGET tovelwebhelper)
  set(TOVEL_MANIFEST "${CMAKE_SOURCE_DIR}/packaging/TovelWebHelper.exe.manifest")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/TovelWebHelper.rc.in" "${CMAKE_BINARY_DIR}/generated/TovelWebHelper.rc" @ONLY)
  target_sources(tovelwebhelper PRIVATE "${CMAKE_BINARY_DIR}/generated/TovelWebHelper.rc")
endif()

if(TARGET tovelwebhelper)
  install(TARGETS tovelwebhelper RUNTIME DESTINATION .)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/SWITCHES.txt" "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION .)
endif()

# The programs a player's build ships, whose protections scripts/check-protections.py reads.
if(TARGET tovelwebhelper AND NOT TOVEL_SANITIZE AND NOT TOVEL_FUZZ)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/shipped-programs.txt"
       CONTENT "$<TARGET_FILE:tovelwebhelper>\n$<TARGET_FILE:demogame>\n")
endif()

if(WIN32 AND TARGET tovelwebhelper)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(release_name "TovelWebHelper-${PROJECT_VERSION}-win64")
  else()
    set(release_name "TovelWebHelper-${PROJECT_VERSION}-win32")
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Packed on every build of the target: the time it carries is the last commit's.
  add_custom_target(release
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/scripts/release-zip.py" "${CMAKE_SOURCE_DIR}"
            "${CMAKE_BINARY_DIR}/package" "${release_name}"
            "$<TARGET_FILE:tovelwebhelper>" "${CMAKE_SOURCE_DIR}/packaging/SWITCHES.txt" "${CMAKE_SOURCE_DIR}/LICENSE"
    COMMAND ${Python3_EXECUTABLE} "${CMAKE_SOURCE_DIR}/scripts/toolchain-versions.py"
            "${CMAKE_BINARY_DIR}/package/TOOLCHAIN.txt" "${CMAKE_CXX_COMPILER}" "${CMAKE_COMMAND}"
            "${CMAKE_MAKE_PROGRAM}" "${TOVEL_BOOST_INCLUDE}"
    DEPENDS tovelwebhelper
    COMMENT "Packing package/${release_name}.zip, its SHA256SUMS and TOOLCHAIN.txt"
    VERBATIM)
endif()
