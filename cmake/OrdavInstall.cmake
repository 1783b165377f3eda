# What `cmake --install` puts under the prefix, and the Debian package CPack makes
# of it:
#
#   bin/ordav-host, bin/ordav-admin           the programs
#   lib/ordav/                                libordav.so, the libraries it stands
#                                             on (versioned SONAMEs) and its artwork
#   lib/cmake/Ordav/                          find_package(Ordav)
#   include/ordav/{runtime,classlib}/         what a host that loads the module needs
#   share/applications, share/icons/hicolor, share/metainfo, share/man/man1
#
# The libraries are private to the application, so they live in a folder of their
# own; the programs find them through RUNPATH $ORIGIN/../lib/ordav and the libraries
# find each other through $ORIGIN, so the tree works wherever the prefix is.
include(GNUInstallDirs)
set(ORDAV_INSTALL_LIBDIR lib/ordav)

# Every shared library of ours, wherever its folder is; tests, benchmarks and fuzz
# harnesses are not installed.
function(ordav_collect_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND found ${t})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    if(sub MATCHES "/(tests|bench|fuzz)(/|$)")
      continue()
    endif()
    ordav_collect_libraries(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
ordav_collect_libraries(${PROJECT_SOURCE_DIR} ORDAV_LIBRARIES)

foreach(lib IN LISTS ORDAV_LIBRARIES)
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR} INSTALL_RPATH "$ORIGIN")
  # Nothing replaces our functions from outside, so a library's calls to its own
  # functions bind inside it: at start-up the loader looks up far fewer symbols
  # across the process's forty-odd libraries.
  target_compile_options(${lib} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-semantic-interposition>)
  target_link_options(${lib} PRIVATE LINKER:-Bsymbolic-functions)
endforeach()
install(TARGETS ${ORDAV_LIBRARIES} LIBRARY DESTINATION ${ORDAV_INSTALL_LIBDIR}
  COMPONENT runtime NAMELINK_COMPONENT runtime)

set(ORDAV_PROGRAMS ordav-host)
if(TARGET ordav-admin)
  list(APPEND ORDAV_PROGRAMS ordav-admin)
endif()
set_target_properties(${ORDAV_PROGRAMS} PROPERTIES INSTALL_RPATH "$ORIGIN/../${ORDAV_INSTALL_LIBDIR}")
install(TARGETS ${ORDAV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

if(ORDAV_WITH_QT)
  install(FILES ${ORDAV_ARTWORK_FILES} DESTINATION ${ORDAV_INSTALL_LIBDIR} COMPONENT runtime)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/share/icons DESTINATION ${CMAKE_INSTALL_DATADIR}
    COMPONENT runtime)
endif()

# The desktop entry and the AppStream description.
set(ORDAV_APP_ID org.ordav.Ordav)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${ORDAV_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${ORDAV_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)

# Manual pages, written by help2man from each program's --help and --version.
find_program(ORDAV_HELP2MAN help2man)
if(ORDAV_HELP2MAN)
  set(pages "")
  set(ordav-host_says "the Corvena salary-analysis application and its navigation panel")
  set(ordav-admin_says "administration of the security store")
  foreach(program IN LISTS ORDAV_PROGRAMS)
    set(page ${CMAKE_BINARY_DIR}/share/man/man1/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/share/man/man1
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
        ${ORDAV_HELP2MAN} --no-info --no-discard-stderr --section=1
        "--name=${${program}_says}" --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "Writing the manual page of ${program}")
    list(APPEND pages ${page})
  endforeach()
  add_custom_target(ordav_man ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
else()
  message(WARNING "help2man not found: no manual pages (scripts/deps.sh installs it)")
endif()

# find_package(Ordav): the module to load, and the runtime and class library a host
# needs to call it.
foreach(layer runtime classlib)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/ DESTINATION include/ordav/${layer}
    COMPONENT runtime FILES_MATCHING PATTERN "*.h")
endforeach()
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrdavConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/OrdavConfig.cmake
  INSTALL_DESTINATION lib/cmake/Ordav
  PATH_VARS ORDAV_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/OrdavConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/OrdavConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/OrdavConfigVersion.cmake
  DESTINATION lib/cmake/Ordav COMPONENT runtime)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ordav)
set(CPACK_PACKAGE_VENDOR "Ordav")
set(CPACK_PACKAGE_CONTACT "Ordav developers <ordav@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "navigation panel of the Corvena salary-analysis application")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ordav)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are in the package; dpkg-shlibdeps must look for them there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/_CPack_Packages/Linux/DEB/ordav-${PROJECT_VERSION}-Linux/usr/${ORDAV_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Ordav shows the application's menu options as a tree the signed-in user may\n search and start; a Qt desktop host and a scripted host for automation.")
include(CPack)
