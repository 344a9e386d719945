# Installs the desktop entry with Exec= naming the installed executable by its full path (the
# prefix's bin folder is often not on the desktop session's PATH).
set(program "${CMAKE_INSTALL_PREFIX}/${ZAVO_INSTALL_BINDIR}/zavo")
if(program MATCHES "[\"`$\\\\%]")
  message(FATAL_ERROR "the install prefix must not hold \", `, $, \\ or %: ${CMAKE_INSTALL_PREFIX}")
endif()
file(READ "${ZAVO_DESKTOP_ENTRY}" entry)
string(REPLACE "Exec=zavo" "Exec=\"${program}\"" entry "${entry}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ZAVO_INSTALL_DATADIR}/applications/com.zavo.app.desktop")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")
