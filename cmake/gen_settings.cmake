# cmake -DVARIANT=production|standin [-DNAME=build name] -DSTANDIN_DIR=... -DTEMPLATE=... -DOUT=... -P gen_settings.cmake
include("${CMAKE_CURRENT_LIST_DIR}/settings-${VARIANT}.cmake")
# The build's own name: the release takes the production values under a name of its own.
if(DEFINED NAME)
  set(KCS_BUILD_VARIANT "${NAME}")
else()
  set(KCS_BUILD_VARIANT "${VARIANT}")
endif()
configure_file("${TEMPLATE}" "${OUT}.tmp" @ONLY)
# Rewrite only on change, so an unchanged build stays up to date.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
