# Runs the configure step's file check on its own: cmake -DWHAT=... -DFILES=a;b -P this.
include(${CMAKE_CURRENT_LIST_DIR}/require_files.cmake)
tw_gui_require_files("${WHAT}" ${FILES})
