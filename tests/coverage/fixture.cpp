// A tiny image for the coverage mapper's tests: an out-of-line function
// with an inlined helper, and one that nothing runs. The tests find the
// lines by the markers at their ends.
static int counter;
static inline __attribute__((always_inline)) int twice(int x)
{
    counter += x;  // @twice
    return counter;
}

extern "C" int called(int x)
{
    return twice(x) + 1;  // @called
}

extern "C" int never(int x)
{
    return x * x * 3 + 7;  // @never
}

extern "C" void entry() {}
