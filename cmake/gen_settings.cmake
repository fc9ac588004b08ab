# cmake -DVARIANT=production|standin -DSTANDIN_DIR=... -DTEMPLATE=... -DOUT=... -P gen_settings.cmake
include("${CMAKE_CURRENT_LIST_DIR}/settings-${VARIANT}.cmake")
configure_file("${TEMPLATE}" "${OUT}.tmp" @ONLY)
# Rewrite only on change, so an unchanged build stays up to date.
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
