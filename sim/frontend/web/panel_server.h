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
// HTTP interface: docs/http-api.md (every route, its answers and the
// security rules). In short: every request must name the panel's own host
// (DNS rebinding), every POST must carry the run's secret in X-Kiosk-Token
// (only the served page and the token file know it, and a cross-site page
// cannot send that header without a preflight the panel never grants), and
// every resource a client can make the panel hold is bounded: bodies, the
// console and press queues, connections and the time a request may take.
//
// Short presses: a mouse click lasts a few milliseconds, while the kiosk's
// tasks poll the keypad and the touch panel every 50 ms and take a touch only
// if it is still there on the next poll, 30 ms before they sample it. So
// every press is held for at least a minimum of virtual time and two presses
// of the same key (or two touches) are kept apart, as a person's are. An
// input that comes too soon waits in the queue (in order, behind it all
// later ones) until the board's time allows it; the queue is bounded, so a
// flood of presses is refused (429) instead of replayed for minutes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session_recorder.h"
#include "vtime.h"

namespace httplib {
class Server;
struct Request;
struct Response;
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
    // Inputs (touch and key events) waiting for the board; more are refused.
    static constexpr size_t kMaxInputs = 16;
    // Console text waiting for the board's UART; more is refused.
    static constexpr size_t kMaxTyped = 4096;
    // Request bodies of any encoding; larger ones get 413.
    static constexpr size_t kMaxBody = 16 * 1024;
    // The header that carries the run's secret on state-changing requests.
    static constexpr const char *kTokenHeader = "X-Kiosk-Token";

    // A saved board (a state file) sent to be restored; larger is 413.
    static constexpr size_t kMaxStateBody = 32u << 20;
    // The bounds of the run controls' numbers.
    static constexpr long kMaxStepMs = 60'000;
    static constexpr long kMaxSpeed = 1'000;
    static constexpr long kMaxForward = 31L * 24 * 3600;  // a month of seconds
    // Run controls waiting for the board; more are refused (429).
    static constexpr size_t kMaxControls = 8;
    // How long a run control waits for the board's thread to take it.
    static constexpr std::chrono::milliseconds kControlWait{5000};

    // What the board is doing, as the page shows it.
    // InHistory: paused at an earlier point of its recorded history.
    enum class RunState { Running, Paused, DebuggerHalted, DebuggerWaiting, Fatal, InHistory };

    // A run control from the page (or a script), for the board's thread.
    struct Control {
        enum Kind {
            Pause, Resume, Step, Speed, Reset, SetClock, Forward, Save, Load, Profile,
            HistoryInfo, HistoryGo, HistoryContinue  // the time line (/api/history)
        } kind = Pause;
        // Step: milliseconds; Speed: virtual seconds per real second (0 as
        // fast as possible); Forward: seconds; Profile: 1 on, 0 off.
        double number = 0;
        // SetClock: the calendar as typed (validated by the server).
        int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0;
        std::string bytes;  // Load: the state file
        // HistoryGo: to instruction `count` if `by_count`, else to board time `at`.
        bool by_count = false;
        uint64_t count = 0;
        vtime at = 0;
    };
    // The board thread's answer: an HTTP status and its text (Save: the file).
    struct Reply {
        int status = 200;
        std::string body = "ok\n";
        std::string type = "text/plain";
        std::string filename;  // set: sent as a download
    };

    // What is waiting for the board (for tests and the page).
    struct Backlog {
        size_t inputs = 0;
        size_t typed = 0;
    };

    // `web_root`: the directory that holds index.html and its files.
    explicit PanelServer(std::string web_root);
    ~PanelServer();
    PanelServer(const PanelServer &) = delete;
    PanelServer &operator=(const PanelServer &) = delete;

    // The longest a connection may take for one request, from its start or
    // from the last answer on it to the end of the next request's body;
    // then it is shut. Before start(); tests shorten it.
    void set_request_time(std::chrono::milliseconds t) { request_time_ = t; }

    // Binds 127.0.0.1:port (0: any free port) and starts serving; false,
    // with error() saying why (the port is taken, say), otherwise.
    bool start(uint16_t port);
    void stop();
    uint16_t port() const { return port_; }
    const std::string &error() const { return error_; }
    // The run's secret (hex), made at construction from the kernel's random
    // source; the served page carries it.
    const std::string &token() const { return token_; }
    // Writes token() to `path`, readable by this user only (0600, replacing
    // what was there); false, with error() saying why, otherwise. stop()
    // removes it.
    bool write_token_file(const std::string &path);
    Backlog backlog();

    // Text for the page's console pane (what the board sent, and the lines
    // typed to it, echoed). Any thread.
    // `at`: the board time the text came at (for the stamped download);
    // kNever: the last published time.
    void console(const std::string &text, vtime at = kNever);
    // Tells the page the run speed (virtual seconds per real second; 0 as
    // fast as possible) and whether the operator's steps are automated.
    void set_run_info(double speed, bool manual);
    // What the board is doing; `report` says why it stopped (Fatal). Any thread.
    void set_run_state(RunState s, const std::string &report = "");
    // Board thread only: the board was powered on again or restored from a
    // file, and its time is now `now`. The console pane marks the place
    // ("-- board WHAT at board time ... --", ASCII as the console is); `what`: "power cycled", say.
    void board_replaced(const std::string &what, vtime now);
    // A debugger is attached: a board that stops publishing is held by it
    // (gdb's interrupt holds the board inside the debugger's wait).
    void set_debugger(bool attached);
    // The run's identity (random, new for every kiosk-sim), which tells a
    // page that the emulator behind it was started again.
    const std::string &run_id() const { return run_id_; }

    // Board thread only: serves the run controls waiting for the board,
    // in order, with `serve`, and hands each answer back to its request.
    void serve_controls(const std::function<Reply(const Control &)> &serve);
    bool controls_waiting();

    // Board thread only: takes a snapshot of what the board shows now.
    void publish(Board &m);
    // The profiler's report as JSON (Profiler::json()), for /api/profile. Any thread.
    void publish_profile(std::string json);
    // Board thread only: applies the waiting touches and key presses that the
    // board's time allows now, and returns as much of the console text typed
    // on the pages as the UART has room for (for the caller to send, so that
    // it is treated like the terminal's).
    std::string apply_input(Board &m);
    // Notes the run for a scenario (/api/recording); the board's thread
    // feeds it what this object does not see (the terminal's and the
    // operator's input, the console's output).
    frontend::SessionRecorder &recorder() { return recorder_; }

private:
    struct Input {
        enum Kind { TouchDown, TouchMove, TouchUp, KeyDown, KeyUp } kind;
        int a = 0, b = 0;  // x, y or key
    };

    class Http;
    struct File {
        std::string body;
        std::string type;
    };

    void routes();
    bool load_files();
    // The checks every request passes first: host, origin, method, token,
    // ranges. Returns true when it answered the request itself.
    bool screen(const httplib::Request &req, httplib::Response &res);
    void touch(const httplib::Request &req, httplib::Response &res);
    void key(const httplib::Request &req, httplib::Response &res);
    bool host_ok(const std::string &host) const;
    bool range_ok(const httplib::Request &req) const;
    bool origin_ok(const std::string &origin) const;
    std::string state_json(uint64_t since);
    void control_routes();
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
    // POST routes that need no body, by path (also served without one).
    std::map<std::string, Handler> bodyless_;
    // Hands `c` to the board's thread and waits for its answer.
    void control(const Control &c, httplib::Response &res);
    void note_fatal(const std::string &text);
    std::vector<uint8_t> screenshot_png();
    // False (queue full) if the input cannot be taken.
    bool push(const Input &in);
    std::string take_typed(Board &m);
    // /api/recording: start, stop, the scenario (panel_server.cpp, its own block).
    void recording_routes();
    // /api/history: the board's time line (panel_server.cpp, its own block).
    void history_routes();
    // 409 (true) while the board is back in its history: the page's inputs
    // would change a past that is already recorded (mu_ not held).
    bool refuse_in_history(httplib::Response &res);
    bool recording_post(const httplib::Request &req, httplib::Response &res);

    std::string root_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    uint16_t port_ = 0;
    std::string error_;
    std::string token_;
    std::string token_file_;
    std::map<std::string, File> files_;  // request path -> what is served
    std::chrono::milliseconds request_time_{3000};

    // Written on stop(): every connection's wait watches its read end.
    int stop_pipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> listen_done_{false};
    std::atomic<int> uploads_{0};  // saved boards being read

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
    frontend::SessionRecorder recorder_;  // guarded by its own mutex
    std::string run_id_;
    bool debugger_ = false;
    std::chrono::steady_clock::time_point published_at_{};
    RunState run_state_ = RunState::Running;
    std::string report_;        // why the board stopped
    std::string fatal_scan_;    // the console's tail while a fatal report may be coming
    std::string firmware_fatal_;  // the firmware's own fatal-error report, once seen
    uint64_t boot_ = 0;         // power-ons and restores since the start
    std::string boot_why_ = "start";
    std::string stamped_;       // the console, each line after its board time
    bool line_start_ = true;
    struct Pending {
        Control c;
        bool done = false;
        Reply r;
    };
    std::deque<std::shared_ptr<Pending>> controls_;
    std::condition_variable control_done_;

    // Board thread only: when each press began and when its release is due,
    // to keep presses long enough and apart.
    vtime touch_down_at_ = 0, touch_free_at_ = 0;
    bool touch_held_ = false;
    vtime key_down_at_[16] = {}, key_released_at_ = 0;
    bool key_held_[16] = {};
};

}  // namespace sim::web
