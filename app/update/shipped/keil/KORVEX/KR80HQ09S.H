/* KR80HQ09S: the KR80 core registers. */
#ifndef KR80HQ09S_H
#define KR80HQ09S_H

#include <KORVEX/KR80.H>

#endif
