// Build-time configuration of the drivers: how each one does its I/O.
// Every driver of the kiosk is the polled variant.
#pragma once

#include "common_types.h"

// I/O methods.
constexpr uint8 POOLING   = 1;
constexpr uint8 INTERRUPT = 2;
constexpr uint8 DMA       = 3;

// Interrupt trigger modes.
constexpr uint8 LEVEL = 1;
constexpr uint8 PULSE = 2;

constexpr uint32 UART0_BAUD_RATE = 115200;
constexpr uint8  UART0_IO_METHOD = POOLING;
constexpr uint8  UART0_INT_MODE  = LEVEL;
constexpr uint32 UART0_FIFO_SIZE = 256;

constexpr uint8  KEYPAD_IO_METHOD = POOLING;
constexpr uint32 KEYPAD_FIFO_SIZE = 256;

constexpr uint8  TS_IO_METHOD = POOLING;
constexpr uint32 TS_FIFO_SIZE = 256;

constexpr uint8  ADC_IO_METHOD = POOLING;
constexpr uint32 ADC_FIFO_SIZE = 256;

constexpr uint32 IIC_BAUD_RATE = 250000;
