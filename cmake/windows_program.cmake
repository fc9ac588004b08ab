# A self-contained Windows program: static runtime, manifest and version resource.
#   kcs_windows_program(target output-name CONSOLE|GUI description output-dir sources...)
function(kcs_windows_program target name subsystem description outdir)
  set(KCS_TARGET "${name}")
  set(KCS_DESCRIPTION "${description}")
  set(KCS_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(KCS_VERSION_FOUR "${PROJECT_VERSION}.0")
  string(REPLACE "-" "." KCS_MANIFEST_NAME "${name}")
  set(KCS_MANIFEST_FILE "${CMAKE_BINARY_DIR}/generated/${name}.manifest")
  configure_file("${CMAKE_SOURCE_DIR}/res/app.manifest" "${KCS_MANIFEST_FILE}" @ONLY)
  configure_file("${CMAKE_SOURCE_DIR}/res/app.rc.in" "${CMAKE_BINARY_DIR}/generated/${name}.rc" @ONLY)
  add_executable(${target} ${ARGN} "${CMAKE_BINARY_DIR}/generated/${name}.rc")
  set_target_properties(${target} PROPERTIES OUTPUT_NAME "${name}" RUNTIME_OUTPUT_DIRECTORY "${outdir}"
                                             KCS_DESCRIPTION "${description}")
  target_link_options(${target} PRIVATE -static -municode $<$<CONFIG:Release>:-s> $<$<CONFIG:Release>:-Wl,--gc-sections>)
  if(subsystem STREQUAL "GUI")
    target_link_options(${target} PRIVATE -mwindows)
  else()
    target_link_options(${target} PRIVATE -mconsole)
  endif()
endfunction()

# Signs a program after each link with an Authenticode signature (SHA-256) made from a
# PEM certificate and key.
find_program(KCS_OSSLSIGNCODE osslsigncode)
function(kcs_sign_program target cert key)
  if(NOT KCS_OSSLSIGNCODE)
    message(FATAL_ERROR "osslsigncode is missing (scripts/bootstrap installs it)")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  get_target_property(desc ${target} KCS_DESCRIPTION)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${KCS_OSSLSIGNCODE}" sign -certs "${cert}" -key "${key}" -h sha256 -n "${desc}"
            -in "$<TARGET_FILE:${target}>" -out "$<TARGET_FILE:${target}>.signed"
    COMMAND chmod 755 "$<TARGET_FILE:${target}>.signed"
    COMMAND "${CMAKE_COMMAND}" -E rename "$<TARGET_FILE:${target}>.signed" "$<TARGET_FILE:${target}>"
    COMMENT "Signing ${name}.exe"
    VERBATIM)
  if(TARGET standin_data)
    add_dependencies(${target} standin_data)
  endif()
endfunction()
