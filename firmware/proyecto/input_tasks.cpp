// Input tasks: the touch scan, the plate keypad and the coin acceptor.
// The keypad tasks poll; their 50 ms period is the key-down debounce.
#include "keypad.h"
#include "proyecto.h"
#include "registry.h"
#include "tasks.h"
#include "ts.h"

namespace {

constexpr uint8 KEY_DELETE = KEYPAD_KEYF;  // F deletes; it is never typed

// Coins: keys C, D, E and F, in cents.
constexpr uint8 COIN_KEY_FIRST = KEYPAD_KEYC;
constexpr uint8 COIN_CENTS[4] = {10, 20, 50, 100};
static_assert(KEYPAD_KEYF - KEYPAD_KEYC + 1 == sizeof(COIN_CENTS), "one value per coin key");

// Scan codes 0-14 stand for the characters '0'-'9', 'A'-'E'.
char plate_character(uint8 code)
{
    return code <= KEYPAD_KEY9 ? static_cast<char>('0' + code)
                               : static_cast<char>('A' + (code - KEYPAD_KEYA));
}

// Key F: the last typed character becomes '_' again. With nothing typed
// there is nothing to delete: counter stays 0, the text and flag as they are.
void delete_last_character()
{
    if (keypad_text_mbox.counter == 0)
        return;
    keypad_text_mbox.counter = keypad_text_mbox.counter - 1;
    keypad_text_mbox.text[keypad_text_mbox.counter] = PLATE_PLACEHOLDER;
    keypad_text_mbox.flag = TRUE;
}

}  // namespace

extern "C" {

void tsScanTask(void)
{
    enum { wait_keydown, scan, wait_keyup };
    static boolean init = TRUE;
    static uint8 state;

    if (init) {
        init = FALSE;
        state = wait_keydown;
        return;
    }
    switch (state) {
    case wait_keydown:
        if (ts_pressed())
            state = scan;
        break;
    case scan: {
        // Holds the main loop until 100 ms after the release, with the
        // position sampled near the start of the touch: one message per
        // touch, posted once the finger is lifted. A tap that ended during
        // the last period is dropped rather than waiting for the next touch.
        uint16 x, y;
        if (ts_getpos_if_touched(&x, &y) == TS_OK) {
            tsPressedMsg.x = x;
            tsPressedMsg.y = y;
            tsPressedMsg.flag = TRUE;
        }
        state = wait_keyup;
        break;
    }
    case wait_keyup:
        if (!ts_pressed())
            state = wait_keydown;
        break;
    default:
        break;
    }
}

void keypad_task(void)
{
    enum { idle, wait_keydown, scan, wait_keyup, buffer_full };
    static boolean init = TRUE;
    static uint8 state;

    if (init) {
        init = FALSE;
        state = keypad_text_mbox.can_write ? wait_keydown : idle;
        return;
    }
    switch (state) {
    case idle:
        state = wait_keydown;
        keypad_text_mbox.flag = FALSE;
        break;
    case wait_keydown:
        if (!keypad_text_mbox.can_write)
            state = idle;
        else if (keypad_pressed())
            state = keypad_text_mbox.counter < PLATE_LENGTH ? scan : buffer_full;
        break;
    case scan: {
        // One period after the press: a key released since then scans as
        // KEYPAD_FAILURE and is dropped.
        uint8 c = keypad_scan();
        if (c == KEY_DELETE) {
            delete_last_character();
        } else if (c < KEY_DELETE) {
            keypad_text_mbox.text[keypad_text_mbox.counter] = plate_character(c);
            keypad_text_mbox.counter = keypad_text_mbox.counter + 1;
            keypad_text_mbox.flag = TRUE;
        }
        state = wait_keyup;
        break;
    }
    case buffer_full:
        // Seven characters typed: only F does anything.
        if (keypad_scan() == KEY_DELETE)
            delete_last_character();
        state = wait_keyup;
        break;
    case wait_keyup:
        if (!keypad_pressed())
            state = wait_keydown;
        break;
    default:
        break;
    }
}

void coinsAcceptorTask(void)
{
    enum { wait_keydown, scan, wait_keyup };
    static boolean init = TRUE;
    static uint8 state;

    if (init) {
        init = FALSE;
        state = wait_keydown;
        return;
    }
    switch (state) {
    case wait_keydown:
        if (keypad_pressed())
            state = scan;
        break;
    case scan: {
        // Works on every screen; only the payment step counts the coin.
        uint8 c = keypad_scan();
        if (c >= COIN_KEY_FIRST && c <= KEYPAD_KEYF) {
            coinAcceptorMsg.cents = COIN_CENTS[c - COIN_KEY_FIRST];
            coinAcceptorMsg.flag = TRUE;
        }
        state = wait_keyup;
        break;
    }
    case wait_keyup:
        if (!keypad_pressed())
            state = wait_keydown;
        break;
    default:
        break;
    }
}

}  // extern "C"
