# Time-zone name tables generated at build time from the machine's tz database and
# CLDR's Windows mapping (Debian: tzdata, unicode-cldr-core).
#
#   include(timezone_tables)
#   kcs_timezone_tables(tz_sources)
#   target_sources(toolauth PRIVATE ${tz_sources})
#
# The generated source includes "toolauth/timezone_data.h", so the target needs src/
# on its include path.

set(KCS_TZDATA_ZI "/usr/share/zoneinfo/tzdata.zi" CACHE FILEPATH
    "tz database in zic's compact form")
set(KCS_CLDR_WINDOWS_ZONES "/usr/share/unicode/cldr/common/supplemental/windowsZones.xml" CACHE FILEPATH
    "CLDR windowsZones.xml")

function(kcs_timezone_tables out_var)
  # The generator runs on the build machine even in a cross build: the toolchain
  # file never roots program lookups in the target sysroot.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  foreach(input IN ITEMS "${KCS_TZDATA_ZI}" "${KCS_CLDR_WINDOWS_ZONES}")
    if(NOT EXISTS "${input}")
      message(FATAL_ERROR "time-zone tables: ${input} is missing (run scripts/bootstrap)")
    endif()
  endforeach()

  set(generator "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gen_timezone_tables.py")
  set(output "${CMAKE_BINARY_DIR}/generated/timezone_data.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${Python3_EXECUTABLE}" "${generator}"
            "${KCS_TZDATA_ZI}" "${KCS_CLDR_WINDOWS_ZONES}" "${output}"
    DEPENDS "${generator}" "${KCS_TZDATA_ZI}" "${KCS_CLDR_WINDOWS_ZONES}"
    COMMENT "Generating time-zone tables"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
