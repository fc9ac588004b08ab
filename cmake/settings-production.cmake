# Published service addresses and keys of the release build.
set(KCS_GATEWAY_ORIGIN "https://api.kestrune.com")
set(KCS_SITE_ORIGIN "https://www.kestrune.com")
set(KCS_DOWNLOAD_HOST "dl.kestrune.com")
set(KCS_DIRECT_DOWNLOAD_HOST "direct-dl.kestrune.com")
set(KCS_EDGE_TEST_DOWNLOAD_HOST "edge-dl.kestrune.com")
set(KCS_CHANNEL_PUBLIC_KEY "17fabeb0cf1f309e9a510b310215a2822a3d0e881a030470655f28b084776225")
set(KCS_ROUTE_FEED_PUBLIC_KEY "Nq_edkquZH5ld8y_5JSuCdzhPysvw3B4oJRIDzouWDM")
set(KCS_TRUSTED_CAS "")
# No measurement reports in the published builds.
set(KCS_PHASE_REPORT_VARIABLE "")

# The built-in packages. Their sizes and digests come from the published package files
# themselves (MSIX_X64 and MSIX_ARM64, given by the release step). Without them the
# manifest carries a placeholder digest that matches no file, so a development build can
# never install a package on its word; a release refuses to be made that way.
set(KCS_MSIX_VERSION "26.1013.3656.0")
set(KCS_MANIFEST_PLACEHOLDER_DIGEST "0000000000000000000000000000000000000000000000000000000000000000")
foreach(arch X64 ARM64)
  set(file "${MSIX_${arch}}")
  if(file AND EXISTS "${file}")
    file(SIZE "${file}" KCS_MSIX_${arch}_SIZE)
    file(SHA256 "${file}" KCS_MSIX_${arch}_SHA256)
  else()
    set(KCS_MSIX_${arch}_SIZE 0)
    set(KCS_MSIX_${arch}_SHA256 "${KCS_MANIFEST_PLACEHOLDER_DIGEST}")
    set(KCS_MANIFEST_IS_PLACEHOLDER ON)
  endif()
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/builtin-manifest-production.json.in" "${OUT}.manifest.json" @ONLY)
file(READ "${OUT}.manifest.json" KCS_BUILTIN_MANIFEST)
file(REMOVE "${OUT}.manifest.json")
if(KCS_MANIFEST_IS_PLACEHOLDER)
  message(WARNING "The production settings carry placeholder package digests: this build is for "
                  "development only and cannot install the built-in package. A release takes "
                  "the published packages (scripts/release).")
endif()
