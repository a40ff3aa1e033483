# Installs the desktop component into a scratch prefix and checks that the
# launcher entry and every icon land where desktops look for them, with the
# entry naming the installed icon and program.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DDATADIR=share -DAPP_ID=... -DICON_SIZES="48;128" -P check-install.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component desktop --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install of the desktop component failed (${rc})")
endif()

set(share "${PREFIX}/${DATADIR}")
set(expected "${share}/applications/${APP_ID}.desktop"
             "${share}/icons/hicolor/scalable/apps/${APP_ID}.svg")
foreach(size IN LISTS ICON_SIZES)
  list(APPEND expected "${share}/icons/hicolor/${size}x${size}/apps/${APP_ID}.png")
endforeach()

set(missing "")
foreach(path IN LISTS expected)
  if(NOT EXISTS "${path}")
    string(APPEND missing "\n  ${path}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not installed:${missing}")
endif()

file(STRINGS "${share}/applications/${APP_ID}.desktop" entry)
foreach(line "Icon=${APP_ID}" "Exec=torquelink2" "Name=Torquelink 2" "Terminal=false")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "desktop entry lacks \"${line}\"")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
