/* The debugger's example program: globals in every 8051 memory space, a struct, an array, a
 * pointer, a timer interrupt and a call chain main -> process -> filter_add -> scale to step
 * through, and process -> weigh, a reentrant function with its locals on the stack; a call
 * through a function pointer (round_hook) and a delay loop on one line (settle). Built with
 * `sdcc --debug` so kfp-debug can show it at source level. */
#include "filter.h"
#include "tick.h"

__data unsigned char counter;
__idata unsigned char idata_buffer[8];
__xdata unsigned int xdata_word = 0x1234;
__code const unsigned char table[6] = {1, 2, 3, 5, 8, 13};
__code const char greeting[] = "kfp";

struct sample current = {1, 100, 0};
struct sample *sample_ptr;
__xdata int *xdata_ptr;
const __code unsigned char *code_ptr;
int average;
unsigned char table_sum;
unsigned char digits_of_word;
int weight;

unsigned char odd_rounds;

static void count_odd(unsigned char round)
{
    odd_rounds += round & 1;
}

void (*round_hook)(unsigned char) = count_odd;

static void settle(void)
{
    unsigned int d;

    for (d = 0; d < 1000; d++);
}

static void process(unsigned char round)
{
    current.channel = round & 3;
    current.value = 100 + round;
    average = filter_add(&current);
    idata_buffer[round & 7] = (unsigned char)average;
    weight = weigh(current.value, round, 3);
}

void main(void)
{
    sample_ptr = &current;
    xdata_ptr = &history[0];
    code_ptr = table;
    filter_reset();
    table_sum = checksum(table, sizeof table);
    tick_start();
    for (;;) {
        counter++;
        process(counter);
        xdata_word += counter;
        digits_of_word = digit_sum(xdata_word);
        round_hook(counter);
        settle();
    }
}
