# `make install PREFIX=...` layout: the executable, the desktop entry naming it by its full path,
# and the icons, in a fresh prefix.
string(RANDOM LENGTH 8 suffix)
set(prefix "${BUILD_DIR}/install-check-${suffix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --strip
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
set(entry_file "${prefix}/share/applications/com.zavo.app.desktop")
foreach(file "${prefix}/bin/zavo" "${entry_file}" "${prefix}/share/icons/hicolor/256x256/apps/com.zavo.app.png"
             "${prefix}/share/icons/hicolor/16x16/apps/com.zavo.app.png")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "missing after install: ${file}")
  endif()
endforeach()
file(READ "${entry_file}" entry)
string(FIND "${entry}" "\nExec=\"${prefix}/bin/zavo\"\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the desktop entry does not start ${prefix}/bin/zavo:\n${entry}")
endif()
file(REMOVE_RECURSE "${prefix}")
