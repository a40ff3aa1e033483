# Installs the desktop, udev and doc components into a scratch prefix and
# checks that the launcher entry, every icon, the udev rule and the
# documentation land where desktops, udev and man look for them, with the
# entry naming the installed icon and program; and that an install under a
# prefix udev does not read says what to do with the rule.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DDATADIR=share -DAPP_ID=... -DICON_SIZES="48;128" -P check-install.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${PREFIX}")
set(notes "")
foreach(component desktop udev doc)
  execute_process(
    COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --component ${component} --prefix "${PREFIX}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install of the ${component} component failed (${rc})")
  endif()
  string(APPEND notes "${output}")
endforeach()

set(share "${PREFIX}/${DATADIR}")
set(expected "${share}/applications/${APP_ID}.desktop"
             "${share}/icons/hicolor/scalable/apps/${APP_ID}.svg"
             "${PREFIX}/lib/udev/rules.d/70-torquelink2.rules"
             "${share}/man/man1/torquelink2.1.gz"
             "${share}/doc/torquelink2/copyright"
             "${share}/doc/torquelink2/changelog.gz")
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

foreach(words "udev reads no rules under ${PREFIX}:"
              "copy ${PREFIX}/lib/udev/rules.d/70-torquelink2.rules to /etc/udev/rules.d/")
  string(FIND "${notes}" "${words}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the install does not say \"${words}\":\n${notes}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
