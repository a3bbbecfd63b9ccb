/* KR80R20S: the KR80 core registers. */
#ifndef KR80R20S_H
#define KR80R20S_H

#include <KORVEX/KR80.H>

#endif
