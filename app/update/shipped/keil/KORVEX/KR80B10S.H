/* KR80B10S: the KR80 core registers. */
#ifndef KR80B10S_H
#define KR80B10S_H

#include <KORVEX/KR80.H>

#endif
