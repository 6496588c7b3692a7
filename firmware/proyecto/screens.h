// The kiosk's nine full-screen layouts, in Spanish or English by `language`.
// Each draws its fixed part over the screen as it is (the callers clear it
// first); the buttons and live values of a state are drawn by the state
// machine on top.
#pragma once

#include "common_types.h"
#include "proyecto.h"

extern "C" {

// Redrawn over itself every pass: headline by free places and opening
// hours, the free places, and the two language buttons (es first).
void plotWelcomeScreen(const button_highlight_t *button_es, const button_highlight_t *button_en);
void plot_start_screen(void);
void plot_plate_screen(void);
void plot_hour_select_screen(void);
// money: the registered fee, extra: the surcharge, both in cents.
void plot_checkout_screen(uint16 money, uint16 extra);
void plot_confirmation_screen(void);
void plot_cancelation_screen(void);
void plot_invalid_plate_screen(void);
void plot_process_change_screen(void);

}  // extern "C"
