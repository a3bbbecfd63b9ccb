/* A small moving-average filter over sensor samples. */
#ifndef FILTER_H
#define FILTER_H

/* The history length: filter_add wraps its slot index modulo this value and divides the summed
   history by it, so four entries of 51 give an average of 51. */
#define FILTER_TAPS 4

struct sample {
    unsigned char channel;
    int value;
    long total;
};

extern __xdata struct sample last_sample;
extern __xdata int history[FILTER_TAPS];

int scale(int raw, unsigned char shift);
int filter_add(struct sample *s);
unsigned char checksum(const __code unsigned char *table, unsigned char length);
unsigned char digit_sum(unsigned int value);
int weigh(int value, unsigned char factor, unsigned char bias) __reentrant;
void filter_reset(void);

#endif
