/* Timer 0 in 16-bit mode; every overflow counts one tick and raises a bit flag. */
#include <8051.h>
#include "tick.h"

volatile unsigned int ticks;
__bit tick_seen;

void tick_start(void)
{
    TMOD = (TMOD & 0xF0) | 0x01;
    TH0 = 0xFC;
    TL0 = 0x18;
    ET0 = 1;
    EA = 1;
    TR0 = 1;
}

void timer0_isr(void) __interrupt(1)
{
    TH0 = 0xFC;
    TL0 = 0x18;
    ticks++;
    tick_seen = 1;
}
