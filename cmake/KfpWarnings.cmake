# Warnings for our own targets: kfp_warnings(<target>).
function(kfp_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wformat=2 -Wundef
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<BOOL:${KFP_WERROR}>:-Werror>)
endfunction()
option(KFP_WERROR "Treat warnings in our code as errors" OFF)
