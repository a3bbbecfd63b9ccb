/* KR80M21K: the KR80 core registers. */
#ifndef KR80M21K_H
#define KR80M21K_H

#include <KORVEX/KR80.H>

#endif
