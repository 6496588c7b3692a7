#include "panel_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
// Not <png.h>: that name is the emulator's own header on the include path.
#include <libpng16/png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "evaluation_board.h"
#include "png.h"
#include "rtc.h"
#include "segs.h"
#include "ts.h"
#include "uart.h"

namespace sim::web {

namespace {

constexpr const char *kHost = "127.0.0.1";
// The console pane keeps this much text; older text is dropped (a page that
// asks for it gets what is left).
constexpr size_t kConsoleKeep = 1u << 20;
// Worker threads of the server: each page keeps one or two connections open
// between its polls, so this is what allows several pages at once.
constexpr size_t kServerThreads = 24;
// Connections accepted but not yet served; past that a new one is closed at
// once (with a 503 if the socket takes it) rather than queued without end.
constexpr size_t kMaxWaiting = 64;
constexpr int kBacklog = 128;
// The library itself refuses a request line or a single header line longer
// than 8 KB; this bounds their sum.
constexpr size_t kMaxHeaderBytes = 8 * 1024;
// Console text handed to the UART while it has fewer bytes than this waiting
// (the firmware reads the console only at some steps; what it does not read
// stays here, where it is bounded and refused when full).
constexpr size_t kUartFeed = 256;
// A page file larger than this is not served.
constexpr size_t kMaxFile = 1u << 20;
constexpr const char *kTokenMark = "{{KIOSK_TOKEN}}";

// Set on the accepting thread while it closes a connection that found the
// waiting line full.
thread_local bool refuse_next = false;

// A plain decimal number up to `hi`: digits only (no sign, no spaces, no NUL
// or other bytes a percent escape can smuggle in), without overflow.
bool decimal(const std::string &v, unsigned long long hi, unsigned long long &out)
{
    if (v.empty() || v.size() > 20) return false;
    unsigned long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        unsigned d = static_cast<unsigned>(c - '0');
        if (d > hi || n > (hi - d) / 10) return false;
        n = n * 10 + d;
    }
    out = n;
    return true;
}

bool int_param(const httplib::Request &req, const char *name, long lo, long hi, long &out)
{
    if (req.get_param_value_count(name) != 1) return false;
    unsigned long long n = 0;
    if (!decimal(req.get_param_value(name), static_cast<unsigned long long>(hi), n)) return false;
    if (static_cast<long long>(n) < lo) return false;
    out = static_cast<long>(n);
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

namespace {

// One connection's socket for the library's request parser, with two
// bounds the library's own stream lacks: a deadline for the whole request
// (a client sending a header line now and then never trips a per-read
// time-out) and the server's stop, which wakes every wait at once.
class PanelStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;
    PanelStream(int sock, int stop_fd) : sock_(sock), stop_fd_(stop_fd) {}
    Clock::time_point deadline;

    // Waits for `events` on the socket for up to `ms`; false on time-out,
    // the server's stop or an error.
    bool wait(short events, long ms) const
    {
        pollfd p[2] = {{sock_, events, 0}, {stop_fd_, POLLIN, 0}};
        int n = ::poll(p, 2, static_cast<int>(std::max(0L, ms)));
        return n > 0 && !(p[1].revents & POLLIN) && (p[0].revents & (events | POLLHUP | POLLERR));
    }
    long until_deadline(long cap_ms) const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return std::min<long>(cap_ms, std::max<long>(0, static_cast<long>(left)));
    }
    bool is_readable() const override { return have_ < got_ || wait(POLLIN, until_deadline(kReadMs)); }
    bool is_writable() const override { return wait(POLLOUT, kWriteMs); }
    ssize_t read(char *ptr, size_t size) override
    {
        if (have_ == got_) {
            if (!is_readable()) return -1;
            ssize_t n = ::recv(sock_, buf_, sizeof buf_, 0);
            if (n <= 0) return n;
            have_ = 0;
            got_ = static_cast<size_t>(n);
        }
        size_t n = std::min(size, got_ - have_);
        std::memcpy(ptr, buf_ + have_, n);
        have_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable()) return -1;
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(false, ip, port); }
    socket_t socket() const override { return sock_; }
    bool buffered() const { return have_ < got_; }

    static constexpr long kReadMs = 2000, kWriteMs = 2000;

private:
    void address(bool remote, std::string &ip, int &port) const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int r = remote ? getpeername(sock_, reinterpret_cast<sockaddr *>(&a), &len)
                       : getsockname(sock_, reinterpret_cast<sockaddr *>(&a), &len);
        char text[INET_ADDRSTRLEN] = "";
        if (r == 0) inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        ip = text;
        port = r == 0 ? ntohs(a.sin_port) : 0;
    }
    int sock_, stop_fd_;
    char buf_[4096];
    size_t have_ = 0, got_ = 0;
};

// Set by the logger (on the connection's thread) when an answer ends its
// connection: one that says Connection: close, and every error (after a
// malformed or refused request the rest of the stream is not trusted).
thread_local bool answer_closes = false;
// Set on the connection's thread when its request's Range is refused.
thread_local bool range_refused = false;

}  // namespace

// The library's server with its connection loop replaced by one on
// PanelStream, and TCP_NODELAY on every accepted socket (without it every
// answer after the first on a kept-alive connection waits for the client's
// delayed ACK, 40 ms).
class PanelServer::Http : public httplib::Server {
public:
    explicit Http(PanelServer &owner) : owner_(owner) {}

private:
    bool process_and_close_socket(socket_t sock) override
    {
        if (refuse_next || owner_.stopping_.load()) {
            static const char busy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 17\r\nConnection: close\r\n\r\n"
                "too many clients\n";
            (void)!::send(sock, busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            ::close(sock);
            return false;
        }
        int one = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        PanelStream strm(sock, owner_.stop_pipe_[0]);
        const long keep_alive_ms = 2000;
        bool ok = true;
        for (int count = kKeepAliveRequests; count > 0 && !owner_.stopping_.load(); --count) {
            // The next request, or the end of the connection after an idle while.
            if (!strm.buffered() && !strm.wait(POLLIN, keep_alive_ms)) break;
            strm.deadline = PanelStream::Clock::now() + owner_.request_time_;
            bool closed = false;
            answer_closes = true;  // an answer the library gives without logging it is an error
            range_refused = false;
            ok = process_request(strm, count == 1, closed, [this](httplib::Request &req) {
                // The library would cut even an error's text into the ranges.
                if (!req.ranges.empty() && !owner_.range_ok(req)) {
                    req.ranges.clear();
                    range_refused = true;
                }
            });
            if (!ok || closed || answer_closes) break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }
    static constexpr int kKeepAliveRequests = 1000;  // as set_keep_alive_max_count

    PanelServer &owner_;
};

namespace {

// The library's thread pool with a bounded waiting line.
class BoundedPool : public httplib::TaskQueue {
public:
    BoundedPool(size_t threads, size_t waiting) : pool_(threads), limit_(threads + waiting) {}
    void enqueue(std::function<void()> fn) override
    {
        if (in_flight_.load() >= limit_) {
            refuse_next = true;
            fn();
            refuse_next = false;
            return;
        }
        ++in_flight_;
        pool_.enqueue([this, fn = std::move(fn)] {
            fn();
            --in_flight_;
        });
    }
    void shutdown() override { pool_.shutdown(); }

private:
    httplib::ThreadPool pool_;
    size_t limit_;
    std::atomic<size_t> in_flight_{0};
};

std::string random_token()
{
    unsigned char raw[32];
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n <= 0) std::abort();  // no randomness: no safe secret, no panel
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char c : raw) {
        t += hex[c >> 4];
        t += hex[c & 15];
    }
    return t;
}

bool same_secret(const std::string &a, const std::string &b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

const char *mime_type(const std::string &name)
{
    auto ends = [&](const char *ext) {
        size_t n = std::strlen(ext);
        return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

// "bytes=A-B", "bytes=A-" or "bytes=-N", one range that lies within `size`.
bool one_range_within(const std::string &v, size_t size)
{
    const std::string unit = "bytes=";
    if (v.compare(0, unit.size(), unit) != 0) return false;
    std::string r = v.substr(unit.size());
    size_t dash = r.find('-');
    if (dash == std::string::npos) return false;
    std::string first = r.substr(0, dash), last = r.substr(dash + 1);
    unsigned long long a = 0, b = 0;
    if (first.empty()) return decimal(last, ~0ull, b) && b > 0 && size > 0;
    if (!decimal(first, ~0ull, a) || a >= size) return false;
    if (last.empty()) return true;
    return decimal(last, ~0ull, b) && b >= a && b < size;
}

}  // namespace

PanelServer::PanelServer(std::string web_root)
    : root_(std::move(web_root)), token_(random_token()), frame_(kWidth * kHeight, LcdController::kDark),
      run_id_(random_token().substr(0, 16))
{
}

PanelServer::~PanelServer()
{
    stop();
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
}

bool PanelServer::start(uint16_t port)
{
    if (!load_files()) return false;
    // A fresh pipe: an earlier stop() left the old one readable.
    for (int &fd : stop_pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        error_ = std::string("cannot start the web panel: ") + std::strerror(errno);
        return false;
    }
    http_ = std::make_unique<Http>(*this);
    http_->new_task_queue = [] { return new BoundedPool(kServerThreads, kMaxWaiting); };
    http_->set_keep_alive_timeout(2);
    http_->set_keep_alive_max_count(1000);
    http_->set_read_timeout(2, 0);
    http_->set_write_timeout(2, 0);
    // The library's default adds SO_REUSEPORT, with which a second kiosk-sim
    // would share the port silently instead of hearing that it is taken.
    int listening = -1;
    http_->set_socket_options([&listening](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
    // Bounds bodies that give their length; chunked ones are bounded as they
    // are read (the routes read every body through read_body).
    http_->set_payload_max_length(kMaxStateBody);
    http_->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (!screen(req, res)) return httplib::Server::HandlerResponse::Unhandled;
        // A body left unread must not be taken for the next request.
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))
            res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    http_->set_logger([](const httplib::Request &, const httplib::Response &res) {
        answer_closes = res.status >= 400 || res.get_header_value("Connection") == "close";
    });
    http_->set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        refuse(res, 500, "internal error");
    });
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
    stopping_ = false;
    listen_done_ = false;
    thread_ = std::thread([this] {
        http_->listen_after_bind();
        listen_done_ = true;
    });
    // The library's stop() does nothing until its loop runs: a stop() right
    // after start() would wait for ever.
    while (!http_->is_running() && !listen_done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void PanelServer::stop()
{
    // Connections held by slow or silent clients end now (every wait of
    // theirs watches the pipe), and those still waiting for a worker are
    // closed unserved.
    {
        std::lock_guard<std::mutex> l(mu_);
        stopping_ = true;
    }
    control_done_.notify_all();
    if (stop_pipe_[1] >= 0) (void)!::write(stop_pipe_[1], "x", 1);
    if (http_) http_->stop();
    if (thread_.joinable()) thread_.join();
    http_.reset();
    if (!token_file_.empty()) ::unlink(token_file_.c_str());
    token_file_.clear();
}





bool PanelServer::load_files()
{
    files_.clear();
    DIR *d = opendir(root_.c_str());
    if (!d) {
        error_ = "the web panel's files are not in " + root_;
        return false;
    }
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        std::string path = root_ + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxFile)) continue;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream body;
        body << in.rdbuf();
        File f{body.str(), mime_type(name)};
        if (name == "index.html") {
            // The page carries the run's secret, for its requests to send back.
            size_t at = f.body.find(kTokenMark);
            if (at != std::string::npos) f.body.replace(at, std::strlen(kTokenMark), token_);
            files_["/"] = f;
        }
        files_["/" + name] = std::move(f);
    }
    closedir(d);
    return true;
}

bool PanelServer::write_token_file(const std::string &path)
{
    // A fresh file, so that a link planted there is not followed and an old
    // file's wider mode is not kept.
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = "cannot write the web panel's token to " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line = token_ + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok) error_ = "cannot write the web panel's token to " + path;
    else token_file_ = path;
    return ok;
}

PanelServer::Backlog PanelServer::backlog()
{
    std::lock_guard<std::mutex> l(mu_);
    return {inputs_.size(), typed_.size()};
}

bool PanelServer::host_ok(const std::string &host) const
{
    const std::string p = ":" + std::to_string(port_);
    return host == "127.0.0.1" + p || host == "localhost" + p || host == "[::1]" + p;
}

bool PanelServer::origin_ok(const std::string &origin) const
{
    const std::string scheme = "http://";
    return origin.compare(0, scheme.size(), scheme) == 0 && host_ok(origin.substr(scheme.size()));
}

bool PanelServer::range_ok(const httplib::Request &req) const
{
    auto f = files_.find(req.path);
    return f != files_.end() && req.get_header_value_count("Range") == 1 &&
           one_range_within(req.get_header_value("Range"), f->second.body.size());
}

bool PanelServer::screen(const httplib::Request &req, httplib::Response &res)
{
    size_t bytes = 0;
    for (const auto &h : req.headers) bytes += h.first.size() + h.second.size() + 4;
    if (bytes > kMaxHeaderBytes) {
        refuse(res, 431, "request headers too large");
        return true;
    }
    // A page of another site that had its name resolve to 127.0.0.1 sends
    // its own name here (DNS rebinding).
    if (req.get_header_value_count("Host") != 1 || !host_ok(req.get_header_value("Host"))) {
        refuse(res, 403, "Host must be 127.0.0.1:" + std::to_string(port_) + " (or localhost, [::1] with that port)");
        return true;
    }
    if (req.has_header("Origin") && (req.get_header_value_count("Origin") != 1 || !origin_ok(req.get_header_value("Origin")))) {
        refuse(res, 403, "requests from other sites are refused");
        return true;
    }
    // No cross-site request is ever allowed: a preflight is refused, and no
    // answer carries Access-Control-Allow-* headers.
    if (req.method == "OPTIONS") {
        refuse(res, 403, "cross-origin requests are refused");
        return true;
    }
    if (req.method == "POST" && !(req.get_header_value_count(kTokenHeader) == 1 &&
                                  same_secret(req.get_header_value(kTokenHeader), token_))) {
        refuse(res, 403, std::string("POST needs the run's secret in ") + kTokenHeader + " (see docs/http-api.md)");
        return true;
    }
    if (range_refused) {
        auto f = files_.find(req.path);
        res.set_header("Content-Range", "bytes */" + std::to_string(f == files_.end() ? 0 : f->second.body.size()));
        refuse(res, 416, "one byte range within a page file only");
        return true;
    }
    // Inputs that need no body are taken without one (the library would
    // refuse a POST without a length).
    if (req.method == "POST" && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
        if (req.path == "/api/touch") touch(req, res);
        else if (req.path == "/api/key") key(req, res);
        else if (req.path == "/api/console") refuse(res, 411, "console: the text goes in the body");
        else if (req.path == "/api/board-state") refuse(res, 411, "board-state: the state file goes in the body");
        else if (auto b = bodyless_.find(req.path); b != bodyless_.end()) b->second(req, res);
        else if (!recording_post(req, res)) return false;
        return true;
    }
    // Only a state file may be larger than the other bodies; the library is
    // allowed that much for it alone.
    if (req.has_header("Content-Length") && !(req.method == "POST" && req.path == "/api/board-state")) {
        unsigned long long n = 0;
        if (!decimal(req.get_header_value("Content-Length"), ~0ull, n) || n > kMaxBody) {
            res.set_header("Connection", "close");
            refuse(res, 413, "body over " + std::to_string(kMaxBody) + " bytes");
            return true;
        }
    }
    return false;
}

namespace {
// Every body is read through this: bounded whatever its encoding (the
// library checks a given length, not a chunked one).
bool read_bounded(httplib::Response &res, const httplib::ContentReader &reader, std::string &body, size_t limit)
{
    bool over = false;
    bool ok = reader([&](const char *data, size_t n) {
        if (body.size() + n > limit) {
            over = true;
            return false;
        }
        body.append(data, n);
        return true;
    });
    if (ok) return true;
    // What is left of the body must not be read as a request.
    res.set_header("Connection", "close");
    bool large = over || res.status == 413;
    refuse(res, large ? 413 : 400,
           large ? "body over " + std::to_string(limit) + " bytes" : std::string("body could not be read"));
    return false;
}

// Days in a month of a year 2000-2099 (every fourth one a leap year, as the
// chip's calendar counts them).
int days_in(int year, int mon)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mon == 2 && year % 4 == 0 ? 29 : days[mon - 1];
}

// "YYYY-MM-DD" and "HH:MM" or "HH:MM:SS", digits where digits go.
bool parse_date_time(const std::string &date, const std::string &time, PanelServer::Control &c)
{
    auto digits = [](const std::string &s, size_t at, size_t n, int &out) {
        if (at + n > s.size()) return false;
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    if (!digits(date, 0, 4, c.year) || !digits(date, 5, 2, c.mon) || !digits(date, 8, 2, c.mday)) return false;
    if (!(time.size() == 5 || (time.size() == 8 && time[5] == ':')) || time[2] != ':') return false;
    if (!digits(time, 0, 2, c.hour) || !digits(time, 3, 2, c.min)) return false;
    c.sec = 0;
    if (time.size() == 8 && !digits(time, 6, 2, c.sec)) return false;
    return c.year >= 2000 && c.year <= 2099 && c.mon >= 1 && c.mon <= 12 && c.mday >= 1 &&
           c.mday <= days_in(c.year, c.mon) && c.hour <= 23 && c.min <= 59 && c.sec <= 59;
}
}  // namespace

void PanelServer::control_routes()
{
    using Kind = Control::Kind;
    auto simple = [this](Kind k) {
        return [this, k](const httplib::Request &, httplib::Response &res) {
            Control c;
            c.kind = k;
            control(c, res);
        };
    };
    bodyless_["/api/pause"] = simple(Kind::Pause);
    bodyless_["/api/resume"] = simple(Kind::Resume);
    bodyless_["/api/reset"] = simple(Kind::Reset);
    bodyless_["/api/step"] = [this](const httplib::Request &req, httplib::Response &res) {
        long ms = 0;
        if (!int_param(req, "ms", 1, kMaxStepMs, ms))
            return refuse(res, 400, "ms: 1 to " + std::to_string(kMaxStepMs));
        Control c;
        c.kind = Kind::Step;
        c.number = static_cast<double>(ms);
        control(c, res);
    };
    bodyless_["/api/speed"] = [this](const httplib::Request &req, httplib::Response &res) {
        long x = 0;
        if (!int_param(req, "x", 0, kMaxSpeed, x))
            return refuse(res, 400, "x: 0 (as fast as possible) to " + std::to_string(kMaxSpeed));
        Control c;
        c.kind = Kind::Speed;
        c.number = static_cast<double>(x);
        control(c, res);
    };
    bodyless_["/api/clock"] = [this](const httplib::Request &req, httplib::Response &res) {
        Control c;
        bool forward = req.has_param("forward"), set = req.has_param("date") || req.has_param("time");
        if (forward == set) return refuse(res, 400, "clock: either date=YYYY-MM-DD&time=HH:MM[:SS] or forward=SECONDS");
        if (forward) {
            long s = 0;
            if (!int_param(req, "forward", 1, kMaxForward, s))
                return refuse(res, 400, "forward: 1 to " + std::to_string(kMaxForward) + " seconds");
            c.kind = Kind::Forward;
            c.number = static_cast<double>(s);
        } else {
            c.kind = Kind::SetClock;
            if (req.get_param_value_count("date") != 1 || req.get_param_value_count("time") != 1 ||
                !parse_date_time(req.get_param_value("date"), req.get_param_value("time"), c))
                return refuse(res, 400, "clock: date=YYYY-MM-DD (2000 to 2099) and time=HH:MM or HH:MM:SS, a real one");
        }
        control(c, res);
    };
    bodyless_["/api/profile"] = [this](const httplib::Request &req, httplib::Response &res) {
        long on = 0;
        if (!int_param(req, "on", 0, 1, on)) return refuse(res, 400, "on: 1 (profile) or 0 (stop)");
        Control c;
        c.kind = Kind::Profile;
        c.number = static_cast<double>(on);
        control(c, res);
    };
    for (auto &[path, handler] : bodyless_) {
        http_->Post(path, [handler = handler](const httplib::Request &req, httplib::Response &res,
                                              const httplib::ContentReader &reader) {
            std::string body;
            if (read_bounded(res, reader, body, kMaxBody)) handler(req, res);
        });
    }
    http_->Get("/api/board-state", [this](const httplib::Request &, httplib::Response &res) {
        Control c;
        c.kind = Kind::Save;
        no_cache(res);
        control(c, res);
    });
    http_->Post("/api/board-state", [this](const httplib::Request &, httplib::Response &res,
                                           const httplib::ContentReader &reader) {
        // One saved board is taken at a time: each may be megabytes.
        if (uploads_.fetch_add(1) != 0) {
            --uploads_;
            res.set_header("Connection", "close");
            return refuse(res, 429, "board-state: another saved board is being taken; try again later");
        }
        struct Done {
            std::atomic<int> &n;
            ~Done() { --n; }
        } done{uploads_};
        Control c;
        c.kind = Kind::Load;
        if (!read_bounded(res, reader, c.bytes, kMaxStateBody)) return;
        if (c.bytes.empty()) return refuse(res, 400, "board-state: the state file goes in the body");
        control(c, res);
    });
    http_->Get("/api/console.txt", [this](const httplib::Request &, httplib::Response &res) {
        std::string body;
        {
            std::lock_guard<std::mutex> l(mu_);
            body = stamped_;
        }
        no_cache(res);
        res.set_header("Content-Disposition", "attachment; filename=\"kiosk-console-" + run_id_ + ".txt\"");
        res.set_content(std::move(body), "text/plain; charset=utf-8");
    });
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
        unsigned long long since = 0;
        if (req.has_param("since") && (req.get_param_value_count("since") != 1 ||
                                       !decimal(req.get_param_value("since"), ~0ull, since)))
            return refuse(res, 400, "since: a byte count, 0 to 18446744073709551615");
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
    auto read_body = [](httplib::Response &res, const httplib::ContentReader &reader, std::string &body) {
        return read_bounded(res, reader, body, kMaxBody);
    };
    http_->Post("/api/touch", [this, read_body](const httplib::Request &req, httplib::Response &res,
                                                const httplib::ContentReader &reader) {
        std::string body;
        if (read_body(res, reader, body)) touch(req, res);
    });
    http_->Post("/api/key", [this, read_body](const httplib::Request &req, httplib::Response &res,
                                              const httplib::ContentReader &reader) {
        std::string body;
        if (read_body(res, reader, body)) key(req, res);
    });
    http_->Post("/api/console", [this, read_body](const httplib::Request &, httplib::Response &res,
                                                  const httplib::ContentReader &reader) {
        std::string body;
        if (!read_body(res, reader, body) || refuse_in_history(res)) return;
        // Text that could never fit the queue is refused as too large, not
        // as "later".
        if (body.size() > kMaxTyped)
            return refuse(res, 413, "console: at most " + std::to_string(kMaxTyped) + " bytes at a time");
        size_t waiting;
        {
            std::lock_guard<std::mutex> l(mu_);
            waiting = typed_.size();
            if (waiting + body.size() <= kMaxTyped) {
                typed_ += body;
                waiting = std::string::npos;
            }
        }
        if (waiting != std::string::npos)
            return refuse(res, 429, "console input full: " + std::to_string(waiting) + " of " +
                                        std::to_string(kMaxTyped) + " bytes wait for the board; try again later");
        res.set_content("ok\n", "text/plain");
    });
    recording_routes();
    history_routes();  // before control_routes(), which serves bodyless_
    control_routes();
    // The right path with the wrong method.
    for (const char *path : {"/api/touch", "/api/key", "/api/console", "/api/pause", "/api/resume", "/api/step",
                             "/api/speed", "/api/reset", "/api/clock"})
        http_->Get(path, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Allow", "POST");
            refuse(res, 405, "use POST");
        });
    for (const char *path : {"/api/state", "/api/frame", "/screenshot.png", "/api/console.txt"})
        http_->Post(path, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Allow", "GET");
            refuse(res, 405, "use GET");
        });
    // Last: the routes above come first.
    // The page's files, by their exact names (a NUL or anything else in the
    // path that is not one of them is 404).
    http_->Get("/.*", [this](const httplib::Request &req, httplib::Response &res) {
        auto f = files_.find(req.path);
        if (f == files_.end()) return refuse(res, 404, "not found");
        no_cache(res);
        res.set_content(f->second.body, f->second.type.c_str());
    });
}

// ---- Recording a session as a scenario (/api/recording) --------------------

bool PanelServer::recording_post(const httplib::Request &req, httplib::Response &res)
{
    if (req.path == "/api/recording/start") {
        recorder_.start();
        res.set_content("recording\n", "text/plain");
    } else if (req.path == "/api/recording/stop") {
        if (!recorder_.stop()) refuse(res, 409, "no recording is going on");
        else res.set_content("stopped\n", "text/plain");
    } else {
        return false;
    }
    return true;
}

void PanelServer::recording_routes()
{
    // Start and stop take no body; one sent with them is read and dropped.
    for (const char *path : {"/api/recording/start", "/api/recording/stop"})
        http_->Post(path, [this](const httplib::Request &req, httplib::Response &res,
                                 const httplib::ContentReader &reader) {
            bool ok = reader([](const char *, size_t) { return true; });
            if (!ok) return refuse(res, 400, "body could not be read");
            recording_post(req, res);
        });
    http_->Get("/api/recording", [this](const httplib::Request &, httplib::Response &res) {
        frontend::SessionRecorder::Status s = recorder_.status();
        static const char *const states[] = {"idle", "recording", "stopped"};
        char buf[256];
        std::snprintf(buf, sizeof buf,
                      "{\"state\":\"%s\",\"from\":%.3f,\"to\":%.3f,\"inputs\":%zu,\"tickets\":%zu,\"full\":%s}",
                      states[static_cast<int>(s.state)], static_cast<double>(s.from) / kPsPerSec,
                      static_cast<double>(s.to) / kPsPerSec, s.inputs, s.tickets, s.full ? "true" : "false");
        no_cache(res);
        res.set_content(buf, "application/json");
    });
    http_->Get("/api/recording/scenario", [this](const httplib::Request &, httplib::Response &res) {
        std::string text, why;
        if (!recorder_.scenario(text, why)) return refuse(res, 409, why);
        vtime to = recorder_.status().to;
        char name[64];
        std::snprintf(name, sizeof name, "kiosk-session-%.3fs.scn", static_cast<double>(to) / kPsPerSec);
        no_cache(res);
        res.set_header("Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
        res.set_content(std::move(text), "text/plain; charset=utf-8");
    });
    for (const char *path : {"/api/recording/start", "/api/recording/stop"})
        http_->Get(path, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Allow", "POST");
            refuse(res, 405, "use POST");
        });
    for (const char *path : {"/api/recording", "/api/recording/scenario"})
        http_->Post(path, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Allow", "GET");
            refuse(res, 405, "use GET");
        });
}

// ---- The board's time line (/api/history) ---------------------------------

namespace {
// Board time in seconds as typed: digits, and at most 12 after a point
// (picoseconds); at most 10^7 s.
bool parse_board_time(const std::string &v, vtime &out)
{
    size_t dot = v.find('.');
    std::string whole = v.substr(0, dot), frac = dot == std::string::npos ? "" : v.substr(dot + 1);
    if (whole.empty() || whole.size() > 8 || frac.size() > 12 || (dot != std::string::npos && frac.empty()))
        return false;
    vtime t = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return false;
        t = t * 10 + static_cast<vtime>(c - '0');
    }
    if (t > 10'000'000) return false;
    t *= kPsPerSec;
    vtime unit = kPsPerSec;
    for (char c : frac) {
        if (c < '0' || c > '9') return false;
        unit /= 10;
        t += unit * static_cast<vtime>(c - '0');
    }
    out = t;
    return true;
}
}  // namespace

bool PanelServer::refuse_in_history(httplib::Response &res)
{
    vtime at;
    {
        std::lock_guard<std::mutex> l(mu_);
        if (run_state_ != RunState::InHistory) return false;
        at = now_;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "the board is back in its history at %.3f s: continue (POST /api/history/continue) to give it input",
                  static_cast<double>(at) / kPsPerSec);
    refuse(res, 409, buf);
    return true;
}

void PanelServer::history_routes()
{
    using Kind = Control::Kind;
    http_->Get("/api/history", [this](const httplib::Request &, httplib::Response &res) {
        Control c;
        c.kind = Kind::HistoryInfo;
        no_cache(res);
        control(c, res);
    });
    bodyless_["/api/history/go"] = [this](const httplib::Request &req, httplib::Response &res) {
        Control c;
        c.kind = Kind::HistoryGo;
        const bool at = req.has_param("at"), count = req.has_param("instruction");
        const char *how = "history/go: either at=BOARD_SECONDS or instruction=COUNT";
        if (at == count) return refuse(res, 400, how);
        if (count) {
            unsigned long long n = 0;
            if (req.get_param_value_count("instruction") != 1 || !decimal(req.get_param_value("instruction"), ~0ull, n))
                return refuse(res, 400, "instruction: a count, 0 to 18446744073709551615");
            c.by_count = true;
            c.count = n;
        } else if (req.get_param_value_count("at") != 1 || !parse_board_time(req.get_param_value("at"), c.at)) {
            return refuse(res, 400, "at: board seconds, 0 to 10000000, at most 12 digits after the point");
        }
        control(c, res);
    };
    bodyless_["/api/history/continue"] = [this](const httplib::Request &, httplib::Response &res) {
        Control c;
        c.kind = Kind::HistoryContinue;
        control(c, res);
    };
    for (const char *path : {"/api/history/go", "/api/history/continue"})
        http_->Get(path, [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Allow", "POST");
            refuse(res, 405, "use POST");
        });
    http_->Post("/api/history", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Allow", "GET");
        refuse(res, 405, "use GET");
    });
}

bool PanelServer::push(const Input &in)
{
    std::lock_guard<std::mutex> l(mu_);
    if (inputs_.size() >= kMaxInputs) return false;
    inputs_.push_back(in);
    return true;
}

namespace {
void queued(httplib::Response &res, bool ok)
{
    if (ok) return res.set_content("ok\n", "text/plain");
    refuse(res, 429, "input queue full: " + std::to_string(PanelServer::kMaxInputs) +
                         " touches and key presses wait for the board; try again later");
}
}  // namespace

void PanelServer::touch(const httplib::Request &req, httplib::Response &res)
{
    if (refuse_in_history(res)) return;
    std::string action = req.get_param_value("action");
    long lx = 0, ly = 0;
    if (!int_param(req, "x", 0, kWidth - 1, lx)) return refuse(res, 400, "x: 0 to 319");
    if (!int_param(req, "y", 0, kHeight - 1, ly)) return refuse(res, 400, "y: 0 to 239");
    int x = static_cast<int>(lx), y = static_cast<int>(ly);
    Input::Kind kind;
    if (action == "down") kind = Input::TouchDown;
    else if (action == "move") kind = Input::TouchMove;
    else if (action == "up") kind = Input::TouchUp;
    else return refuse(res, 400, "action: down, move or up");
    queued(res, push({kind, x, y}));
}

void PanelServer::key(const httplib::Request &req, httplib::Response &res)
{
    if (refuse_in_history(res)) return;
    std::string action = req.get_param_value("action");
    long k = 0;
    if (!int_param(req, "key", 0, KeypadMatrix::kKeys - 1, k)) return refuse(res, 400, "key: 0 to 15");
    Input::Kind kind;
    if (action == "down") kind = Input::KeyDown;
    else if (action == "up") kind = Input::KeyUp;
    else return refuse(res, 400, "action: down or up");
    queued(res, push({kind, static_cast<int>(k), 0}));
}

void PanelServer::console(const std::string &text, vtime at)
{
    std::lock_guard<std::mutex> l(mu_);
    console_ += text;
    if (console_.size() > kConsoleKeep) {
        size_t drop = console_.size() - kConsoleKeep / 2;
        console_.erase(0, drop);
        console_base_ += drop;
    }
    if (at == kNever) at = now_;
    for (char c : text) {
        if (line_start_) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "[%11.6f] ", static_cast<double>(at) / kPsPerSec);
            stamped_ += stamp;
        }
        stamped_ += c;
        line_start_ = c == '\n';
    }
    if (stamped_.size() > kConsoleKeep) {
        size_t cut = stamped_.find('\n', stamped_.size() - kConsoleKeep / 2);
        stamped_.erase(0, cut == std::string::npos ? stamped_.size() - kConsoleKeep / 2 : cut + 1);
    }
    note_fatal(text);
}

// The firmware's fatal-error handler prints its report and then only
// blinks: the report is kept from its first line to the end of the next
// one, the address (mu_ held).
void PanelServer::note_fatal(const std::string &text)
{
    static const std::string mark = "*** ERROR FATAL: ";
    if (!firmware_fatal_.empty()) return;
    fatal_scan_ += text;
    size_t at = fatal_scan_.find(mark);
    if (at == std::string::npos) {
        if (fatal_scan_.size() > mark.size()) fatal_scan_.erase(0, fatal_scan_.size() - mark.size());
        return;
    }
    size_t first = fatal_scan_.find('\n', at);
    size_t second = first == std::string::npos ? first : fatal_scan_.find('\n', first + 1);
    // An address line that never ends still gives a bounded report.
    if (second == std::string::npos && fatal_scan_.size() - at < 512) return;
    firmware_fatal_ = fatal_scan_.substr(at, std::min<size_t>(second == std::string::npos ? 512 : second - at, 512));
    fatal_scan_.clear();
}

void PanelServer::set_run_state(RunState s, const std::string &report)
{
    std::lock_guard<std::mutex> l(mu_);
    run_state_ = s;
    report_ = report;
}

void PanelServer::set_debugger(bool attached)
{
    std::lock_guard<std::mutex> l(mu_);
    debugger_ = attached;
}

void PanelServer::board_replaced(const std::string &what, vtime now)
{
    {
        std::lock_guard<std::mutex> l(mu_);
        ++boot_;
        boot_why_ = what;
        firmware_fatal_.clear();
        fatal_scan_.clear();
        report_.clear();
        now_ = now;
    }
    char line[160];
    std::snprintf(line, sizeof line, "\n-- board %s at board time %.3f s --\n", what.c_str(),
                  static_cast<double>(now) / kPsPerSec);
    console(line, now);
    // Nothing is held on the new board.
    touch_held_ = false;
    touch_down_at_ = touch_free_at_ = 0;
    key_released_at_ = 0;
    for (bool &h : key_held_) h = false;
    for (vtime &t : key_down_at_) t = 0;
}

void PanelServer::serve_controls(const std::function<Reply(const Control &)> &serve)
{
    for (;;) {
        std::shared_ptr<Pending> p;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (controls_.empty()) return;
            p = controls_.front();
            controls_.pop_front();
        }
        Reply r = serve(p->c);
        {
            std::lock_guard<std::mutex> l(mu_);
            p->r = std::move(r);
            p->done = true;
        }
        control_done_.notify_all();
    }
}

bool PanelServer::controls_waiting()
{
    std::lock_guard<std::mutex> l(mu_);
    return !controls_.empty();
}

void PanelServer::control(const Control &c, httplib::Response &res)
{
    auto p = std::make_shared<Pending>();
    p->c = c;
    std::unique_lock<std::mutex> l(mu_);
    if (controls_.size() >= kMaxControls)
        return refuse(res, 429, "run controls full: " + std::to_string(kMaxControls) + " wait for the board; try again later");
    controls_.push_back(p);
    if (!control_done_.wait_for(l, kControlWait, [&] { return p->done || stopping_.load(); })) {
        // Taken back, so that the board does not act on it after this
        // answer; one the board is serving already is waited for.
        auto it = std::find(controls_.begin(), controls_.end(), p);
        if (it != controls_.end()) {
            controls_.erase(it);
            return refuse(res, 503, "the board did not take the control within 5 s (is a debugger holding it?)");
        }
        control_done_.wait(l, [&] { return p->done || stopping_.load(); });
    }
    if (!p->done) return refuse(res, 503, "the emulator is stopping");
    res.status = p->r.status;
    if (!p->r.filename.empty())
        res.set_header("Content-Disposition", "attachment; filename=\"" + p->r.filename + "\"");
    res.set_content(std::move(p->r.body), p->r.type.c_str());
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
    published_at_ = std::chrono::steady_clock::now();
}

std::string PanelServer::apply_input(Board &m)
{
    const vtime now = m.now();
    recorder_.clock(now);
    std::lock_guard<std::mutex> l(mu_);
    // In order; the first input the board's time does not allow yet holds
    // back all that follow it.
    while (!inputs_.empty()) {
        const Input &in = inputs_.front();
        switch (in.kind) {
        case Input::TouchDown:
        case Input::TouchMove:
            if (touch_held_) {
                m.inputs().touch_press(in.a, in.b, now);
                recorder_.touch_move(in.a, in.b, now);
            } else if (in.kind == Input::TouchDown) {
                if (now < touch_free_at_ + kTouchGap && touch_free_at_ != 0) return take_typed(m);
                touch_down_at_ = now;
                touch_held_ = true;
                m.inputs().touch_press(in.a, in.b, now);
                recorder_.touch_down(in.a, in.b, now);
            }  // else a move without a press
            break;
        case Input::TouchUp:
            if (!touch_held_) break;
            if (now < touch_down_at_ + kMinTouch) return take_typed(m);
            touch_held_ = false;
            touch_free_at_ = now;
            m.inputs().touch_release(now);
            recorder_.touch_up(now);
            break;
        case Input::KeyDown:
            if (key_held_[in.a]) break;  // a second page pressing the same key
            // The gap follows the release of any key: the kiosk takes a new
            // press only after a poll that saw no key down.
            if (key_released_at_ != 0 && now < key_released_at_ + kKeyGap) return take_typed(m);
            key_held_[in.a] = true;
            key_down_at_[in.a] = now;
            m.inputs().key_press(in.a, now);
            recorder_.key_down(in.a, now);
            break;
        case Input::KeyUp:
            if (!key_held_[in.a]) break;
            if (now < key_down_at_[in.a] + kMinKeyHold) return take_typed(m);
            key_held_[in.a] = false;
            key_released_at_ = now;
            m.inputs().key_release(in.a, now);
            recorder_.key_up(in.a, now);
            break;
        }
        inputs_.pop_front();
    }
    return take_typed(m);
}

// Console text, as much as the UART has room for now (mu_ held).
std::string PanelServer::take_typed(Board &m)
{
    size_t waiting = m.uart0().rx_pending();
    if (typed_.empty() || waiting >= kUartFeed) return {};
    size_t n = std::min(typed_.size(), kUartFeed - waiting);
    std::string out = typed_.substr(0, n);
    typed_.erase(0, n);
    return out;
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
    static const char *const states[] = {"running", "paused", "debugger-halted", "debugger-waiting", "fatal",
                                         "history"};
    // The firmware's own fatal error leaves the board running (it blinks).
    bool fatal = run_state_ == RunState::Fatal || !firmware_fatal_.empty();
    // The board thread publishes every 20 ms while it runs: silent for half
    // a second with a debugger attached, it is held by the debugger.
    bool held = debugger_ && run_state_ == RunState::Running &&
                std::chrono::steady_clock::now() - published_at_ > std::chrono::milliseconds(500);
    j += ",\"run_state\":\"";
    j += fatal ? "fatal" : held ? "debugger-halted" : states[static_cast<int>(run_state_)];
    j += "\",\"report\":";
    json_string(j, !report_.empty() ? report_ : firmware_fatal_);
    j += ",\"run\":\"" + run_id_ + "\",\"boot\":" + std::to_string(boot_) + ",\"boot_why\":";
    json_string(j, boot_why_);
    j += ",\"profiling\":";
    j += profile_.empty() ? "false" : "true";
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
