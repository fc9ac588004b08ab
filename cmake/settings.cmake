# The service settings compiled into a program: one small library per variant, generated
# from cmake/settings-<variant>.cmake. The stand-in variant also reads the keys, the CA
# and the built-in manifest that the stand-in build steps generate (tools/standin).

set_property(GLOBAL PROPERTY KCS_STANDIN_SETTINGS_INPUTS "")

# The release variant: the production settings, with the sizes and digests of the
# published packages that the release step (scripts/release) puts here.
set(KCS_RELEASE_PACKAGES "${CMAKE_BINARY_DIR}/release/packages")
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
    set(values ${variant})
    if(variant STREQUAL "release")
      # The production values; only the packages' sizes and digests differ.
      set(values production)
      set(depends
        "${CMAKE_SOURCE_DIR}/cmake/settings-production.cmake"
        "${CMAKE_SOURCE_DIR}/cmake/settings.cpp.in"
        "${CMAKE_SOURCE_DIR}/cmake/gen_settings.cmake"
        "${CMAKE_SOURCE_DIR}/cmake/builtin-manifest-production.json.in")
      foreach(arch x64 arm64)
        string(TOUPPER ${arch} ARCH)
        list(APPEND depends "${KCS_RELEASE_PACKAGES}/Codex-${arch}.msix")
        list(APPEND extra "-DMSIX_${ARCH}=${KCS_RELEASE_PACKAGES}/Codex-${arch}.msix")
      endforeach()
    elseif(variant STREQUAL "production")
      list(APPEND depends "${CMAKE_SOURCE_DIR}/cmake/builtin-manifest-production.json.in")
    else()
      list(APPEND depends ${standin_inputs})
    endif()
    add_custom_command(
      OUTPUT "${out}"
      COMMAND "${CMAKE_COMMAND}" -DVARIANT=${values} -DNAME=${variant} "-DSTANDIN_DIR=${KCS_STANDIN_DIR}" ${extra}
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
