/* Bit variables, bit-addressable RAM, shifts and rotations, the carry through C code. */
#include <8052.h>

void halt(void) __naked
{
    __asm
    .db 0xa5
    __endasm;
}

__bit flagA, flagB, flagC;
__data __at(0x2C) unsigned char bitbyte;
/* Bit address 0x61 is bit 1 of byte 0x2C (0x20 + 0x61 / 8 = 0x2C, 0x61 % 8 = 1), so it aliases
   bitbyte. */
__sbit __at(0x61) bit1Of2C;
unsigned char results[8];

unsigned char reverse(unsigned char v)
{
    unsigned char r = 0, i;
    for (i = 0; i < 8; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

unsigned char popcount(unsigned int v)
{
    unsigned char n = 0;
    while (v) {
        n += v & 1;
        v >>= 1;
    }
    return n;
}

void main(void)
{
    volatile unsigned char x = 0xB5;
    bitbyte = 0x0F;
    /* 0xB5 & 0x80 is nonzero, so flagA becomes 1, flagB 0 and flagC 1. */
    flagA = x & 0x80;
    flagB = !flagA;
    flagC = flagA ^ flagB;
    /* Clearing the bit turns bitbyte 0x0F into 0x0D, which results[4] then records. */
    bit1Of2C = 0;
    results[0] = reverse(x);
    results[1] = popcount(0xBEEF);
    results[2] = (unsigned char)((x << 4) | (x >> 4));
    results[3] = flagA ? 0x11 : 0x22;
    results[4] = bitbyte;
    results[5] = x & ~0x0F;
    results[6] = (unsigned char)(x ^ 0xFF) | 0x01;
    /* Both this and the XOR rewrite port 1, one of the SFRs the test compares. */
    P1_3 = 0;
    P1 ^= 0x30;
    results[7] = P1;
    halt();
}
