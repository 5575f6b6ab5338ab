# Makes a desktop entry from its template: every Name (and other translatable key) is a Japanese
# source text, looked up in the catalogs. The untranslated key gets the English text, since a
# desktop in any other language falls back to it, and the Japanese one is named as such.
#   cmake -DTEMPLATE=... -DPO_DIR=... -DWORK=... -DOUTPUT=... -P DesktopEntry.cmake
find_program(MSGFMT msgfmt REQUIRED)

# The catalogs under the locale names desktop entries use.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(linguas "")
foreach(pair ja:ja en:en de:de fr:fr ms:ms zh-Hant:zh_TW)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 catalog)
  list(GET pair 1 locale)
  configure_file("${PO_DIR}/${catalog}.po" "${WORK}/${locale}.po" COPYONLY)
  string(APPEND linguas "${locale}\n")
endforeach()
file(WRITE "${WORK}/LINGUAS" "${linguas}")

execute_process(
  COMMAND "${MSGFMT}" --desktop --template "${TEMPLATE}" -d "${WORK}" -o "${WORK}/entry.desktop"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msgfmt --desktop failed for ${TEMPLATE}")
endif()

file(READ "${WORK}/entry.desktop" text)
foreach(key Name GenericName Comment)
  if(text MATCHES "(^|\n)${key}=([^\n]*)")
    set(source "${CMAKE_MATCH_2}")
    if(NOT text MATCHES "\n${key}\\[en\\]=([^\n]*)")
      message(FATAL_ERROR "${TEMPLATE}: no English text for ${key}=${source}")
    endif()
    set(english "${CMAKE_MATCH_1}")
    string(REPLACE "\n${key}=${source}\n" "\n${key}=${english}\n${key}[ja]=${source}\n" text "${text}")
  endif()
endforeach()
if(NOT text MATCHES "\n$")
  string(APPEND text "\n")
endif()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
