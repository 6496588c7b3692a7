#include "panel_server.h"

#include <httplib.h>
#include <sys/socket.h>
// Not <png.h>: that name is the emulator's own header on the include path.
#include <libpng16/png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "evaluation_board.h"
#include "png.h"
#include "rtc.h"
#include "segs.h"
#include "ts.h"

namespace sim::web {

namespace {

constexpr const char *kHost = "127.0.0.1";
// The console pane keeps this much text; older text is dropped (a page that
// asks for it gets what is left).
constexpr size_t kConsoleKeep = 1u << 20;
// Worker threads of the server: each page keeps one or two connections open
// between its polls, so this is what allows several pages at once.
constexpr size_t kServerThreads = 24;
// Request limits: the page's requests are small (a console line is the
// largest body). The library itself refuses a request line or a single
// header line longer than 8 KB.
constexpr size_t kMaxBody = 16 * 1024;
constexpr int kBacklog = 128;
constexpr size_t kMaxHeaderBytes = 8 * 1024;

// A query parameter that must be a plain decimal number in [lo, hi].
bool int_param(const httplib::Request &req, const char *name, long lo, long hi, long &out)
{
    if (!req.has_param(name)) return false;
    std::string v = req.get_param_value(name);
    if (v.empty() || v.size() > 9) return false;
    char *end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (*end || n < lo || n > hi) return false;
    out = n;
    return true;
}

void refuse(httplib::Response &res, int status, const std::string &why)
{
    res.status = status;
    res.set_content(why + "\n", "text/plain");
}

void json_string(std::string &out, const std::string &s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // Control bytes and the bytes of a garbled line (not UTF-8) go as
            // their Latin-1 code points, so the JSON always parses.
            if (c < 0x20 || c >= 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void no_cache(httplib::Response &res) { res.set_header("Cache-Control", "no-store"); }

const char *weekday(unsigned wday)
{
    static const char *const names[] = {"?", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return wday <= 7 ? names[wday] : "?";
}

}  // namespace

PanelServer::PanelServer(std::string web_root)
    : root_(std::move(web_root)), frame_(kWidth * kHeight, LcdController::kDark)
{
}

PanelServer::~PanelServer() { stop(); }

bool PanelServer::start(uint16_t port)
{
    http_ = std::make_unique<httplib::Server>();
    http_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    http_->set_keep_alive_timeout(2);
    // The library's default adds SO_REUSEPORT, with which a second kiosk-sim
    // would share the port silently instead of hearing that it is taken.
    int listening = -1;
    http_->set_socket_options([&listening](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
    http_->set_payload_max_length(kMaxBody);
    http_->set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        size_t bytes = 0;
        for (const auto &h : req.headers) bytes += h.first.size() + h.second.size() + 4;
        if (bytes <= kMaxHeaderBytes) return httplib::Server::HandlerResponse::Unhandled;
        refuse(res, 431, "request headers too large");
        return httplib::Server::HandlerResponse::Handled;
    });
    http_->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        refuse(res, 500, "internal error");
    });
    if (!http_->set_mount_point("/", root_)) {
        error_ = "the web panel's files are not in " + root_;
        return false;
    }
    routes();
    int bound = -1;
    if (port == 0) bound = http_->bind_to_any_port(kHost);
    else if (http_->bind_to_port(kHost, port)) bound = port;
    if (bound <= 0) {
        error_ = "cannot serve the web panel on " + std::string(kHost) + ":" + std::to_string(port) +
                 ": the port is taken (by another kiosk-sim?) or not allowed; choose another with --port";
        return false;
    }
    // The library listens with a backlog of 5: a page opening a burst of
    // connections would have the rest wait for SYN retries (a second or
    // more each). Listening again on the same socket only widens the queue.
    if (listening >= 0) ::listen(listening, kBacklog);
    port_ = static_cast<uint16_t>(bound);
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    return true;
}

void PanelServer::stop()
{
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
    http_.reset();
}

void PanelServer::publish_profile(std::string json)
{
    std::lock_guard<std::mutex> l(mu_);
    profile_ = std::move(json);
}

void PanelServer::routes()
{
    http_->Get("/api/profile", [this](const httplib::Request &, httplib::Response &res) {
        std::string body;
        {
            std::lock_guard<std::mutex> l(mu_);
            body = profile_.empty() ? std::string("{\"enabled\":false}")
                                    : "{\"enabled\":true,\"profile\":" + profile_ + "}";
        }
        no_cache(res);
        res.set_content(std::move(body), "application/json");
    });
    http_->Get("/api/state", [this](const httplib::Request &req, httplib::Response &res) {
        uint64_t since = req.has_param("since") ? std::strtoull(req.get_param_value("since").c_str(), nullptr, 10) : 0;
        no_cache(res);
        res.set_content(state_json(since), "application/json");
    });
    http_->Get("/api/frame", [this](const httplib::Request &, httplib::Response &res) {
        std::string body;
        uint64_t no;
        {
            std::lock_guard<std::mutex> l(mu_);
            body.assign(frame_.begin(), frame_.end());
            no = frame_no_;
        }
        no_cache(res);
        res.set_header("X-Frame", std::to_string(no));
        res.set_content(std::move(body), "application/octet-stream");
    });
    http_->Get("/screenshot.png", [this](const httplib::Request &, httplib::Response &res) {
        std::vector<uint8_t> png = screenshot_png();
        if (png.empty()) {
            res.status = 500;
            res.set_content("the picture could not be encoded\n", "text/plain");
            return;
        }
        vtime now;
        {
            std::lock_guard<std::mutex> l(mu_);
            now = now_;
        }
        char name[64];
        std::snprintf(name, sizeof name, "kiosk-%.3fs.png", static_cast<double>(now) / kPsPerSec);
        no_cache(res);
        res.set_header("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
        res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    http_->Post("/api/touch", [this](const httplib::Request &req, httplib::Response &res) {
        std::string action = req.get_param_value("action");
        long lx = 0, ly = 0;
        if (!int_param(req, "x", 0, kWidth - 1, lx)) return refuse(res, 400, "x: 0 to 319");
        if (!int_param(req, "y", 0, kHeight - 1, ly)) return refuse(res, 400, "y: 0 to 239");
        int x = static_cast<int>(lx), y = static_cast<int>(ly);
        if (action == "down") push({Input::TouchDown, x, y});
        else if (action == "move") push({Input::TouchMove, x, y});
        else if (action == "up") push({Input::TouchUp, x, y});
        else { res.status = 400; res.set_content("action: down, move or up\n", "text/plain"); return; }
        res.set_content("ok\n", "text/plain");
    });
    http_->Post("/api/key", [this](const httplib::Request &req, httplib::Response &res) {
        std::string action = req.get_param_value("action");
        long key = 0;
        if (!int_param(req, "key", 0, KeypadMatrix::kKeys - 1, key)) return refuse(res, 400, "key: 0 to 15");
        if (action == "down") push({Input::KeyDown, static_cast<int>(key), 0});
        else if (action == "up") push({Input::KeyUp, static_cast<int>(key), 0});
        else { res.status = 400; res.set_content("action: down or up\n", "text/plain"); return; }
        res.set_content("ok\n", "text/plain");
    });
    http_->Post("/api/console", [this](const httplib::Request &req, httplib::Response &res) {
        {
            std::lock_guard<std::mutex> l(mu_);
            typed_ += req.body;
        }
        res.set_content("ok\n", "text/plain");
    });
    // The right path with the wrong method.
    for (const char *path : {"/api/touch", "/api/key", "/api/console"})
        http_->Get(path, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Allow", "POST");
            refuse(res, 405, "use POST");
        });
    for (const char *path : {"/api/state", "/api/frame", "/screenshot.png"})
        http_->Post(path, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Allow", "GET");
            refuse(res, 405, "use GET");
        });
}

void PanelServer::push(const Input &in)
{
    std::lock_guard<std::mutex> l(mu_);
    inputs_.push_back(in);
}

void PanelServer::console(const std::string &text)
{
    std::lock_guard<std::mutex> l(mu_);
    console_ += text;
    if (console_.size() > kConsoleKeep) {
        size_t drop = console_.size() - kConsoleKeep / 2;
        console_.erase(0, drop);
        console_base_ += drop;
    }
}

void PanelServer::set_run_info(double speed, bool manual)
{
    std::lock_guard<std::mutex> l(mu_);
    speed_ = speed;
    manual_ = manual;
}

void PanelServer::publish(Board &m)
{
    LcdController &lcd = m.lcd();
    const std::vector<uint8_t> &grey = lcd.picture();
    Rtc::Calendar c = m.rtc().calendar();
    char cal[64];
    std::snprintf(cal, sizeof cal, "%s %02u-%02u-%02u %02u:%02u:%02u", weekday(c.wday), c.mday, c.mon,
                  c.year, c.hour, c.min, c.sec);
    std::lock_guard<std::mutex> l(mu_);
    if (grey != frame_) {
        frame_ = grey;
        ++frame_no_;
    }
    lcd_on_ = lcd.enabled();
    segs_ = m.segs().pattern();
    led_left_ = m.leds().lit(Leds::kLeft);
    led_right_ = m.leds().lit(Leds::kRight);
    now_ = m.now();
    calendar_ = cal;
    keys_down_ = m.keypad().keys_down();
    touched_ = m.touch().touched();
}

std::string PanelServer::apply_input(Board &m)
{
    std::deque<Input> inputs;
    std::string typed;
    {
        std::lock_guard<std::mutex> l(mu_);
        inputs.swap(inputs_);
        typed.swap(typed_);
    }
    const vtime now = m.now();
    for (const Input &in : inputs) {
        switch (in.kind) {
        case Input::TouchDown:
        case Input::TouchMove:
            if (!touch_held_) {
                if (in.kind == Input::TouchMove) break;  // a move without a press
                touch_down_at_ = std::max(now, touch_free_at_ + kTouchGap);
                touch_held_ = true;
                m.touch().press(in.a, in.b, touch_down_at_);
            } else {
                m.touch().press(in.a, in.b, std::max(now, touch_down_at_));
            }
            break;
        case Input::TouchUp:
            if (!touch_held_) break;
            touch_held_ = false;
            touch_free_at_ = std::max(now, touch_down_at_ + kMinTouch);
            m.touch().release(touch_free_at_);
            break;
        case Input::KeyDown:
            if (key_held_[in.a]) break;  // a second page pressing the same key
            key_held_[in.a] = true;
            key_down_at_[in.a] = std::max(now, key_free_at_[in.a] + kKeyGap);
            m.keypad().press(in.a, key_down_at_[in.a]);
            break;
        case Input::KeyUp:
            if (!key_held_[in.a]) break;
            key_held_[in.a] = false;
            key_free_at_[in.a] = std::max(now, key_down_at_[in.a] + kMinKeyHold);
            m.keypad().release(in.a, key_free_at_[in.a]);
            break;
        }
    }
    return typed;
}

std::string PanelServer::state_json(uint64_t since)
{
    std::lock_guard<std::mutex> l(mu_);
    std::string j = "{";
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "\"frame\":%llu,\"lcd_on\":%s,\"segs\":%u,\"glyph\":\"%s\",\"leds\":[%s,%s],"
                  "\"vtime_ps\":%llu,\"vtime\":%.3f,\"keys_down\":%u,\"touched\":%s,\"speed\":%g,"
                  "\"manual\":%s,",
                  static_cast<unsigned long long>(frame_no_), lcd_on_ ? "true" : "false", segs_,
                  SevenSegment::decode(segs_), led_left_ ? "true" : "false",
                  led_right_ ? "true" : "false", static_cast<unsigned long long>(now_),
                  static_cast<double>(now_) / kPsPerSec, keys_down_, touched_ ? "true" : "false",
                  speed_, manual_ ? "true" : "false");
    j += buf;
    j += "\"calendar\":";
    json_string(j, calendar_);
    // The console from byte `since` on (from what is left if it was dropped).
    uint64_t from = std::max(since, console_base_);
    uint64_t end = console_base_ + console_.size();
    if (from > end) from = console_base_;  // a page from before a restart
    std::snprintf(buf, sizeof buf, ",\"console_from\":%llu,\"console_end\":%llu,\"console\":",
                  static_cast<unsigned long long>(from), static_cast<unsigned long long>(end));
    j += buf;
    json_string(j, console_.substr(static_cast<size_t>(from - console_base_)));
    j += "}";
    return j;
}

std::vector<uint8_t> PanelServer::screenshot_png()
{
    std::vector<uint8_t> pixels(kWidth * kHeight);
    {
        std::lock_guard<std::mutex> l(mu_);
        // The same picture as the tests' PNGs.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = level_to_png(frame_[i]);
    }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = kWidth;
    img.height = kHeight;
    img.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

}  // namespace sim::web
