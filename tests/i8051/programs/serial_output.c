/* Sends a text through the serial port in mode 1 at a timer-1 baud rate, polling TI. */
#include <8052.h>

void halt(void) __naked
{
    __asm
    .db 0xa5
    __endasm;
}

static void put(char c)
{
    SBUF = c;
    while (!TI)
        ;
    TI = 0;
}

void main(void)
{
    const char* text = "KR80 says hi\r\n";
    SCON = 0x50;
    TMOD = 0x20;
    TH1 = 0xFD;
    TL1 = 0xFD;
    TR1 = 1;
    while (*text)
        put(*text++);
    TR1 = 0;
    halt();
}
