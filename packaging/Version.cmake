# The station's version, grown by every commit so that a newer package always replaces an
# older one: <base>+git<commits>.<hash>, e.g. 1.0.0+git412.abc1234 (the number of commits up to
# HEAD and HEAD's short hash).
#
# A shallow clone (CI clones often are) does not know how many commits came before: its version
# is <base>+git0.<commit time, UTC>.<hash>, e.g. 1.0.0+git0.20261215045111.abc1234. Such builds
# order among themselves by their commits' times and below every build from a whole history, so
# a shallow build never replaces a numbered one. TAGSTATION_COMMIT_COUNT, when given (a cache
# variable or the environment), stands for the number of commits. Without git or outside a
# clone (a source archive) the version is the base alone.
#
# Included, it defines tagstation_version(). Run as a script it prints the version:
#   cmake -DSOURCE_DIR=<tree> -DBASE=1.0.0 -P packaging/Version.cmake

# Sets <out_version> to the version of the tree in <source_dir>, <out_depends> to the files
# of its git metadata that change with every commit (the build configures itself again when
# one of them changes), and <out_commit_date>/<out_subject> to HEAD's date (RFC 2822) and
# subject line (empty outside a clone).
function(tagstation_version source_dir base out_version out_depends out_commit_date out_subject)
  set(version ${base})
  set(depends "")
  set(date "")
  set(subject "")
  find_program(TAGSTATION_GIT_EXECUTABLE git)
  set(git ${TAGSTATION_GIT_EXECUTABLE})
  if(git AND EXISTS ${source_dir}/.git)
    execute_process(COMMAND ${git} rev-parse --short=7 HEAD WORKING_DIRECTORY ${source_dir}
                    OUTPUT_VARIABLE hash RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  else()
    set(rc 1)
  endif()
  if(rc EQUAL 0)
    execute_process(COMMAND ${git} rev-parse --is-shallow-repository WORKING_DIRECTORY ${source_dir}
                    OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${git} log -1 --format=%cD WORKING_DIRECTORY ${source_dir}
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${git} log -1 --format=%s WORKING_DIRECTORY ${source_dir}
                    OUTPUT_VARIABLE subject OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(count "${TAGSTATION_COMMIT_COUNT}")
    if(count STREQUAL "" AND DEFINED ENV{TAGSTATION_COMMIT_COUNT})
      set(count "$ENV{TAGSTATION_COMMIT_COUNT}")
    endif()
    if(NOT count STREQUAL "")
      if(NOT count MATCHES "^[0-9]+$")
        message(FATAL_ERROR "TAGSTATION_COMMIT_COUNT is not a number: ${count}")
      endif()
      set(version "${base}+git${count}.${hash}")
    elseif(shallow STREQUAL "true")
      execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                              ${git} log -1 --format=%cd --date=format-local:%Y%m%d%H%M%S
                      WORKING_DIRECTORY ${source_dir} OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(version "${base}+git0.${stamp}.${hash}")
      message(WARNING "A shallow clone: the number of commits is not known, the version is ${version}, "
                      "below every build from a whole history. Fetch the whole history "
                      "(git fetch --unshallow) or give TAGSTATION_COMMIT_COUNT.")
    else()
      execute_process(COMMAND ${git} rev-list --count HEAD WORKING_DIRECTORY ${source_dir}
                      OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(version "${base}+git${count}.${hash}")
    endif()
    # What a commit, a checkout or a reset changes: HEAD, its log and the branch it names.
    execute_process(COMMAND ${git} rev-parse --symbolic-full-name HEAD WORKING_DIRECTORY ${source_dir}
                    OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(paths HEAD logs/HEAD packed-refs)
    if(ref MATCHES "^refs/")
      list(APPEND paths ${ref})
    endif()
    foreach(p IN LISTS paths)
      execute_process(COMMAND ${git} rev-parse --path-format=absolute --git-path ${p} WORKING_DIRECTORY ${source_dir}
                      OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(file AND EXISTS ${file})
        list(APPEND depends ${file})
      endif()
    endforeach()
  endif()
  set(${out_version} ${version} PARENT_SCOPE)
  set(${out_depends} ${depends} PARENT_SCOPE)
  set(${out_commit_date} "${date}" PARENT_SCOPE)
  set(${out_subject} "${subject}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED SOURCE_DIR)
    get_filename_component(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  endif()
  if(NOT DEFINED BASE)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DBASE=<x.y.z> -P Version.cmake")
  endif()
  tagstation_version(${SOURCE_DIR} ${BASE} version depends date subject)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${version})
endif()
