# Makes the cabinets cabinet_test unpacks, with gcab (MSZIP).
#   cmake -DGCAB=<gcab> -DOUT=<folder> -P make_test_cabinets.cmake
set(stage ${OUT}/stage)
file(REMOVE_RECURSE ${stage})

# nested.cab: an entry at the top, one two folders down with a Hangul name
# (stored as UTF-8), and a ".uTmp" entry as packages carry for locked files.
string(REPEAT "가나다라 0123456789 the quick brown fox\r\n" 200 long_text)
file(WRITE ${stage}/nested/readme.txt "new readme\r\n")
file(WRITE "${stage}/nested/sub/deeper/한글 파일.txt" "${long_text}")
file(WRITE ${stage}/nested/ZuCIDDaemon.exe.uTmp "new daemon\r\n")

# escape.cab: a harmless entry, then one whose name (16 bytes) the test
# rewrites in place into names that point outside the target folder.
file(WRITE ${stage}/escape/first.txt "first\r\n")
file(WRITE ${stage}/escape/pp/qq/escape.txt "escaped\r\n")

function(make_cab name)
  execute_process(COMMAND ${GCAB} -c -z ${OUT}/${name}.cab ${ARGN}
                  WORKING_DIRECTORY ${stage}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gcab failed making ${name}.cab")
  endif()
endfunction()
make_cab(nested readme.txt "sub/deeper/한글 파일.txt" ZuCIDDaemon.exe.uTmp)
make_cab(escape first.txt pp/qq/escape.txt)
file(REMOVE_RECURSE ${stage})
