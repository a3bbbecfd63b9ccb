# Fuzz targets of the updates: the programmer firmware HEX, the signed version file and the Keil
# installer's TOOLS.INI edit.
kfp_fuzzer(firmware_hex_fuzzer SOURCES update/firmware_hex_fuzzer.cpp LIBS kfp_update)
kfp_fuzzer(version_file_fuzzer SOURCES update/version_file_fuzzer.cpp LIBS kfp_update)
kfp_fuzzer(tools_ini_fuzzer SOURCES update/tools_ini_fuzzer.cpp LIBS kfp_update kfp_shell)
