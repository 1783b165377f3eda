# Writes every manual page with help2man and compresses it (gzip -9n: no name or time
# in the header, so the same sources give the same page): ordav-host(1), ordav-admin(1)
# and one page for each command ordav-admin lists, and for each command of those that
# have their own (ordav-admin-user-add(1)). The commands come from the program's own
# --help, so a new one has its page without anything to add here. Run with cmake -P:
#
#   -DHELP2MAN= -DGZIP= -DHOST=path -DADMIN=path -DSRC=packaging/man -DVERSION= -DOUT=dir
#
# What --help does not say comes from SRC: ordav-host.h2m (the office set-up, files,
# environment, examples), ordav-admin-common.h2m (files, environment, exit status)
# and examples/COMMAND.h2m (a command's examples; one that has none gets its usage).
# The programs run with a made-up home folder, and the pages say "~" where they
# named it: a page shows the reader's paths, not the builder's.
set(fake_home /ORDAV_HOME)
set(ENV{HOME} ${fake_home})
unset(ENV{XDG_DATA_HOME})
unset(ENV{XDG_CONFIG_HOME})
unset(ENV{XDG_CONFIG_DIRS})
set(ENV{QT_QPA_PLATFORM} offscreen)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/run)

# help2man names a page after the program it runs: each page runs a two-line wrapper
# of the page's name.
function(write_page page program args name)
  set(runner ${OUT}/run/${page})
  file(WRITE ${runner} "#!/bin/sh\nexec '${program}' ${args} \"$@\"\n")
  file(CHMOD ${runner} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(include_args "")
  foreach(inc IN LISTS ARGN)
    list(APPEND include_args --include=${inc})
  endforeach()
  execute_process(
    COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1 "--name=${name}"
      --version-string=${VERSION} ${include_args} --output=${OUT}/${page}.1 ${runner}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "help2man failed for ${page}")
  endif()
  file(READ ${OUT}/${page}.1 text)
  string(REPLACE "${fake_home}" "~" text "${text}")
  file(WRITE ${OUT}/${page}.1 "${text}")
  execute_process(COMMAND ${GZIP} -9nf ${OUT}/${page}.1 RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed for ${page}")
  endif()
endfunction()

# The commands a --help lists under "Subcommands:", and the first line of that help.
function(read_help program args commands_out summary_out)
  separate_arguments(arg_list UNIX_COMMAND "${args}")
  execute_process(COMMAND ${program} ${arg_list} --help OUTPUT_VARIABLE help)
  string(REGEX REPLACE "\n.*" "" summary "${help}")
  string(SUBSTRING "${summary}" 0 1 first)
  string(SUBSTRING "${summary}" 1 -1 rest)
  string(TOLOWER "${first}" first)
  set(${summary_out} "${first}${rest}" PARENT_SCOPE)
  set(commands "")
  string(REPLACE ";" "," lines "${help}")  # a ';' in a line would split it
  string(REPLACE "\n" ";" lines "${lines}")
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Subcommands:")
      set(inside TRUE)
    elseif(inside AND line MATCHES "^  ([a-z][a-z-]*) ")
      list(APPEND commands ${CMAKE_MATCH_1})
    elseif(inside)
      set(inside FALSE)
    endif()
  endforeach()
  set(${commands_out} ${commands} PARENT_SCOPE)
endfunction()

# Examples of a command, or its usage when the sources have none.
function(examples_of noun out)
  if(EXISTS ${SRC}/examples/${noun}.h2m)
    set(${out} ${SRC}/examples/${noun}.h2m PARENT_SCOPE)
  else()
    set(file ${OUT}/run/${noun}.h2m)
    file(WRITE ${file} "[EXAMPLES]\n.nf\nordav\\-admin ${noun} \\-\\-help\n.fi\n")
    set(${out} ${file} PARENT_SCOPE)
  endif()
endfunction()

write_page(ordav-host ${HOST} ""
  "the Corvena salary-analysis application and its navigation panel" ${SRC}/ordav-host.h2m)
if(ADMIN)
  set(common ${SRC}/ordav-admin-common.h2m)
  write_page(ordav-admin ${ADMIN} "" "administration of the security store" ${common}
    ${SRC}/examples/ordav-admin.h2m)
  read_help(${ADMIN} "" nouns ignored)
  foreach(noun IN LISTS nouns)
    read_help(${ADMIN} "${noun}" verbs summary)
    examples_of(${noun} examples)
    write_page(ordav-admin-${noun} ${ADMIN} "${noun}" "${summary}" ${common} ${examples})
    foreach(verb IN LISTS verbs)
      read_help(${ADMIN} "${noun} ${verb}" ignored summary)
      write_page(ordav-admin-${noun}-${verb} ${ADMIN} "${noun} ${verb}" "${summary}" ${common}
        ${examples})
    endforeach()
  endforeach()
endif()
file(REMOVE_RECURSE ${OUT}/run)
