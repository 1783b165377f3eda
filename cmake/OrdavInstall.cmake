# What `cmake --install` puts under the prefix, and the Debian package CPack makes
# of it:
#
#   bin/ordav-host, bin/ordav-admin           the programs
#   lib/<multiarch>/ordav/                    libordav.so, the libraries it stands
#                                             on (versioned SONAMEs) and its artwork
#   lib/cmake/Ordav/                          find_package(Ordav)
#   include/ordav/{runtime,classlib}/         what a host that loads the module needs
#   share/applications, share/icons/hicolor, share/metainfo, share/man/man1
#
# The libraries are private to the application, so they live in a folder of their
# own; the programs find them through RUNPATH $ORIGIN/../lib/<multiarch>/ordav and the libraries
# find each other through $ORIGIN, so the tree works wherever the prefix is.
include(GNUInstallDirs)
# Who maintains the packages and where the project lives: a packager sets them.
set(ORDAV_PACKAGE_MAINTAINER "Ordav developers <ordav-devel@lists.example.org>" CACHE STRING
  "The Debian packages' Maintainer field: Name <address>")
set(ORDAV_HOMEPAGE "https://ordav.example.org/" CACHE STRING "The project's home page")
# A private folder under the multiarch library folder (lib/x86_64-linux-gnu/ordav on
# Debian): the loader never searches it, so no ldconfig is needed or run for it.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ORDAV_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/ordav)
else()
  set(ORDAV_INSTALL_LIBDIR lib/ordav)
endif()
# The programs look for the module there.
target_compile_definitions(ordav_host_common PRIVATE ORDAV_INSTALL_LIBDIR="${ORDAV_INSTALL_LIBDIR}")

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
    # Judged by the path inside the source tree: the tree itself may sit in a folder
    # called bench or tests.
    file(RELATIVE_PATH inside ${PROJECT_SOURCE_DIR} ${sub})
    if(inside MATCHES "(^|/)(tests|bench|fuzz)(/|$)")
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
# The PostgreSQL back end, the only library that links libpq, is a package of its own
# (ordav-postgresql): a desktop on an SQLite file needs none of libpq's chain.
list(REMOVE_ITEM ORDAV_LIBRARIES ordav_security_pg)
install(TARGETS ${ORDAV_LIBRARIES} LIBRARY DESTINATION ${ORDAV_INSTALL_LIBDIR}
  COMPONENT runtime NAMELINK_COMPONENT runtime)
if(TARGET ordav_security_pg)
  install(TARGETS ordav_security_pg LIBRARY DESTINATION ${ORDAV_INSTALL_LIBDIR}
    COMPONENT postgresql NAMELINK_COMPONENT postgresql)
endif()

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
# The home page is the packager's (ORDAV_HOMEPAGE, below): the metainfo names it.
configure_file(${PROJECT_SOURCE_DIR}/packaging/${ORDAV_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${ORDAV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${ORDAV_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT runtime)

# Manual pages, written by help2man from each program's --help, with what --help does
# not say (files, environment, examples, an office's set-up) from packaging/man; one
# page for ordav-admin and one for each of its commands (cmake/OrdavManPages.cmake).
# Installed compressed.
find_program(ORDAV_HELP2MAN help2man)
find_program(ORDAV_GZIP gzip)
if(ORDAV_HELP2MAN AND ORDAV_GZIP)
  set(man_out ${CMAKE_BINARY_DIR}/share/man/man1)
  file(GLOB man_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/*.h2m
    ${PROJECT_SOURCE_DIR}/packaging/man/examples/*.h2m)
  set(admin_args "")
  set(admin_target "")
  if(TARGET ordav-admin)
    set(admin_args -DADMIN=$<TARGET_FILE:ordav-admin>)
    set(admin_target ordav-admin)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/share/man/pages.stamp
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${ORDAV_HELP2MAN} -DGZIP=${ORDAV_GZIP}
      -DHOST=$<TARGET_FILE:ordav-host> ${admin_args} -DSRC=${PROJECT_SOURCE_DIR}/packaging/man
      -DVERSION=${PROJECT_VERSION} -DOUT=${man_out}
      -P ${PROJECT_SOURCE_DIR}/cmake/OrdavManPages.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/share/man/pages.stamp
    DEPENDS ordav-host ${admin_target} ${man_sources} ${PROJECT_SOURCE_DIR}/cmake/OrdavManPages.cmake
    COMMENT "Writing the manual pages" VERBATIM)
  add_custom_target(ordav_man ALL DEPENDS ${CMAKE_BINARY_DIR}/share/man/pages.stamp)
  install(DIRECTORY ${man_out}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime
    FILES_MATCHING PATTERN "*.1.gz")
else()
  message(WARNING "help2man or gzip not found: no manual pages (scripts/deps.sh installs them)")
endif()

# The user's guide the desktop's Ayuda menu shows (copied into the build's share/ by
# host/).
if(ORDAV_WITH_QT)
  install(FILES ${CMAKE_BINARY_DIR}/share/ordav/guia-del-usuario.html
    DESTINATION ${CMAKE_INSTALL_DATADIR}/ordav COMPONENT runtime)
endif()

# find_package(Ordav): the module to load, and the runtime and class library a host
# needs to call it.
foreach(layer runtime classlib)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${layer}/ DESTINATION include/ordav/${layer}
    COMPONENT dev FILES_MATCHING PATTERN "*.h")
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
  DESTINATION lib/cmake/Ordav COMPONENT dev)

# The Debian packages: ordav (the programs, their libraries and what a desktop shows),
# ordav-dev (the headers and the CMake package) and ordav-dbgsym (the debug symbols,
# taken out of the binaries, which ship stripped). Who maintains the package and
# where the project lives are a packager's to set.

foreach(package IN ITEMS ordav ordav-dev ordav-postgresql)
  set(doc ${CMAKE_BINARY_DIR}/packaging/${package})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in ${doc}/copyright @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${doc}/changelog @ONLY)
  # gzip -9n: the same sources give the same bytes (no name or time in the header).
  add_custom_command(OUTPUT ${doc}/changelog.gz
    COMMAND ${ORDAV_GZIP} -9nkf ${doc}/changelog
    DEPENDS ${doc}/changelog)
  list(APPEND ordav_changelogs ${doc}/changelog.gz)
  if(package STREQUAL "ordav")
    set(component runtime)
  elseif(package STREQUAL "ordav-dev")
    set(component dev)
  else()
    set(component postgresql)
  endif()
  install(FILES ${doc}/copyright ${doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()
add_custom_target(ordav_changelogs ALL DEPENDS ${ordav_changelogs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ordav)
set(CPACK_PACKAGE_VENDOR "Ordav")
set(CPACK_PACKAGE_CONTACT "${ORDAV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORDAV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORDAV_HOMEPAGE}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY ordav)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev postgresql)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ordav)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ordav-dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_NAME ordav-postgresql)
set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "ordav (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_DEPENDS "ordav (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_POSTGRESQL_PACKAGE_SHLIBDEPS ON)
# Stripped binaries, their symbols in ordav-dbgsym and ordav-postgresql-dbgsym (.ddeb
# files beside the packages).
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_POSTGRESQL_DEBUGINFO_PACKAGE ON)
# Our own libraries are in the packages; dpkg-shlibdeps must look for them where CPack
# lays the packages out, which is known only when cpack runs (its -B folder).
configure_file(${PROJECT_SOURCE_DIR}/cmake/OrdavCPackOptions.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/OrdavCPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cmake/OrdavCPackOptions.cmake)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"navigation panel of the Corvena salary-analysis application
Corvena shows the application's options as a tree the signed-in user may
search and start, each in a window of its own. This package holds the Qt
desktop host, a scripted host for automation, the security store and
ordav-admin, which administers it.")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"development files of the Corvena navigation panel
The headers of the window runtime and the application class library, and
the CMake package with which another build finds and loads the module.")
set(CPACK_DEBIAN_POSTGRESQL_DESCRIPTION
"PostgreSQL back end of the Corvena security store
The library with which Corvena's desktops and ordav-admin share one security
store on a PostgreSQL server, as an office does. Without it a store is a file.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_DEBIAN_RUNTIME_DESCRIPTION}")
set(CPACK_COMPONENT_DEV_DESCRIPTION "${CPACK_DEBIAN_DEV_DESCRIPTION}")
include(CPack)
