# Makes the signed update packages updater_test downloads, with gcab (MSZIP)
# and the release signing tool with the test key.
#   cmake -DGCAB=<gcab> -DPYTHON=<python3> -DSIGN=<sign_package.py>
#         -DKEY=<test_private.pem> -DOUT=<folder> -P make_update_packages.cmake
set(stage ${OUT}/stage)
file(REMOVE_RECURSE ${stage})

# The daemon package: the daemon under its ".uTmp" name, a file one folder
# down, and the updater in its own folder as the daemon expects it.
file(WRITE ${stage}/daemon/ZuCIDDaemon.exe.uTmp "new daemon\r\n")
file(WRITE ${stage}/daemon/readme.txt "new readme\r\n")
string(REPEAT "0123456789abcdef" 4096 helper)
file(WRITE ${stage}/daemon/lib/helper.dll.uTmp "${helper}")
file(WRITE ${stage}/daemon/ZuCID_Update/ZuCID_Update.exe "new updater\r\n")
# The updater package: the new updater at its root.
file(WRITE ${stage}/updater/ZuCID_Update.exe "new updater\r\n")

function(make_package name)
  execute_process(COMMAND ${GCAB} -c -z ${OUT}/${name}.cab ${ARGN}
                  WORKING_DIRECTORY ${stage}/${name} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gcab failed making ${name}.cab")
  endif()
  execute_process(COMMAND ${PYTHON} ${SIGN} ${KEY} ${OUT}/${name}.cab
                  OUTPUT_FILE ${OUT}/${name}.cab.sig RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "signing ${name}.cab failed")
  endif()
endfunction()
make_package(daemon ZuCIDDaemon.exe.uTmp readme.txt lib/helper.dll.uTmp ZuCID_Update/ZuCID_Update.exe)
make_package(updater ZuCID_Update.exe)
file(REMOVE_RECURSE ${stage})
