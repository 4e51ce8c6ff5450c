# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's machine-readable copyright file, made from the licence tags of the
# tree: every source file names its licence in an SPDX line at its top, a
# data file in a "<file>.license" beside it; LICENSES/<id>.txt holds each
# licence's text.  Files of the project's own licence are covered by
# "Files: *"; every other licence gets its own paragraph with its files.
#
#   tvm_write_copyright(<output file>)

set(TVM_LICENSE GPL-3.0-or-later)
set(TVM_COPYRIGHT "2024-2026 the TVM workstation developers")

# The tags of one file: its sidecar if it has one, else its first lines.
function(tvm_spdx_of file out_id out_holder)
  if(EXISTS ${file}.license)
    file(READ ${file}.license head)
  else()
    file(READ ${file} head LIMIT 600)
  endif()
  set(id "")
  set(holder "")
  if(head MATCHES "SPDX-License-Identifier: ([A-Za-z0-9.+-]+)")
    set(id ${CMAKE_MATCH_1})
  endif()
  if(head MATCHES "SPDX-FileCopyrightText: ([^\n]+)")
    set(holder ${CMAKE_MATCH_1})
  endif()
  set(${out_id} "${id}" PARENT_SCOPE)
  set(${out_holder} "${holder}" PARENT_SCOPE)
endfunction()

# A licence text as a copyright-file paragraph body: indented, blank lines ".".
function(tvm_license_body id out)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSES/${id}.txt text)
  string(STRIP "${text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

function(tvm_write_copyright output)
  # The tree as it is in the source folder, without build folders and git.
  file(GLOB top RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*)
  set(files)
  foreach(entry ${top})
    if(entry MATCHES "^(build|\\.)" OR entry STREQUAL "LICENSES")
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${entry})
      file(GLOB_RECURSE found RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${entry}/*)
      list(APPEND files ${found})
    else()
      list(APPEND files ${entry})
    endif()
  endforeach()
  list(FILTER files EXCLUDE REGEX "\\.license$")
  list(SORT files)

  set(others)              # licences other than the project's own
  foreach(f ${files})
    tvm_spdx_of(${CMAKE_SOURCE_DIR}/${f} id holder)
    if(id STREQUAL "" OR id STREQUAL TVM_LICENSE)
      continue()
    endif()
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/LICENSES/${id}.txt)
      message(FATAL_ERROR "${f}: licence ${id} has no text in LICENSES/")
    endif()
    string(MAKE_C_IDENTIFIER "${id}" key)
    list(APPEND others ${id})
    list(APPEND files_${key} ${f})
    if(holder STREQUAL "")
      set(holder "its authors")
    endif()
    list(APPEND holders_${key} "${holder}")
  endforeach()
  list(REMOVE_DUPLICATES others)

  set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND text "Upstream-Name: tvmstation\n")
  string(APPEND text "Upstream-Contact: TVM workstation developers <tvm-workstation@example.org>\n\n")
  string(APPEND text "Files: *\nCopyright: ${TVM_COPYRIGHT}\nLicense: ${TVM_LICENSE}\n\n")
  foreach(id ${others})
    string(MAKE_C_IDENTIFIER "${id}" key)
    list(REMOVE_DUPLICATES holders_${key})
    list(JOIN files_${key} "\n " names)
    list(JOIN holders_${key} "\n " holders)
    string(APPEND text "Files: ${names}\nCopyright: ${holders}\nLicense: ${id}\n\n")
  endforeach()
  string(APPEND text "License: ${TVM_LICENSE}\n"
    " This program is free software: you can redistribute it and/or modify it\n"
    " under the terms of the GNU General Public License as published by the Free\n"
    " Software Foundation, either version 3 of the License, or (at your option)\n"
    " any later version.\n"
    " .\n"
    " This program is distributed in the hope that it will be useful, but WITHOUT\n"
    " ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or\n"
    " FITNESS FOR A PARTICULAR PURPOSE.  See the GNU General Public License for\n"
    " more details.\n"
    " .\n"
    " On Debian systems, the complete text of the GNU General Public License\n"
    " version 3 can be found in /usr/share/common-licenses/GPL-3.\n")
  foreach(id ${others})
    tvm_license_body(${id} body)
    string(APPEND text "\nLicense: ${id}\n${body}\n")
  endforeach()
  file(WRITE ${output} "${text}")
endfunction()
