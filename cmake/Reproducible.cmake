# What makes two builds of the Windows program from one commit the same bytes wherever
# they are built: no folder of the build in the program's text (the last map given is
# tried first), and no link time in its header. The Linux trees keep their folders in
# their debug information, for the debugger.
if(WIN32)
  add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=build")
  add_link_options(-Wl,--no-insert-timestamp)
endif()
