# Fails while the committed interface bindings differ from what the program
# generates from the committed description. Run as
#   cmake -DGENERATED=... -DCOMMITTED=... -P bindings_current.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${COMMITTED}
  RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COMMITTED} differs from the bindings the program generates; run `make describe`")
endif()
