# Writes one manual page with help2man and compresses it (gzip -9n: no name or time
# in the header, so the same sources give the same page). Run with cmake -P:
#
#   -DHELP2MAN= -DGZIP= -DPROGRAM=path -DPAGE=ordav-admin-user -DHELP_OPTION="user --help"
#   -DNAME="one line" -DVERSION=0.1 -DINCLUDES="a.h2m|b.h2m" -DOUT=dir
#
# The program runs with a made-up home folder, and the page says "~" where it named
# it: a page shows the reader's paths, not the builder's.
set(fake_home /ORDAV_HOME)
set(ENV{HOME} ${fake_home})
unset(ENV{XDG_DATA_HOME})
unset(ENV{XDG_CONFIG_HOME})
unset(ENV{XDG_CONFIG_DIRS})
set(ENV{QT_QPA_PLATFORM} offscreen)
# help2man names the page after the program it runs: a subcommand's page runs a
# two-line wrapper of that name.
set(runner ${OUT}/run/${PAGE})
file(MAKE_DIRECTORY ${OUT}/run)
string(REPLACE ";" " " args "${ARGS}")
file(WRITE ${runner} "#!/bin/sh\nexec '${PROGRAM}' ${args} \"$@\"\n")
file(CHMOD ${runner} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
if(NAME STREQUAL "-")
  # The first line of the command's own --help, lower-cased at its start.
  separate_arguments(arg_list UNIX_COMMAND "${ARGS}")
  execute_process(COMMAND ${PROGRAM} ${arg_list} --help OUTPUT_VARIABLE help)
  string(REGEX REPLACE "\n.*" "" NAME "${help}")
  string(SUBSTRING "${NAME}" 0 1 first)
  string(SUBSTRING "${NAME}" 1 -1 rest)
  string(TOLOWER "${first}" first)
  set(NAME "${first}${rest}")
endif()
set(include_args "")
string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
foreach(inc IN LISTS INCLUDES)
  list(APPEND include_args --include=${inc})
endforeach()
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${NAME}
    --version-string=${VERSION} ${include_args} --output=${OUT}/${PAGE}.1 ${runner}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "help2man failed for ${PAGE}")
endif()
file(READ ${OUT}/${PAGE}.1 page)
string(REPLACE "${fake_home}" "~" page "${page}")
file(WRITE ${OUT}/${PAGE}.1 "${page}")
execute_process(COMMAND ${GZIP} -9nf ${OUT}/${PAGE}.1 RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed for ${PAGE}")
endif()
