# The service settings compiled into a program: one small library per variant, generated
# from cmake/settings-<variant>.cmake. The stand-in variant also reads the keys, the CA
# and the built-in manifest that the stand-in build steps generate (tools/standin).

set_property(GLOBAL PROPERTY KCS_STANDIN_SETTINGS_INPUTS "")

# The published packages whose sizes and digests the production manifest carries; the
# release step sets both.
set(KCS_RELEASE_MSIX_X64 "" CACHE FILEPATH "Codex-x64.msix as published (release builds)")
set(KCS_RELEASE_MSIX_ARM64 "" CACHE FILEPATH "Codex-arm64.msix as published (release builds)")
set_property(GLOBAL PROPERTY KCS_SETTINGS_VARIANTS "")

function(kcs_settings_library variant)
  set(out "${CMAKE_BINARY_DIR}/generated/settings-${variant}.cpp")
  # Object files, not an archive: the packages that read settings come after the program's
  # own libraries on the link line, and an archive placed before them would be skipped.
  add_library(kcs_settings_${variant} OBJECT "${out}")
  target_link_libraries(kcs_settings_${variant} PUBLIC kcs_base)
  set_property(GLOBAL APPEND PROPERTY KCS_SETTINGS_VARIANTS ${variant})
endfunction()

# Called last: the stand-in steps register their generated inputs on the way.
function(kcs_settings_generate)
  get_property(variants GLOBAL PROPERTY KCS_SETTINGS_VARIANTS)
  get_property(standin_inputs GLOBAL PROPERTY KCS_STANDIN_SETTINGS_INPUTS)
  foreach(variant IN LISTS variants)
    set(out "${CMAKE_BINARY_DIR}/generated/settings-${variant}.cpp")
    set(depends
      "${CMAKE_SOURCE_DIR}/cmake/settings-${variant}.cmake"
      "${CMAKE_SOURCE_DIR}/cmake/settings.cpp.in"
      "${CMAKE_SOURCE_DIR}/cmake/gen_settings.cmake")
    set(extra "")
    if(variant STREQUAL "production")
      list(APPEND depends "${CMAKE_SOURCE_DIR}/cmake/builtin-manifest-production.json.in")
      foreach(arch X64 ARM64)
        if(KCS_RELEASE_MSIX_${arch})
          list(APPEND depends "${KCS_RELEASE_MSIX_${arch}}")
          list(APPEND extra "-DMSIX_${arch}=${KCS_RELEASE_MSIX_${arch}}")
        endif()
      endforeach()
    else()
      list(APPEND depends ${standin_inputs})
    endif()
    add_custom_command(
      OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -DVARIANT=${variant} "-DSTANDIN_DIR=${KCS_STANDIN_DIR}" ${extra}
              -DTEMPLATE=${CMAKE_SOURCE_DIR}/cmake/settings.cpp.in "-DOUT=${out}"
              -P "${CMAKE_SOURCE_DIR}/cmake/gen_settings.cmake"
      DEPENDS ${depends}
      COMMENT "Generating ${variant} settings"
      VERBATIM)
    if(variant STREQUAL "standin" AND TARGET standin_data)
      add_dependencies(kcs_settings_standin standin_data)
    endif()
  endforeach()
endfunction()
