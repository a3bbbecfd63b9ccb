/* Timer 0 in 16-bit mode interrupts the main loop; the routine counts overflows, reloads and
   stops the timer after the tenth. Timer 1 runs in auto-reload mode alongside. */
#include <8052.h>

void halt(void) __naked
{
    __asm
    .db 0xa5
    __endasm;
}

volatile unsigned char ticks;
volatile unsigned int loops;

void timer0(void) __interrupt(1)
{
    TH0 = 0xFC;
    TL0 = 0x18;
    if (++ticks == 10)
        TR0 = 0;
}

void main(void)
{
    TMOD = 0x21;
    TH0 = 0xFC;
    TL0 = 0x18;
    TH1 = 0x80;
    TL1 = 0x80;
    ET0 = 1;
    EA = 1;
    TR1 = 1;
    TR0 = 1;
    while (ticks < 10)
        ++loops;
    EA = 0;
    TR1 = 0;
    halt();
}
