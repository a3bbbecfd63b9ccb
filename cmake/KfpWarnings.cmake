# Warnings for our own targets: kfp_warnings(<target>).
function(kfp_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wformat=2 -Wundef
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<BOOL:${KFP_WERROR}>:-Werror>)
  # Once AddressSanitizer's instrumentation meets the optimiser, GCC's maybe-uninitialized
  # analysis reports objects inside the standard library (the std::function members of
  # std::regex's states) as uninitialised: noise that would fail the build with warnings as
  # errors. The warning stays on in every build without the sanitizers.
  if(KFP_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()
option(KFP_WERROR "Treat warnings in our code as errors" OFF)
