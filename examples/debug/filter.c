/* The filter. scale() and checksum() keep their locals in registers; digit_sum() is a leaf whose
 * local array lives in the overlaid data segment it shares with other leaves; filter_add() keeps
 * what does not fit in registers in data memory of its own; weigh() is reentrant and calls
 * itself: each call's parameters and array live on the internal stack, addressed from SDCC's
 * frame pointer. */
#include "filter.h"

__xdata struct sample last_sample;
__xdata int history[FILTER_TAPS];
static __data unsigned char next_slot;

int scale(int raw, unsigned char shift)
{
    int result = raw;
    while (shift--)
        result = result / 2;
    return result + 1;
}

int filter_add(struct sample *s)
{
    unsigned char i;
    long sum = 0;
    int scaled;

    scaled = scale(s->value, 1);
    history[next_slot] = scaled;
    next_slot = (next_slot + 1) % FILTER_TAPS;
    for (i = 0; i < FILTER_TAPS; i++)
        sum += history[i];
    s->total += sum;
    last_sample = *s;
    return (int)(sum / FILTER_TAPS);
}

unsigned char checksum(const __code unsigned char *table, unsigned char length)
{
    unsigned char sum = 0;
    unsigned char index;
    unsigned char byte;
    unsigned char rotated;

    for (index = 0; index < length; index++) {
        byte = table[index];
        rotated = (unsigned char)((sum << 1) | (sum >> 7));
        sum = rotated ^ byte;
    }
    return sum;
}

unsigned char digit_sum(unsigned int value)
{
    unsigned char digits[5];
    unsigned char count = 0;
    unsigned char total = 0;

    do {
        digits[count++] = (unsigned char)(value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0)
        total += digits[--count];
    return total;
}

int weigh(int value, unsigned char factor, unsigned char bias) __reentrant
{
    unsigned char parts[3];
    unsigned char n;
    int weighted;

    for (n = 0; n < 3; n++)
        parts[n] = (unsigned char)(value >> n) + factor;
    weighted = parts[0] + parts[1] + parts[2] + bias;
    if (bias != 0)
        weighted += weigh(value / 2, factor, bias - 1);
    return weighted;
}

void filter_reset(void)
{
    next_slot = 0;
}
