/* CPU-bound load for the core's benchmark: CRC-16 (CCITT) over 64 bytes of XRAM, 3000 times. */
#include <8052.h>

void halt(void) __naked
{
    __asm
    .db 0xa5
    __endasm;
}

__xdata unsigned char buffer[64];
unsigned int crc;

void main(void)
{
    unsigned int round;
    unsigned char i, bit;
    for (i = 0; i < 64; ++i)
        buffer[i] = i * 37 + 11;
    for (round = 0; round < 3000; ++round) {
        crc = 0xFFFF;
        for (i = 0; i < 64; ++i) {
            crc ^= (unsigned int)buffer[i] << 8;
            for (bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        }
        buffer[round & 63] ^= (unsigned char)crc;
    }
    halt();
}
