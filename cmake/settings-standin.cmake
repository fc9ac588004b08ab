# Values of the build that talks to the local stand-in service. The keys, the CA and the
# built-in package are generated into STANDIN_DIR by the stand-in's own build steps.
set(KCS_GATEWAY_ORIGIN "https://api.kestrune.test")
set(KCS_SITE_ORIGIN "https://www.kestrune.test")
set(KCS_DOWNLOAD_HOST "dl.kestrune.test")
set(KCS_DIRECT_DOWNLOAD_HOST "direct.kestrune.test")
set(KCS_EDGE_TEST_DOWNLOAD_HOST "edge.kestrune.test")
# The file that receives the times of an installation's phases, for benchmarks.
set(KCS_PHASE_REPORT_VARIABLE "KCS_PHASE_REPORT")

function(kcs_read_or_empty var file)
  if(EXISTS "${file}")
    file(READ "${file}" content)
    string(STRIP "${content}" content)
  else()
    set(content "")
  endif()
  set(${var} "${content}" PARENT_SCOPE)
endfunction()

kcs_read_or_empty(KCS_CHANNEL_PUBLIC_KEY "${STANDIN_DIR}/channel.pub.hex")
kcs_read_or_empty(KCS_ROUTE_FEED_PUBLIC_KEY "${STANDIN_DIR}/feed.pub.b64url")
kcs_read_or_empty(KCS_TRUSTED_CAS "${STANDIN_DIR}/ca.pem")
kcs_read_or_empty(KCS_BUILTIN_MANIFEST "${STANDIN_DIR}/builtin-manifest.json")
if(KCS_BUILTIN_MANIFEST STREQUAL "")
  set(KCS_BUILTIN_MANIFEST "[]")
endif()
