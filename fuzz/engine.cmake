# The engine's operations against a scripted programmer answering with fuzzed bytes.
kfp_fuzzer(device_reply_fuzzer SOURCES engine/device_reply_fuzzer.cpp
           LIBS kfp_engine kfp_hid_testing)
target_compile_definitions(device_reply_fuzzer PRIVATE KFP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                           KFP_ENGINE_SHIPPED_DIR="${KFP_ENGINE_SHIPPED_DIR}")
target_include_directories(device_reply_fuzzer PRIVATE ${PROJECT_SOURCE_DIR})
