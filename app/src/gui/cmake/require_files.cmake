# A missing font or asset stops the configure step with its name: without it the GUI and
# its tests would silently not be built. Every embedded file goes through this check.
function(tw_gui_require_files what)
  set(missing "")
  foreach(file ${ARGN})
    if(NOT EXISTS ${file})
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " listed)
    message(FATAL_ERROR "tarnwell-gui: ${what} missing (scripts/setup installs them):\n  ${listed}")
  endif()
endfunction()
