#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "png.h"
#include "segs.h"
#include "ts.h"
#include "uart.h"

namespace sim::scenario {

namespace {

constexpr unsigned kWidth = LcdController::kPanelWidth;
constexpr unsigned kHeight = LcdController::kPanelHeight;

// Defaults, chosen for the kiosk's 50 ms input tasks: a key held 150 ms is
// seen by at least two of their passes, and 150 ms released lets them see
// it go up before the next stroke. A touch of 200 ms outlasts the touch
// task's wait before it samples the position; the task reports it 100 ms
// after the release and looks for the release again 50 ms later, so a
// touch that begins sooner than that after the last one is not seen.
constexpr vtime kKeyHold = 150'000'000'000;
constexpr vtime kKeyGap = 150'000'000'000;
constexpr vtime kTouchHold = 200'000'000'000;
constexpr vtime kTouchGap = 200'000'000'000;
constexpr vtime kExpectWithin = 2'000'000'000'000;
constexpr vtime kOperatorWithin = 10'000'000'000'000;
constexpr vtime kCalibrationTouch = 100'000'000'000;
// Longest single run of the board, so that whoever stands in for run_until
// (a debugger) is asked again often.
constexpr vtime kSlice = 10'000'000'000;

std::string fmt_time(vtime t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(t) / 1e12);
    return buf;
}

std::string fmt_span(vtime t)
{
    char buf[32];
    if (t % 1'000'000'000'000 == 0)
        std::snprintf(buf, sizeof buf, "%llu s", static_cast<unsigned long long>(t / 1'000'000'000'000));
    else if (t % 1'000'000'000 == 0)
        std::snprintf(buf, sizeof buf, "%llu ms", static_cast<unsigned long long>(t / 1'000'000'000));
    else
        std::snprintf(buf, sizeof buf, "%.6f s", static_cast<double>(t) / 1e12);
    return buf;
}

std::string printable(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c < 32 || c >= 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out;
}

// --- lexing ----------------------------------------------------------------

struct Token {
    std::string text;
    bool quoted = false;  // "..."
    bool regex = false;   // /.../
};

bool lex(const std::string &line, std::vector<Token> &out, std::string &error)
{
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        if (c == '#') break;
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') { closed = true; break; }
                if (d != '\\') { t.text += d; continue; }
                if (i >= line.size()) break;
                char e = line[i++];
                switch (e) {
                case 'n': t.text += '\n'; break;
                case 't': t.text += '\t'; break;
                case 'r': t.text += '\r'; break;
                case '\\': t.text += '\\'; break;
                case '"': t.text += '"'; break;
                case 'x': {
                    if (i + 2 > line.size() || !std::isxdigit(static_cast<unsigned char>(line[i])) ||
                        !std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                        error = "\\x needs two hexadecimal digits";
                        return false;
                    }
                    t.text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                    i += 2;
                    break;
                }
                default: error = std::string("unknown escape \\") + e; return false;
                }
            }
            if (!closed) { error = "unterminated string"; return false; }
        } else if (c == '/' && !out.empty() && out.size() == 1) {
            // A regular expression, only as the argument of expect; \/ is a slash.
            t.regex = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '/') { closed = true; break; }
                if (d == '\\' && i < line.size() && line[i] == '/') { t.text += '/'; ++i; continue; }
                t.text += d;
                if (d == '\\' && i < line.size()) t.text += line[i++];
            }
            if (!closed) { error = "unterminated regular expression"; return false; }
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#')
                t.text += line[i++];
        }
        out.push_back(t);
    }
    return true;
}

bool parse_duration(const std::string &s, vtime &out)
{
    size_t n = 0;
    while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '.')) ++n;
    if (n == 0) return false;
    std::string num = s.substr(0, n), unit = s.substr(n);
    double scale;
    if (unit == "s") scale = 1e12;
    else if (unit == "ms") scale = 1e9;
    else if (unit == "us") scale = 1e6;
    else return false;
    char *end = nullptr;
    double v = std::strtod(num.c_str(), &end);
    if (*end != '\0' || v < 0 || v > 1e6) return false;
    out = static_cast<vtime>(v * scale + 0.5);
    return true;
}

bool parse_int(const std::string &s, int lo, int hi, int &out)
{
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::atoi(s.c_str());
    return out >= lo && out <= hi;
}

int key_code(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The glyph names SevenSegment::decode gives, from what a scenario writes.
bool parse_glyph(const std::string &s, std::string &out)
{
    if (s == "blank") { out = s; return true; }
    if (s.size() != 1 || key_code(s[0]) < 0) return false;
    static const char *names[16] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                    "8", "9", "A", "b", "C", "d", "E", "F"};
    out = names[key_code(s[0])];
    return true;
}

bool parse_weekday(const std::string &s, int &out)
{
    static const char *names[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    for (int i = 0; i < 7; ++i) {
        std::string lower = s;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == names[i]) { out = i + 1; return true; }
    }
    return parse_int(s, 1, 7, out);
}

// "a:b:c" or "a/b/c" into three numbers.
bool parse_triple(const std::string &s, char sep, int v[3])
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == sep) { parts.push_back(cur); cur.clear(); }
        else cur += c;
    }
    parts.push_back(cur);
    if (parts.size() != 3) return false;
    for (int i = 0; i < 3; ++i)
        if (!parse_int(parts[static_cast<size_t>(i)], 0, 99, v[i])) return false;
    return true;
}

bool parse_step(const std::vector<Token> &t, Step &s, std::string &error)
{
    const std::string &op = t[0].text;
    size_t i = 1;
    auto need = [&](const char *what) -> const Token * {
        if (i >= t.size()) { error = op + " needs " + what; return nullptr; }
        return &t[i++];
    };
    // Options after the positional arguments: a name and a value, each name
    // at most once, only the names the step allows.
    std::map<std::string, std::string> opt;
    auto options = [&](std::initializer_list<const char *> allowed) {
        while (i < t.size()) {
            std::string name = t[i].text;
            bool ok = !t[i].quoted && !t[i].regex &&
                      std::any_of(allowed.begin(), allowed.end(),
                                  [&](const char *a) { return name == a; });
            if (!ok) { error = "unexpected '" + name + "' after " + op; return false; }
            if (opt.count(name)) { error = name + " given twice"; return false; }
            if (i + 1 >= t.size()) { error = name + " needs a value"; return false; }
            opt[name] = t[i + 1].text;
            i += 2;
        }
        return true;
    };
    auto duration = [&](const char *name, vtime &out, vtime dflt) {
        out = dflt;
        auto it = opt.find(name);
        if (it == opt.end()) return true;
        if (!parse_duration(it->second, out)) {
            error = std::string(name) + ": '" + it->second + "' is not a time (like 100ms, 2s, 1.5s, 500us)";
            return false;
        }
        return true;
    };

    if (op == "calibrate") {
        s.op = Op::Calibrate;
        return options({"within"}) && duration("within", s.within, kOperatorWithin);
    }
    if (op == "setup") {
        s.op = Op::Setup;
        const Token *tm = need("a time HH:MM:SS");
        if (!tm) return false;
        const Token *dt = need("a date DD/MM/YY");
        if (!dt) return false;
        const Token *wd = need("a day of the week (1-7 or mon..sun)");
        if (!wd) return false;
        int a[3], b[3];
        if (!parse_triple(tm->text, ':', a) || a[0] > 23 || a[1] > 59 || a[2] > 59) {
            error = "'" + tm->text + "' is not a time HH:MM:SS";
            return false;
        }
        if (!parse_triple(dt->text, '/', b) || b[0] < 1 || b[0] > 31 || b[1] < 1 || b[1] > 12) {
            error = "'" + dt->text + "' is not a date DD/MM/YY";
            return false;
        }
        int w;
        if (!parse_weekday(wd->text, w)) {
            error = "'" + wd->text + "' is not a day of the week (1-7 or mon..sun)";
            return false;
        }
        int c[7] = {a[0], a[1], a[2], b[0], w, b[1], b[2]};
        std::copy(c, c + 7, s.clock);
        return options({"within"}) && duration("within", s.within, kOperatorWithin);
    }
    if (op == "send") {
        s.op = Op::Send;
        const Token *v = need("a quoted text");
        if (!v) return false;
        if (!v->quoted) { error = "send needs a quoted text"; return false; }
        s.str = v->text;
        return options({});
    }
    if (op == "expect") {
        const Token *v = need("a quoted text or a /regular expression/");
        if (!v) return false;
        if (!v->quoted && !v->regex) { error = "expect needs a quoted text or a /regular expression/"; return false; }
        s.op = v->regex ? Op::ExpectRegex : Op::Expect;
        s.str = v->text;
        if (v->regex) {
            try {
                std::regex re(s.str);
            } catch (const std::regex_error &e) {
                error = "bad regular expression: " + std::string(e.what());
                return false;
            }
        }
        return options({"within"}) && duration("within", s.within, kExpectWithin);
    }
    if (op == "touch") {
        s.op = Op::Touch;
        const Token *x = need("x and y");
        if (!x) return false;
        const Token *y = need("y");
        if (!y) return false;
        if (!parse_int(x->text, 0, static_cast<int>(kWidth) - 1, s.x) ||
            !parse_int(y->text, 0, static_cast<int>(kHeight) - 1, s.y)) {
            error = "touch needs x 0-319 and y 0-239";
            return false;
        }
        return options({"for", "gap"}) && duration("for", s.hold, kTouchHold) &&
               duration("gap", s.gap, kTouchGap);
    }
    if (op == "key" || op == "coin" || op == "type") {
        const Token *v = need(op == "coin" ? "a value: 10, 20, 50 or 100" : "keys 0-9, A-F");
        if (!v) return false;
        if (op == "coin") {
            static const std::map<std::string, char> coins = {{"10", 'C'}, {"20", 'D'}, {"50", 'E'}, {"100", 'F'}};
            auto it = coins.find(v->text);
            if (it == coins.end()) { error = "a coin is 10, 20, 50 or 100"; return false; }
            s.str = std::string(1, it->second);
            s.op = Op::Key;
        } else {
            s.str = v->text;
            bool ok = !s.str.empty() && (op == "type" || s.str.size() == 1) &&
                      std::all_of(s.str.begin(), s.str.end(), [](char c) { return key_code(c) >= 0; });
            if (!ok) {
                error = op == "key" ? "key needs one key: 0-9 or A-F" : "type needs keys 0-9, A-F";
                return false;
            }
            s.op = op == "key" ? Op::Key : Op::Type;
        }
        return options({"for", "gap"}) && duration("for", s.hold, kKeyHold) &&
               duration("gap", s.gap, kKeyGap);
    }
    if (op == "wait") {
        s.op = Op::Wait;
        const Token *v = need("a time");
        if (!v) return false;
        if (!parse_duration(v->text, s.hold)) {
            error = "'" + v->text + "' is not a time (like 100ms, 2s, 1.5s, 500us)";
            return false;
        }
        return options({});
    }
    if (op == "digit") {
        s.op = Op::Digit;
        const Token *v = need("a glyph: 0-9, A-F or blank");
        if (!v) return false;
        if (!parse_glyph(v->text, s.str)) { error = "a glyph is 0-9, A-F or blank"; return false; }
        return options({"for", "within"}) && duration("for", s.hold, 0) && duration("within", s.within, 0);
    }
    if (op == "led") {
        s.op = Op::Led;
        const Token *w = need("left, right or both");
        if (!w) return false;
        const Token *st = need("on or off");
        if (!st) return false;
        if (w->text == "left") s.x = Leds::kLeft;
        else if (w->text == "right") s.x = Leds::kRight;
        else if (w->text == "both") s.x = Leds::kBoth;
        else { error = "led needs left, right or both"; return false; }
        if (st->text == "on") s.y = 1;
        else if (st->text == "off") s.y = 0;
        else { error = "led needs on or off"; return false; }
        return options({"for", "within"}) && duration("for", s.hold, 0) && duration("within", s.within, 0);
    }
    if (op == "screenshot") {
        s.op = Op::Screenshot;
        const Token *v = need("a file name");
        if (!v) return false;
        s.str = v->text;
        return options({});
    }
    if (op == "screen") {
        s.op = Op::Screen;
        const Token *v = need("a PNG file");
        if (!v) return false;
        s.str = v->text;
        if (!options({"mask", "tolerance", "pixels", "within"})) return false;
        if (opt.count("mask")) s.mask = opt["mask"];
        if (opt.count("tolerance") && !parse_int(opt["tolerance"], 0, 255, s.tolerance)) {
            error = "tolerance is 0-255";
            return false;
        }
        int px = 0;
        if (opt.count("pixels") && !parse_int(opt["pixels"], 0, static_cast<int>(kWidth * kHeight), px)) {
            error = "pixels is a count of pixels";
            return false;
        }
        s.max_pixels = static_cast<unsigned>(px);
        return duration("within", s.within, 0);
    }
    // A binary file's "line" may be long and unprintable.
    error = "unknown step '" + printable(op.substr(0, 40)) + (op.size() > 40 ? "...'" : "'");
    return false;
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool parse(const std::string &text, const std::string &name, Script &out, std::string &error)
{
    out.name = name;
    out.steps.clear();
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<Token> tokens;
        std::string why;
        Step s;
        if (!lex(line, tokens, why) || (!tokens.empty() && !parse_step(tokens, s, why))) {
            error = name + ":" + std::to_string(n) + ": " + why;
            return false;
        }
        if (tokens.empty()) continue;
        s.line = n;
        // The step as written, for messages: the line up to a comment.
        std::string shown;
        bool in_quote = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (c == '"' && (i == 0 || line[i - 1] != '\\')) in_quote = !in_quote;
            if (c == '#' && !in_quote) break;
            shown += c;
        }
        s.text = trim(shown);
        out.steps.push_back(s);
    }
    // An empty script would pass without looking at anything: most likely
    // the wrong file.
    if (out.steps.empty()) {
        error = name + ":" + std::to_string(n + 1) + ": no steps (the file is empty or only comments)";
        return false;
    }
    return true;
}

bool load(const std::string &path, Script &out, std::string &error)
{
    // Read with plain stdio so that a directory or an I/O error is told
    // apart from an empty file.
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool bad = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (bad) {
        error = path + ": cannot be read: " + std::strerror(err);
        return false;
    }
    return parse(text, path, out, error);
}

const std::vector<CalibrationMark> &calibration_marks()
{
    static const std::vector<CalibrationMark> marks = {{0, 0}, {319, 239}, {160, 120}};
    return marks;
}

std::string setup_answers(const int clock[7])
{
    std::string s;
    for (int i = 0; i < 7; ++i) s += std::to_string(clock[i]) + "\n";
    return s;
}

// --- running -----------------------------------------------------------------

Runner::Runner(Board &m, RunOptions opts) : m_(m), opts_(std::move(opts))
{
    if (!opts_.run) opts_.run = [this](vtime t) { return m_.core().run_until(t); };
    m_.uart0().on_tx.subscribe([this](uint8_t b) {
        console_ += static_cast<char>(b);
        if (opts_.console) opts_.console(b);
    });
}

bool Runner::advance(vtime until, std::string &why)
{
    while (m_.now() < until) {
        StopReason r = opts_.run(std::min(until, m_.now() + kSlice));
        if (r == StopReason::Fault) {
            why = "the board stopped: " + m_.core().fault_text();
            return false;
        }
        if (r == StopReason::Halted) {
            why = "the board idles with nothing left to wake it";
            return false;
        }
    }
    return true;
}

bool Runner::wait_until(const std::function<bool()> &ready, vtime timeout, std::string &why)
{
    vtime until = m_.now() + timeout;
    for (;;) {
        if (ready()) return true;
        if (m_.now() >= until) return false;
        if (!advance(std::min(until, m_.now() + kSlice / 10), why)) return false;
    }
}

std::string Runner::out_path(const std::string &file) const
{
    if (!file.empty() && file[0] == '/') return file;
    return opts_.out_dir + "/" + file;
}

std::string Runner::in_path(const std::string &file) const
{
    if (!file.empty() && file[0] == '/') return file;
    return opts_.base_dir + "/" + file;
}

std::string Runner::console_tail() const
{
    std::string rest = console_.substr(cursor_);
    const size_t kMax = 600;
    if (rest.size() > kMax) rest = "..." + rest.substr(rest.size() - kMax);
    return rest.empty() ? "nothing" : "\"" + printable(rest) + "\"";
}

bool Runner::stroke(int key, vtime hold, vtime gap, std::string &why)
{
    m_.keypad().tap(key, hold);
    return advance(m_.now() + hold + gap, why);
}

bool Runner::calibrate(const Step &s, std::string &why)
{
    uint32_t fb = 0;
    try {
        fb = m_.symbol("lcd_buffer");
    } catch (const std::exception &) {
        why = "the image has no frame buffer lcd_buffer";
        return false;
    }
    // Two pixels a byte, 160 bytes a line; the even x in the high nibble.
    auto ink = [&](const CalibrationMark &mk) {
        uint8_t b = m_.core().read8(fb + mk.x / 2 + mk.y * (kWidth / 2));
        return (mk.x % 2 == 0 ? b >> 4 : b & 0xF) != 0;
    };
    const char *names[] = {"top-left corner", "bottom-right corner", "cross"};
    int i = 0;
    for (const CalibrationMark &mk : calibration_marks()) {
        const char *name = names[i++];
        if (!wait_until([&] { return ink(mk); }, s.within, why)) {
            if (why.empty())
                why = std::string("no calibration mark (") + name + ") at (" + std::to_string(mk.x) +
                      ", " + std::to_string(mk.y) + ") within " + fmt_span(s.within);
            return false;
        }
        if (opts_.log) opts_.log("  calibration: touching the " + std::string(name));
        m_.touch().touch(static_cast<int>(mk.x), static_cast<int>(mk.y), kCalibrationTouch);
        if (!wait_until([&] { return !ink(mk); }, s.within, why)) {
            if (why.empty())
                why = std::string("the calibration mark (") + name + ") was not erased within " +
                      fmt_span(s.within);
            return false;
        }
    }
    return true;
}

bool Runner::setup(const Step &s, std::string &why)
{
    const std::string prompt = "* Hour <= ";
    const std::string done = "*-- Setup configuration completed --*\n";
    size_t at = std::string::npos;
    if (!wait_until([&] { return (at = console_.find(prompt, cursor_)) != std::string::npos; },
                    s.within, why)) {
        if (why.empty()) why = "no set-up dialog within " + fmt_span(s.within) + "; the console showed " + console_tail();
        return false;
    }
    std::string answers = setup_answers(s.clock);
    if (opts_.log) opts_.log("  set-up dialog: typing \"" + printable(answers) + "\"");
    m_.uart0().send(answers);
    if (!wait_until([&] { return (at = console_.find(done, cursor_)) != std::string::npos; },
                    s.within, why)) {
        if (why.empty())
            why = "the set-up dialog did not complete within " + fmt_span(s.within) +
                  "; the console showed " + console_tail();
        return false;
    }
    cursor_ = at + done.size();
    return true;
}

bool Runner::expect(const Step &s, std::string &why)
{
    size_t end = 0;
    std::regex re;
    if (s.op == Op::ExpectRegex) re = std::regex(s.str);
    // Searched again only when the console has grown: a costly expression
    // (one that backtracks over the whole text) would otherwise be run on
    // the same text every millisecond of the wait.
    size_t searched = std::string::npos;
    auto found = [&] {
        if (console_.size() == searched) return false;
        searched = console_.size();
        if (s.op == Op::Expect) {
            size_t at = console_.find(s.str, cursor_);
            if (at == std::string::npos) return false;
            end = at + s.str.size();
            return true;
        }
        std::smatch mt;
        auto from = console_.cbegin() + static_cast<std::ptrdiff_t>(cursor_);
        if (!std::regex_search(from, console_.cend(), mt, re)) return false;
        end = cursor_ + static_cast<size_t>(mt.position(0) + mt.length(0));
        return true;
    };
    if (!wait_until(found, s.within, why)) {
        if (why.empty()) why = "not seen within " + fmt_span(s.within) + "; the console showed " + console_tail();
        return false;
    }
    cursor_ = end;
    return true;
}

// Digit and LED steps: the state must begin within `within` and hold for
// `hold`, judged from the devices' histories, so a span is measured from the
// moment the state began, not from when the runner looked.
bool Runner::span(const Step &s, std::string &why)
{
    std::function<std::string(vtime)> seen;
    std::function<bool(vtime)> good;
    std::vector<vtime> changes;
    std::string wanted;
    if (s.op == Op::Digit) {
        SevenSegment &d = m_.segs();
        seen = [&d](vtime t) { return "'" + d.shown_at(t) + "'"; };
        good = [&d, &s](vtime t) { return d.shown_at(t) == s.str; };
        wanted = "the digit showing '" + s.str + "'";
    } else {
        Leds &l = m_.leds();
        seen = [&l](vtime t) {
            return std::string("left ") + (l.lit_at(Leds::kLeft, t) ? "on" : "off") + ", right " +
                   (l.lit_at(Leds::kRight, t) ? "on" : "off");
        };
        good = [&l, &s](vtime t) {
            bool ok = true;
            for (int led : {Leds::kLeft, Leds::kRight})
                if (s.x & led) ok = ok && l.lit_at(led, t) == (s.y != 0);
            return ok;
        };
        const char *which = s.x == Leds::kBoth ? "both LEDs" : s.x == Leds::kLeft ? "the left LED" : "the right LED";
        wanted = std::string(which) + (s.y ? " lit" : " dark");
    }
    auto change_times = [&] {
        std::vector<vtime> v;
        if (s.op == Op::Digit)
            for (const auto &h : m_.segs().history()) v.push_back(h.first);
        else
            for (const auto &h : m_.leds().history()) v.push_back(h.when);
        return v;
    };
    if (!wait_until([&] { return good(m_.now()); }, s.within, why)) {
        if (why.empty())
            why = "waited " + fmt_span(s.within) + " for " + wanted + "; saw " + seen(m_.now());
        return false;
    }
    // When did the state begin? The last change at or before now after which it held.
    vtime begin = m_.now();
    changes = change_times();
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (*it > m_.now()) continue;
        if (!good(*it)) break;
        begin = *it;
    }
    if (s.hold == 0) return true;
    vtime end = begin + s.hold;
    if (end > m_.now() && !advance(end, why)) return false;
    for (vtime t : change_times()) {
        if (t <= begin || t > end) continue;
        if (!good(t)) {
            why = wanted + " from " + fmt_time(begin) + " for only " + fmt_span(t - begin) +
                  " (then " + seen(t) + "), not " + fmt_span(s.hold);
            return false;
        }
    }
    return true;
}

bool Runner::screen(const Step &s, std::string &why, std::string &diff_path)
{
    GreyImage ref, mask;
    std::string err;
    bool missing = false;
    if (!read_png(in_path(s.str), ref, &err)) {
        if (!opts_.update) {
            why = "cannot read " + in_path(s.str) + ": " + err;
            return false;
        }
        // A new reference: made from what the panel shows at the end of the wait.
        ref.width = kWidth;
        ref.height = kHeight;
        ref.pixels.assign(kWidth * kHeight, 0);
        missing = true;
    }
    if (ref.width != kWidth || ref.height != kHeight) {
        why = in_path(s.str) + " is " + std::to_string(ref.width) + "x" + std::to_string(ref.height) +
              ", not 320x240";
        return false;
    }
    if (!s.mask.empty()) {
        if (!read_png(in_path(s.mask), mask, &err)) {
            why = "cannot read " + in_path(s.mask) + ": " + err;
            return false;
        }
        if (mask.width != kWidth || mask.height != kHeight) {
            why = in_path(s.mask) + " is not 320x240";
            return false;
        }
    }
    GreyImage seen;
    unsigned count = 0;
    size_t first = 0;
    // The wait looks every virtual millisecond, and the picture mostly stays
    // as it was: only a changed picture is compared again.
    std::vector<uint8_t> last_levels;
    bool last_result = false;
    auto compare = [&] {
        std::vector<uint8_t> levels = m_.lcd().grey();
        if (!last_levels.empty() && levels == last_levels) return last_result;
        seen = levels_to_image(levels, kWidth, kHeight);
        last_levels = std::move(levels);
        count = 0;
        for (size_t i = 0; i < seen.pixels.size(); ++i) {
            if (!mask.pixels.empty() && mask.pixels[i] < 128) continue;  // black: not compared
            if (std::abs(int(seen.pixels[i]) - int(ref.pixels[i])) <= s.tolerance) continue;
            if (count++ == 0) first = i;
        }
        last_result = !missing && count <= s.max_pixels;
        return last_result;
    };
    std::string run_why;
    if (wait_until(compare, s.within, run_why)) return true;
    if (!run_why.empty()) {
        why = run_why;
        return false;
    }
    if (opts_.update) {
        // What the panel showed at the end of the wait becomes the reference.
        std::string err2;
        if (!write_png(in_path(s.str), seen, &err2)) {
            why = "cannot write " + in_path(s.str) + ": " + err2;
            return false;
        }
        if (opts_.log) opts_.log("  updated " + in_path(s.str));
        return true;
    }
    // The diff: the screen as seen, faded, with every differing pixel black.
    GreyImage d = seen;
    for (size_t i = 0; i < d.pixels.size(); ++i) {
        bool masked = !mask.pixels.empty() && mask.pixels[i] < 128;
        bool differs = !masked && std::abs(int(seen.pixels[i]) - int(ref.pixels[i])) > s.tolerance;
        d.pixels[i] = differs ? 0 : static_cast<uint8_t>(192 + seen.pixels[i] / 4);
    }
    std::string base = s.str;
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    diff_path = out_path(base + ".diff.png");
    std::string seen_path = out_path(base + ".seen.png");
    write_png(diff_path, d, nullptr);
    write_png(seen_path, seen, nullptr);
    unsigned x = static_cast<unsigned>(first % kWidth), y = static_cast<unsigned>(first / kWidth);
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "%u pixel(s) differ (%u allowed); the first at (%u, %u): expected %u, seen %u "
                  "(grey level %u); diff image %s, screen %s",
                  count, s.max_pixels, x, y, ref.pixels[first], seen.pixels[first],
                  15u - seen.pixels[first] / 17u, diff_path.c_str(), seen_path.c_str());
    why = buf;
    return false;
}

bool Runner::step(const Step &s, std::string &why)
{
    switch (s.op) {
    case Op::Calibrate: return calibrate(s, why);
    case Op::Setup: return setup(s, why);
    case Op::Send: m_.uart0().send(s.str); return true;
    case Op::Expect:
    case Op::ExpectRegex: return expect(s, why);
    case Op::Touch:
        m_.touch().touch(s.x, s.y, s.hold);
        return advance(m_.now() + s.hold + s.gap, why);
    case Op::Key:
    case Op::Type:
        for (char c : s.str)
            if (!stroke(key_code(c), s.hold, s.gap, why)) return false;
        return true;
    case Op::Wait: return advance(m_.now() + s.hold, why);
    case Op::Digit:
    case Op::Led: return span(s, why);
    case Op::Screenshot: {
        GreyImage img = levels_to_image(m_.lcd().grey(), kWidth, kHeight);
        std::string err;
        if (!write_png(out_path(s.str), img, &err)) {
            why = "cannot write " + out_path(s.str) + ": " + err;
            return false;
        }
        return true;
    }
    case Op::Screen: {
        std::string diff;
        return screen(s, why, diff);
    }
    }
    why = "unknown step";
    return false;
}

Result Runner::run(const Script &sc)
{
    Result r;
    for (const Step &s : sc.steps) {
        std::string why;
        std::string diff;
        bool ok = s.op == Op::Screen ? screen(s, why, diff) : step(s, why);
        if (!ok) {
            r.ok = false;
            r.line = s.line;
            r.diff_image = diff;
            r.message = sc.name + ":" + std::to_string(s.line) + ": " + s.text + ": " + why +
                        " (at " + fmt_time(m_.now()) + " of virtual time)";
            return r;
        }
        if (opts_.log) opts_.log(sc.name + ":" + std::to_string(s.line) + ": ok at " + fmt_time(m_.now()) + ": " + s.text);
    }
    return r;
}

}  // namespace sim::scenario
