# Data layer: the two readers of files that come from outside.
kfp_fuzzer(hex_reader_fuzzer
  SOURCES hex_reader_fuzzer.cpp
  LIBS kfp_data)
kfp_fuzzer(project_reader_fuzzer
  SOURCES project_reader_fuzzer.cpp
  LIBS kfp_data)
# data.xml, loaded, saved and loaded again.
kfp_fuzzer(history_store_fuzzer
  SOURCES history_store_fuzzer.cpp
  LIBS kfp_data kfp_shell)
