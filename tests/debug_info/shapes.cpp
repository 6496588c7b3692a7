// Shapes of declarations that the kiosk's images do not have, for the debug
// information reader: a namespace, a base class, an anonymous union,
// bit-fields, a two-dimensional array, namesake functions with statics, an
// inlined function's static, and a function that the linker drops. Built
// for the board's processor, without a library; never run.
#include <stddef.h>

namespace geo {

struct point {
    short x, y;
};

struct base {
    int id;
};

struct shape : base {
    point corners[2][3];
    union {
        int radius;
        char tag[4];
    };
    unsigned flags : 3;
    unsigned wide : 13;
    char name[5];
};
typedef shape shape_t;

// The offsets that the reader must find, as this compiler lays them out.
static_assert(sizeof(point) == 4 && offsetof(point, y) == 2, "point");
static_assert(offsetof(shape, corners) == 4 && offsetof(shape, radius) == 28 && offsetof(shape, tag) == 28 &&
                  offsetof(shape, name) == 34 && sizeof(shape) == 40,
              "shape");

inline int count()
{
    static int calls;
    return ++calls;
}

struct counter {
    static int next();
};

__attribute__((noinline)) int counter::next()
{
    static int value = 7;
    return value++;
}

}  // namespace geo

__attribute__((noinline)) int count()  // a namesake of geo::count in the global namespace
{
    static int calls = 1;
    return calls += 2;
}

int unused(int x)  // the linker drops it and its static
{
    static int seen;
    seen += x;
    return seen;
}

extern "C" int entry()
{
    __attribute__((used)) static geo::shape_t s;
    return geo::count() + ::count() + geo::counter::next() + s.name[0] + s.corners[1][2].y;
}
