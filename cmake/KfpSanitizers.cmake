# KFP_SANITIZE=address;undefined builds everything with those sanitizers (the test build does).
set(KFP_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined")
if(KFP_SANITIZE)
  list(JOIN KFP_SANITIZE "," _kfp_sanitizers)
  add_compile_options(-fsanitize=${_kfp_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_kfp_sanitizers})
endif()
