# The system DLLs a Windows program may not name in its import table: those that are
# not among Windows' known DLLs, which the loader would look for beside the program
# first. Each is imported through a delay-load library instead, so it is loaded on its
# first call, and the program's entry has the loader take it from the system folder
# only (src/launcher/system_dlls_win32.cpp).
#
# tovel_delay_import(<target> <dll> <function> <argument bytes> ...) makes an imported
# library <target> holding the named functions of <dll>; the bytes of arguments give
# the 32-bit names (AcceptEx@32). A function missing here fails the link.
function(tovel_delay_import target dll)
  set(def "LIBRARY ${dll}\nEXPORTS\n")
  set(functions ${ARGN})
  while(functions)
    list(POP_FRONT functions name bytes)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(APPEND def "${name}@${bytes}\n")
    else()
      string(APPEND def "${name}\n")
    endif()
  endwhile()
  set(dir "${CMAKE_BINARY_DIR}/delay-imports")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/${target}.def" "${def}")
  execute_process(COMMAND "${CMAKE_DLLTOOL}" --kill-at --input-def "${dir}/${target}.def" --dllname "${dll}"
                          --output-delaylib "${dir}/lib${target}.a"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${CMAKE_DLLTOOL} could not make the delay-load library of ${dll}")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${dir}/lib${target}.a")
endfunction()

tovel_delay_import(delayed_mswsock mswsock.dll AcceptEx 32 GetAcceptExSockaddrs 32)
tovel_delay_import(delayed_winhttp winhttp.dll WinHttpCrackUrl 16)
