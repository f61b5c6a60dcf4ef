# gzip -9n of IN into OUT, for what the Debian packages hold compressed (manual
# pages): -n leaves name and time out of the header, so equal text gives equal bytes.
execute_process(COMMAND "${GZIP_EXECUTABLE}" -9 -n -c "${IN}" OUTPUT_FILE "${OUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "gzip of ${IN} failed: ${status}")
endif()
