# The debugger's reader of SDCC debug files, with the source map and evaluator over what it reads.
kfp_fuzzer(cdb_reader_fuzzer
  SOURCES debug/cdb_reader_fuzzer.cpp
  LIBS kfp_debug_symbols)
