# The one version of the build, from project(kfp VERSION ...): a generated header that every
# program prints for --version and the update check compares. It is header-only, so programs that
# may link only libhidlink (hidlink-demo) can carry it too.
configure_file(${CMAKE_CURRENT_LIST_DIR}/kfp_version.h.in
               ${PROJECT_BINARY_DIR}/generated/kfp_version.h @ONLY)
add_library(kfp_version INTERFACE)
target_include_directories(kfp_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
