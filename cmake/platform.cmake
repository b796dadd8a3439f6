# Per-deliverable link settings.
if(WIN32)
  # No MinGW runtime DLLs: the DLL imports only KERNEL32 and msvcrt.
  target_link_options(quorvex PRIVATE -static)
  set_target_properties(quorvex PROPERTIES PREFIX "")
endif()
