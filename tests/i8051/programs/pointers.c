/* Pointers into each memory space: data, idata (above 0x80), pdata, xdata, code, and generic. */
#include <8052.h>

void halt(void) __naked
{
    __asm
    .db 0xa5
    __endasm;
}

__code const unsigned char table[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
__data unsigned char near[8];
/* 0xC0 lies above 0x80, where the array can only be reached by indirect addressing. */
__idata __at(0xC0) unsigned char upper[16];
__pdata unsigned char paged[16];
__xdata unsigned char far[64];
/* Fixed at 0x7F00, the eight words fill xdata 0x7F00 to 0x7F0F. */
__xdata __at(0x7F00) unsigned int farWords[8];
unsigned int sums[5];

/* Takes generic pointers, so the same code reads a different memory space on each call; the casts
   below turn each space-specific array into a generic pointer. */
unsigned int sumGeneric(unsigned char* p, unsigned char n)
{
    unsigned int s = 0;
    while (n--)
        s += *p++;
    return s;
}

void main(void)
{
    unsigned char i;
    __code const unsigned char* cp = table;
    __idata unsigned char* ip = upper;
    __xdata unsigned char* xp = far;
    for (i = 0; i < 16; ++i) {
        ip[i] = cp[i] * 2;
        paged[i] = cp[15 - i] + i;
        /* Only every fourth byte of far is written, at offsets 0 to 60, yet all 64 bytes are
           summed. */
        xp[i * 4] = cp[i] ^ 0x5A;
    }
    for (i = 0; i < 8; ++i) {
        near[i] = i * i;
        farWords[i] = (unsigned int)i * 1000u;
    }
    sums[0] = sumGeneric((unsigned char*)table, 16);
    sums[1] = sumGeneric((unsigned char*)near, 8);
    sums[2] = sumGeneric((unsigned char*)upper, 16);
    sums[3] = sumGeneric((unsigned char*)far, 64);
    sums[4] = sumGeneric((unsigned char*)paged, 16);
    halt();
}
