// The kiosk's web panel: a page served by the emulator itself on 127.0.0.1
// that shows the board live (the LCD in its grey levels, the seven-segment
// digit, the two LEDs, the console and the board's clocks) and takes a
// person's input (touches on the LCD, the 4x4 keypad, console lines).
//
// Threading: sim::Board is not thread-safe and is only ever touched by the
// board's thread, through publish() and apply_input() between run slices.
// The HTTP server answers on threads of its own and meets the board only in
// this object, under one mutex: a snapshot of what the board shows (taken by
// publish) and a queue of inputs (served by apply_input). Any number of
// pages can watch at once; a page going away leaves the board untouched.
//
// HTTP interface (all answers are uncached):
//   GET  /                  the page (index.html and its files, from the web root)
//   GET  /api/state?since=N JSON: frame number, digit, LEDs, clocks, inputs
//                           held, and the console text from byte N on
//   GET  /api/frame         the picture: 320x240 bytes, grey levels 0-15
//                           row by row from the top (header X-Frame: number)
//   GET  /screenshot.png    the picture as an 8-bit grey PNG, for download
//   POST /api/touch?action=down|move|up&x=X&y=Y
//   POST /api/key?action=down|up&key=0..15
//   POST /api/console       body: text typed on the page's console line
//   GET  /api/profile       JSON: the profiler's bars (each task's share of the
//                           processor and its longest step), or {"enabled":false}
//                           when the run has no profiler
//
// Short presses: a mouse click lasts a few milliseconds, while the kiosk's
// tasks poll the keypad and the touch panel every 50 ms and take a touch only
// if it is still there on the next poll, 30 ms before they sample it. So
// every press is held for at least a minimum of virtual time and two presses
// of the same key (or two touches) are kept apart, as a person's are; a
// press that comes too soon is put off (the board's inputs take presses
// scheduled ahead).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vtime.h"

namespace httplib {
class Server;
}

namespace sim {
class Board;
}

namespace sim::web {

class PanelServer {
public:
    static constexpr vtime kMinTouch = 250'000'000'000;     // 250 ms
    static constexpr vtime kTouchGap = 200'000'000'000;     // 200 ms
    static constexpr vtime kMinKeyHold = 200'000'000'000;   // 200 ms
    static constexpr vtime kKeyGap = 100'000'000'000;       // 100 ms
    static constexpr unsigned kWidth = 320;
    static constexpr unsigned kHeight = 240;

    // `web_root`: the directory that holds index.html and its files.
    explicit PanelServer(std::string web_root);
    ~PanelServer();
    PanelServer(const PanelServer &) = delete;
    PanelServer &operator=(const PanelServer &) = delete;

    // Binds 127.0.0.1:port (0: any free port) and starts serving; false,
    // with error() saying why (the port is taken, say), otherwise.
    bool start(uint16_t port);
    void stop();
    uint16_t port() const { return port_; }
    const std::string &error() const { return error_; }

    // Text for the page's console pane (what the board sent, and the lines
    // typed to it, echoed). Any thread.
    void console(const std::string &text);
    // Tells the page the run speed (virtual seconds per real second; 0 as
    // fast as possible) and whether the operator's steps are automated.
    void set_run_info(double speed, bool manual);

    // Board thread only: takes a snapshot of what the board shows now.
    void publish(Board &m);
    // The profiler's report as JSON (Profiler::json()), for /api/profile. Any thread.
    void publish_profile(std::string json);
    // Board thread only: applies the touches and key presses the pages sent
    // since the last call, and returns the console text typed on them (for
    // the caller to send, so that it is treated like the terminal's).
    std::string apply_input(Board &m);

private:
    struct Input {
        enum Kind { TouchDown, TouchMove, TouchUp, KeyDown, KeyUp } kind;
        int a = 0, b = 0;  // x, y or key
    };

    void routes();
    std::string state_json(uint64_t since);
    std::vector<uint8_t> screenshot_png();
    void push(const Input &in);

    std::string root_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    uint16_t port_ = 0;
    std::string error_;

    // Shared with the server threads, under mu_.
    std::mutex mu_;
    std::vector<uint8_t> frame_;  // grey levels
    uint64_t frame_no_ = 0;
    bool lcd_on_ = false;
    uint8_t segs_ = 0xFF;
    bool led_left_ = false, led_right_ = false;
    vtime now_ = 0;
    std::string calendar_;
    uint16_t keys_down_ = 0;
    bool touched_ = false;
    double speed_ = 1;
    bool manual_ = false;
    std::string console_;       // the pane's text from byte console_base_ on
    uint64_t console_base_ = 0;
    std::deque<Input> inputs_;
    std::string typed_;
    std::string profile_;       // empty: no profiler

    // Board thread only: when each press began and when its release is due,
    // to keep presses long enough and apart.
    vtime touch_down_at_ = 0, touch_free_at_ = 0;
    bool touch_held_ = false;
    vtime key_down_at_[16] = {}, key_free_at_[16] = {};
    bool key_held_[16] = {};
};

}  // namespace sim::web
