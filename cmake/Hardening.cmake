# The protections every program of a player's build carries: on Linux those Debian
# builds its own packages with (stack protector, checked calls, control-flow guard,
# relocations read-only and bound at start, position-independent), on Windows the
# stack guard linked in statically, checked calls, randomised addresses and data that
# never executes. The sanitizer and fuzz trees keep their own flags.
if(TOVEL_SANITIZE OR TOVEL_FUZZ)
  return()
endif()

if(WIN32)
  # mingw-w64 checks its calls at level 2 at most.
  add_compile_options(-fstack-protector-strong -D_FORTIFY_SOURCE=2)
  # -fstack-protector at link time brings the guard's library (static, with -static).
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
else()
  # GCC 12 and later check more calls at level 3.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    set(fortify_level 3)
  else()
    set(fortify_level 2)
  endif()
  # The level is set, not added to one the compiler may already define.
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection
                      -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify_level})
  # Every object is compiled for a position-independent program (not for a shared
  # library, which -fPIC would assume at some cost).
  add_compile_options(-fPIE)
  add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
endif()
