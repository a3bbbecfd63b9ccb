/* 8-, 16- and 32-bit arithmetic, signed and unsigned, with results left in RAM. */
#include <8052.h>

/* Compiles to the single byte 0xA5 at the address the test reads from the map file; __naked keeps
   SDCC from adding entry or return code around it. */
void halt(void) __naked
{
    __asm
    .db 0xa5
    __endasm;
}

unsigned char u8r[6];
int s16r[6];
unsigned long u32r[4];
long s32r[3];

void main(void)
{
    /* volatile keeps SDCC from folding the results at compile time, so the arithmetic really runs
       on both simulators. */
    volatile unsigned char a = 200, b = 7;
    volatile int c = -1234, d = 57;
    volatile unsigned long e = 3000000000UL, f = 12345;
    volatile long g = -7654321L;
    unsigned char i;

    u8r[0] = a + b;
    u8r[1] = a - b;
    u8r[2] = a * b;
    u8r[3] = a / b;
    u8r[4] = a % b;
    u8r[5] = (unsigned char)(a << 3) ^ b;
    s16r[0] = c * d;
    s16r[1] = c / d;
    s16r[2] = c % d;
    s16r[3] = c >> 3;
    s16r[4] = 0;
    for (i = 0; i < 20; ++i)
        s16r[4] += c + i * d;
    s16r[5] = (c < d) ? 1 : 2;
    u32r[0] = e + f;
    u32r[1] = e / f;
    u32r[2] = e % f;
    u32r[3] = f * f;
    s32r[0] = g * 3;
    s32r[1] = g / 100;
    s32r[2] = g >> 5;
    halt();
}
