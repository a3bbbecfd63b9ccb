/* The timer-0 tick the example counts in its interrupt. */
#ifndef TICK_H
#define TICK_H

extern volatile unsigned int ticks;
extern __bit tick_seen;

void tick_start(void);
void timer0_isr(void) __interrupt(1);

#endif
