// The virtual programmer lives inside libkfp_hid; what tests, the window and the command line use
// of it is exported from there.
#pragma once

#if defined(_WIN32)
#define KFP_SIM_API __declspec(dllexport)
#else
#define KFP_SIM_API __attribute__((visibility("default")))
#endif
