# Our own code builds without warnings; the dependencies' headers come in as system
# headers and are not held to that.
add_library(kcs_warnings INTERFACE)
target_compile_options(kcs_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers -Werror)
# GCC 12 reports impossible overlaps in std::string concatenation at -O3 (its bug 105651);
# the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kcs_warnings INTERFACE -Wno-restrict)
endif()
# In a batched build the sources are included into one file, and GCC takes a test
# fixture in an anonymous namespace for a header's type leaking into another unit.
if(KCS_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(kcs_warnings INTERFACE -Wno-subobject-linkage)
endif()
if(KCS_SANITIZE)
  target_compile_options(kcs_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kcs_warnings INTERFACE -fsanitize=address,undefined)
endif()
if(KCS_TSAN)
  target_compile_options(kcs_warnings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(kcs_warnings INTERFACE -fsanitize=thread)
endif()
if(KCS_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz programs add the fuzzer's main.
  target_compile_options(kcs_warnings INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                                -fno-sanitize-recover=undefined)
  # clang in C++23 mode flags GCC 12's own std::stable_sort for a function that C++20
  # deprecated; nothing of ours.
  target_compile_options(kcs_warnings INTERFACE -Wno-deprecated-declarations)
  target_link_options(kcs_warnings INTERFACE -fsanitize=address,undefined)
endif()
