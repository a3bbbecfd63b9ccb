# Fuzz targets of the shell: the INI reader and editor, and the language loader with the message
# formatter.
kfp_fuzzer(ini_reader_fuzzer SOURCES shell/ini_reader_fuzzer.cpp LIBS kfp_shell)
kfp_fuzzer(language_loader_fuzzer SOURCES shell/language_loader_fuzzer.cpp LIBS kfp_shell)
