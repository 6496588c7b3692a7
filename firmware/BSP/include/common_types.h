// Scalar types shared by every module of the firmware.
#pragma once

typedef signed char        int8;
typedef signed short       int16;
typedef signed int         int32;
typedef signed long long   int64;
typedef unsigned char      uint8;
typedef unsigned short     uint16;
typedef unsigned int       uint32;
typedef unsigned long long uint64;

// One unsigned byte, so that records laid out by other tools (and the test
// harness) see the same size on every compiler.
typedef uint8 boolean;

// A zero-terminated character array.
typedef char* string;

static_assert(sizeof(int8) == 1 && sizeof(uint8) == 1, "8-bit types");
static_assert(sizeof(int16) == 2 && sizeof(uint16) == 2, "16-bit types");
static_assert(sizeof(int32) == 4 && sizeof(uint32) == 4, "32-bit types");
static_assert(sizeof(int64) == 8 && sizeof(uint64) == 8, "64-bit types");
static_assert(sizeof(boolean) == 1, "boolean is one byte");

constexpr boolean TRUE  = 1;
constexpr boolean FALSE = 0;

constexpr uint8 ON  = 1;
constexpr uint8 OFF = 0;

#ifndef NULL
#define NULL nullptr
#endif

constexpr int8   MAX_INT8   = 127;
constexpr int8   MIN_INT8   = -128;
constexpr int16  MAX_INT16  = 32767;
constexpr int16  MIN_INT16  = -32768;
constexpr int32  MAX_INT32  = 2147483647;
constexpr int32  MIN_INT32  = -MAX_INT32 - 1;
constexpr int64  MAX_INT64  = 9223372036854775807LL;
constexpr int64  MIN_INT64  = -MAX_INT64 - 1;

constexpr uint8  MAX_UINT8  = 0xFFu;
constexpr uint8  MIN_UINT8  = 0;
constexpr uint16 MAX_UINT16 = 0xFFFFu;
constexpr uint16 MIN_UINT16 = 0;
constexpr uint32 MAX_UINT32 = 0xFFFFFFFFu;
constexpr uint32 MIN_UINT32 = 0;
constexpr uint64 MAX_UINT64 = 0xFFFFFFFFFFFFFFFFull;
constexpr uint64 MIN_UINT64 = 0;

