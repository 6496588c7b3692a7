/*
 * Reads a scenario, a text with one step a line, and plays it on a simulated board in virtual
 * time. parse() splits each line into tokens with lex(), and parse_step() has a step parser turn
 * them into one op of a variant, so a bad script is refused before the board moves. Runner::run()
 * then visits the ops in order through Act and stops at the first failure. The steps move the
 * board through advance() and wait_until(). Console output gathers in `console_`, and `cursor_`
 * marks how much of it earlier steps have used up.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <re2/re2.h>

#include "keypad.h"
#include "lcd.h"
#include "leds.h"
#include "png.h"
#include "segs.h"
#include "ts.h"
#include "uart.h"

namespace sim::scenario {

namespace {

// Several messages below spell the size out as 320x240 or 0-319 and 0-239, so they have to change
// with these.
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
// Virtual time counts picoseconds, 1'000'000'000'000 to the second: this is 2 s, and the limit for
// calibrate and setup below is 10 s.
constexpr vtime kExpectWithin = 2'000'000'000'000;
constexpr vtime kOperatorWithin = 10'000'000'000'000;
// Longest single run of the board, so that whoever stands in for run_until
// (a debugger) is asked again often.
constexpr vtime kSlice = 10'000'000'000;
// How often a wait looks at the board.
constexpr vtime kLook = kSlice / 10;

std::string fmt_time(vtime t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(t) / 1e12);
    return buf;
}

// Takes the largest unit that divides the span evenly, so nothing is rounded away from whole
// milliseconds: 2 s prints as "2 s", 1.5 s as "1500 ms", and 500 us falls through to "0.000500 s".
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

// Each escape made here is one that lex_quoted reads back, so console text from a failure message
// can be pasted into a quoted text. A carriage return, for example, comes out as \x0d.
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

// A scenario's text in a message: control bytes escaped, so that a line
// from a binary file stays one line of printable text.
std::string escape_controls(const std::string &s)
{
    // Unlike printable(), this leaves backslashes and bytes from 128 up as they are: UTF-8 stays
    // readable, and text that already went through printable() is not escaped a second time.
    std::string out;
    for (unsigned char c : s) {
        if (c < 32 || c == 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out;
}

// --- lexing ----------------------------------------------------------------

struct Token {
    // Without its quotes or slashes; the two flags below keep how it was written. They let a step
    // insist on a quoted text and keep a quoted word from passing as an option's name.
    std::string text;
    bool quoted = false;  // "..."
    bool regex = false;   // /.../
};

// A quoted text from line[i] (just after its opening quote) to its closing
// quote, escapes decoded; i ends after it.
bool lex_quoted(const std::string &line, size_t &i, std::string &text, std::string &error)
{
    while (i < line.size()) {
        char d = line[i++];
        if (d == '"') return true;
        if (d != '\\') { text += d; continue; }
        // A backslash as the last character of the line has nothing to escape; the text counts as
        // unterminated.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        case '"': text += '"'; break;
        case 'x':
            // The length is tested first, so both digits exist before they are read. \x41 gives
            // 'A', and \x00 gives a NUL byte that stays in the text.
            if (i + 2 > line.size() || !std::isxdigit(static_cast<unsigned char>(line[i])) ||
                !std::isxdigit(static_cast<unsigned char>(line[i + 1]))) {
                error = "\\x needs two hexadecimal digits";
                return false;
            }
            text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            i += 2;
            break;
        default: error = std::string("unknown escape \\") + e; return false;
        }
    }
    error = "unterminated string";
    return false;
}

// A regular expression from line[i] (just after its opening slash) to its
// closing slash; \/ is a slash.
bool lex_regex(const std::string &line, size_t &i, std::string &text, std::string &error)
{
    while (i < line.size()) {
        char d = line[i++];
        if (d == '/') return true;
        if (d == '\\' && i < line.size() && line[i] == '/') { text += '/'; ++i; continue; }
        text += d;
        // Other escapes are kept whole for RE2, and their second character is taken here so that
        // it is not looked at again. In /a\\/ the two backslashes go in as a pair, and the slash
        // after them closes the expression.
        if (d == '\\' && i < line.size()) text += line[i++];
    }
    error = "unterminated regular expression";
    return false;
}

// Cuts a line into tokens at white space, up to a # outside quotes and regular expressions. A
// blank or comment line gives no tokens and is no error.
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
            // The prefix increment steps over the opening quote and passes `i` itself, which the
            // call leaves just after the closing one.
            if (!lex_quoted(line, ++i, t.text, error)) return false;
        } else if (c == '/' && out.size() == 1 && out[0].text == "expect") {
            // A regular expression, only as the argument of expect: elsewhere
            // a leading slash begins an absolute path.
            t.regex = true;
            if (!lex_regex(line, ++i, t.text, error)) return false;
        } else {
            // A bare word ends at white space or at a #, so a file name with either in it has to
            // be quoted.
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != '#')
                t.text += line[i++];
        }
        out.push_back(t);
    }
    return true;
}

// The unit is required: "100ms" and "1.5s" are times, a plain "100" is not. `out` is written only
// on success.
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
    // strtod has to use up the whole number, which refuses "1.2.3" and a lone point. The limit
    // applies before scaling: 1e6 s makes 1e18 ps, which still fits 64 bits.
    if (*end != '\0' || v < 0 || v > 1e6) return false;
    out = static_cast<vtime>(v * scale + 0.5);
    return true;
}

// Digits alone, without a sign. Nine of them at most keep the value below 1,000,000,000, so atoi
// cannot overflow an int. `out` is also written when the value is out of range, so callers go by
// the result.
bool parse_int(const std::string &s, int lo, int hi, int &out)
{
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::atoi(s.c_str());
    return out >= lo && out <= hi;
}

// Keys are hexadecimal digits in either case, '7' giving 7 and 'c' giving 12; -1 stands for
// anything else.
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
    // Both cases of a letter end in the one spelling of this table, since the digit step compares
    // strings: "B" and "b" both become "b".
    static const char *names[16] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                    "8", "9", "A", "b", "C", "d", "E", "F"};
    out = names[key_code(s[0])];
    return true;
}

// Monday is 1 and Sunday 7. Names are matched whatever their case, so "Wed", "wed" and "3" all
// give 3.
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
    // The last part has no separator after it and is added here. "12:30:" thus has three parts,
    // the last of them empty, which parse_int refuses. The range is a loose 0-99; callers narrow
    // it.
    parts.push_back(cur);
    if (parts.size() != 3) return false;
    for (int i = 0; i < 3; ++i)
        if (!parse_int(parts[static_cast<size_t>(i)], 0, 99, v[i])) return false;
    return true;
}

// A step's words after its name: the positional arguments, then options
// (a name and a value, each name at most once, only the names the step
// allows). Every failure leaves its message in `error`.
class Args {
public:
    // Keeps references to the tokens and the error text, so both have to outlive it, and there
    // must be at least one token. Reading starts at index 1, after the step's name.
    Args(const std::vector<Token> &t, std::string &error) : t_(t), op_(t[0].text), error_(error) {}

    const std::string &op() const { return op_; }
    // The next positional argument; null (with "OP needs WHAT") if there is none.
    const Token *need(const char *what)
    {
        if (i_ >= t_.size()) { error_ = op_ + " needs " + what; return nullptr; }
        return &t_[i_++];
    }
    // Takes the remaining tokens as pairs, so it comes after the last need() and before duration()
    // or option(). A step without options calls it with an empty list to refuse stray words.
    bool options(std::initializer_list<const char *> allowed)
    {
        while (i_ < t_.size()) {
            std::string name = t_[i_].text;
            bool ok = !t_[i_].quoted && !t_[i_].regex &&
                      std::any_of(allowed.begin(), allowed.end(), [&](const char *a) { return name == a; });
            if (!ok) { error_ = "unexpected '" + name + "' after " + op_; return false; }
            if (opt_.count(name)) { error_ = name + " given twice"; return false; }
            if (i_ + 1 >= t_.size()) { error_ = name + " needs a value"; return false; }
            opt_[name] = t_[i_ + 1].text;
            i_ += 2;
        }
        return true;
    }
    // An absent option is a success with the default; false means that the option was given but is
    // no time.
    bool duration(const char *name, vtime &out, vtime dflt)
    {
        out = dflt;
        auto it = opt_.find(name);
        if (it == opt_.end()) return true;
        if (!parse_duration(it->second, out)) {
            error_ = std::string(name) + ": '" + it->second + "' is not a time (like 100ms, 2s, 1.5s, 500us)";
            return false;
        }
        return true;
    }
    const std::string *option(const char *name) const
    {
        auto it = opt_.find(name);
        return it == opt_.end() ? nullptr : &it->second;
    }
    // Returns false so that a parser can leave its message and its result in one statement.
    bool fail(const std::string &what)
    {
        error_ = what;
        return false;
    }

private:
    const std::vector<Token> &t_;
    const std::string &op_;
    std::string &error_;
    size_t i_ = 1;
    std::map<std::string, std::string> opt_;
};

// The usual shape of a step parser: positional words first, then options, and `out` set from a
// local op. On false the message is in the error text behind Args.
bool parse_calibrate(Args &a, Op &out)
{
    op::Calibrate s;
    if (!a.options({"within"}) || !a.duration("within", s.within, kOperatorWithin)) return false;
    out = s;
    return true;
}

bool parse_setup(Args &a, Op &out)
{
    const Token *tm = a.need("a time HH:MM:SS");
    if (!tm) return false;
    const Token *dt = a.need("a date DD/MM/YY");
    if (!dt) return false;
    const Token *wd = a.need("a day of the week (1-7 or mon..sun)");
    if (!wd) return false;
    int t[3], d[3], w;
    if (!parse_triple(tm->text, ':', t) || t[0] > 23 || t[1] > 59 || t[2] > 59)
        return a.fail("'" + tm->text + "' is not a time HH:MM:SS");
    if (!parse_triple(dt->text, '/', d) || d[0] < 1 || d[0] > 31 || d[1] < 1 || d[1] > 12)
        return a.fail("'" + dt->text + "' is not a date DD/MM/YY");
    if (!parse_weekday(wd->text, w)) return a.fail("'" + wd->text + "' is not a day of the week (1-7 or mon..sun)");
    op::Setup s;
    // Filled by position, with the weekday between day and month: 31/12 and "wed" go in as 31, 3,
    // 12.
    s.clock = kiosk::SetupClock{t[0], t[1], t[2], d[0], w, d[1], d[2]};
    if (!a.options({"within"}) || !a.duration("within", s.within, kOperatorWithin)) return false;
    out = s;
    return true;
}

bool parse_send(Args &a, Op &out)
{
    const Token *v = a.need("a quoted text");
    if (!v) return false;
    // Quotes are required because the text goes to the console exactly as given, spaces and
    // escapes included.
    if (!v->quoted) return a.fail("send needs a quoted text");
    out = op::Send{v->text};
    return a.options({});
}

// Expectations are RE2 expressions: matched in time linear in the text, with
// no recursion however the pattern nests, so a hostile scenario gets an
// answer, not a crash. The compiled program is bounded as well.
constexpr size_t kMaxPattern = 4096;          // bytes of pattern
// Past this budget RE2 reports an error for the pattern instead of compiling it, and compile_regex
// passes that on.
constexpr int64_t kMaxRegexMemory = 1 << 20;  // RE2's budget for the program and its caches

}  // namespace

// Used twice for each regular expression: by parse_expect to refuse a bad one while the script is
// read, and by Runner::expect to match with it. Null comes with the reason in `error`.
std::unique_ptr<RE2> compile_regex(const std::string &pattern, std::string &error)
{
    if (pattern.size() > kMaxPattern) {
        error = "longer than " + std::to_string(kMaxPattern) + " bytes";
        return nullptr;
    }
    RE2::Options o;
    // Keeps RE2 from writing its own message to the log; the caller reports the error with the
    // script's line.
    o.set_log_errors(false);
    o.set_max_mem(kMaxRegexMemory);
    auto re = std::make_unique<RE2>(pattern, o);
    if (!re->ok()) {
        error = re->error();
        if (re->error_code() == RE2::ErrorPatternTooLarge) error += " (too complex)";
        return nullptr;
    }
    return re;
}

namespace {

bool parse_expect(Args &a, Op &out)
{
    const Token *v = a.need("a quoted text or a /regular expression/");
    if (!v) return false;
    if (!v->quoted && !v->regex) return a.fail("expect needs a quoted text or a /regular expression/");
    op::Expect s;
    s.text = v->text;
    s.regex = v->regex;
    if (v->regex) {
        std::string why;
        // Compiled for the check alone and dropped; the op carries the pattern's text.
        if (!compile_regex(s.text, why)) return a.fail("bad regular expression: " + why);
    }
    if (!a.options({"within"}) || !a.duration("within", s.within, kExpectWithin)) return false;
    out = s;
    return true;
}

bool parse_touch(Args &a, Op &out)
{
    const Token *x = a.need("x and y");
    if (!x) return false;
    const Token *y = a.need("y");
    if (!y) return false;
    op::Touch s;
    // Positions are panel pixels counted from 0, so the highest is one less than the width or
    // height.
    if (!parse_int(x->text, 0, static_cast<int>(kWidth) - 1, s.x) ||
        !parse_int(y->text, 0, static_cast<int>(kHeight) - 1, s.y))
        return a.fail("touch needs x 0-319 and y 0-239");
    if (!a.options({"for", "gap"}) || !a.duration("for", s.hold, kTouchHold) || !a.duration("gap", s.gap, kTouchGap))
        return false;
    out = s;
    return true;
}

// key, coin and type.
bool parse_keys(Args &a, Op &out)
{
    // The step's name tells the three apart, and all end as the same op, a string of keys with one
    // hold and one gap for each stroke. "type 12A" with the defaults is three strokes of 150 + 150
    // ms, 900 ms in all.
    const std::string &op = a.op();
    const Token *v = a.need(op == "coin" ? "a value: 10, 20, 50 or 100" : "keys 0-9, A-F");
    if (!v) return false;
    op::Keys s;
    if (op == "coin") {
        // A coin is played as a press of one of the keys C to F.
        static const std::map<std::string, char> coins = {{"10", 'C'}, {"20", 'D'}, {"50", 'E'}, {"100", 'F'}};
        auto it = coins.find(v->text);
        if (it == coins.end()) return a.fail("a coin is 10, 20, 50 or 100");
        s.keys = std::string(1, it->second);
    } else {
        s.keys = v->text;
        // key takes exactly one character, type one or more. Checking them here means the runner
        // never gets -1 from key_code.
        bool ok = !s.keys.empty() && (op == "type" || s.keys.size() == 1) &&
                  std::all_of(s.keys.begin(), s.keys.end(), [](char c) { return key_code(c) >= 0; });
        if (!ok) return a.fail(op == "key" ? "key needs one key: 0-9 or A-F" : "type needs keys 0-9, A-F");
    }
    if (!a.options({"for", "gap"}) || !a.duration("for", s.hold, kKeyHold) || !a.duration("gap", s.gap, kKeyGap))
        return false;
    out = s;
    return true;
}

bool parse_wait(Args &a, Op &out)
{
    const Token *v = a.need("a time");
    if (!v) return false;
    op::Wait s;
    if (!parse_duration(v->text, s.span)) return a.fail("'" + v->text + "' is not a time (like 100ms, 2s, 1.5s, 500us)");
    out = s;
    return a.options({});
}

bool parse_digit(Args &a, Op &out)
{
    const Token *v = a.need("a glyph: 0-9, A-F or blank");
    if (!v) return false;
    op::Digit s;
    if (!parse_glyph(v->text, s.glyph)) return a.fail("a glyph is 0-9, A-F or blank");
    // Both default to 0: the digit has to show the glyph at the moment of the step, for no
    // particular length of time.
    if (!a.options({"for", "within"}) || !a.duration("for", s.hold, 0) || !a.duration("within", s.within, 0))
        return false;
    out = s;
    return true;
}

bool parse_led(Args &a, Op &out)
{
    const Token *w = a.need("left, right or both");
    if (!w) return false;
    const Token *st = a.need("on or off");
    if (!st) return false;
    static const std::map<std::string, int> leds = {{"left", Leds::kLeft}, {"right", Leds::kRight}, {"both", Leds::kBoth}};
    auto it = leds.find(w->text);
    if (it == leds.end()) return a.fail("led needs left, right or both");
    if (st->text != "on" && st->text != "off") return a.fail("led needs on or off");
    op::Led s;
    // A bit mask: Act tests each LED's bit in it, so "both" covers the two of them.
    s.which = it->second;
    s.lit = st->text == "on";
    if (!a.options({"for", "within"}) || !a.duration("for", s.hold, 0) || !a.duration("within", s.within, 0))
        return false;
    out = s;
    return true;
}

bool parse_screenshot(Args &a, Op &out)
{
    const Token *v = a.need("a file name");
    if (!v) return false;
    // The name is kept as written; Runner::out_path resolves it when the step runs.
    out = op::Screenshot{v->text};
    return a.options({});
}

bool parse_screen(Args &a, Op &out)
{
    const Token *v = a.need("a PNG file");
    if (!v) return false;
    op::Screen s;
    s.file = v->text;
    if (!a.options({"mask", "tolerance", "pixels", "within"})) return false;
    if (const std::string *m = a.option("mask")) s.mask = *m;
    const std::string *tol = a.option("tolerance");
    if (tol && !parse_int(*tol, 0, 255, s.tolerance)) return a.fail("tolerance is 0-255");
    // Without the option no pixel may differ. parse_int fills an int, so the count goes through
    // one before it becomes unsigned.
    int px = 0;
    const std::string *pixels = a.option("pixels");
    if (pixels && !parse_int(*pixels, 0, static_cast<int>(kWidth * kHeight), px))
        return a.fail("pixels is a count of pixels");
    s.max_pixels = static_cast<unsigned>(px);
    if (!a.duration("within", s.within, 0)) return false;
    out = s;
    return true;
}

bool parse_step(const std::vector<Token> &t, Op &out, std::string &error)
{
    using Parser = bool (*)(Args &, Op &);
    // Step names and their parsers. A new step needs an entry here, an op type in the variant and
    // an overload in Runner::Act.
    static const std::map<std::string, Parser> parsers = {
        {"calibrate", parse_calibrate}, {"setup", parse_setup},   {"send", parse_send},
        {"expect", parse_expect},       {"touch", parse_touch},   {"key", parse_keys},
        {"coin", parse_keys},           {"type", parse_keys},     {"wait", parse_wait},
        {"digit", parse_digit},         {"led", parse_led},       {"screenshot", parse_screenshot},
        {"screen", parse_screen}};
    const std::string &op = t[0].text;
    auto it = parsers.find(op);
    if (it != parsers.end()) {
        Args a(t, error);
        return it->second(a, out);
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

// Stops at the first bad line and names it as "name:line: reason". `out` then still holds the
// steps before it, so a caller goes by the result.
bool parse(const std::string &text, const std::string &name, Script &out, std::string &error)
{
    out.name = name;
    out.steps.clear();
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // getline leaves the carriage return of a file with CRLF line ends; it is taken off here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<Token> tokens;
        std::string why;
        Step s;
        if (!lex(line, tokens, why) || (!tokens.empty() && !parse_step(tokens, s.op, why))) {
            error = name + ":" + std::to_string(n) + ": " + escape_controls(why);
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
        s.text = escape_controls(trim(shown));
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
    // Saved before fclose, which may change errno.
    int err = errno;
    std::fclose(f);
    if (bad) {
        error = path + ": cannot be read: " + std::strerror(err);
        return false;
    }
    return parse(text, path, out, error);
}

// --- running -----------------------------------------------------------------

Runner::Runner(Board &m, RunOptions opts) : m_(m), opts_(std::move(opts))
{
    // Without a `run` from the caller, the core itself runs the board to the given time.
    if (!opts_.run) opts_.run = [this](vtime t) { return m_.core().run_until(t); };
    // From here on each byte the board sends on UART0 is kept, also between steps, so expect can
    // find text that came before it began. The callback holds `this`, so the destructor has to
    // unsubscribe it.
    console_sub_ = m_.uart0().on_tx.subscribe([this](uint8_t b) {
        console_ += static_cast<char>(b);
        if (opts_.console) opts_.console(b);
    });
}

Runner::~Runner() { m_.uart0().on_tx.unsubscribe(console_sub_); }

// Moves the board on to the virtual time `until`, in runs of at most kSlice: 25 ms become 10, 10
// and 5. A run that stops early for another reason than a fault or a halt is simply asked for
// again. A time already reached returns true at once.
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

// False has two meanings, told apart by `why`: still empty, the time ran out; filled, the board
// stopped. Callers therefore pass an empty `why`. `ready` is asked before the time is checked, so
// a timeout of 0 still gets one look, and the deadline itself gets a last one.
bool Runner::wait_until(const std::function<bool()> &ready, vtime timeout, std::string &why)
{
    vtime until = m_.now() + timeout;
    for (;;) {
        if (ready()) return true;
        if (m_.now() >= until) return false;
        if (!advance(std::min(until, m_.now() + kLook), why)) return false;
    }
}

// Files a step writes go to the output folder, while in_path looks for references and masks in the
// scenario's base folder. Absolute paths are taken as they are in both.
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

// The console text no step has used up yet, for failure messages. It is cut to its last 600 bytes
// before escaping, so the result can be longer.
std::string Runner::console_tail() const
{
    std::string rest = console_.substr(cursor_);
    const size_t kMax = 600;
    if (rest.size() > kMax) rest = "..." + rest.substr(rest.size() - kMax);
    return rest.empty() ? "nothing" : "\"" + printable(rest) + "\"";
}

bool Runner::stroke(int key, vtime hold, vtime gap, std::string &why)
{
    m_.inputs().key_tap(key, hold);
    // Waits out both the press and the gap, so the key is up again before the caller's next stroke
    // begins.
    return advance(m_.now() + hold + gap, why);
}

bool Runner::calibrate(const op::Calibrate &s, std::string &why)
{
    if (!kiosk::FrameBuffer::find(m_)) {
        why = std::string("the image has no frame buffer ") + kiosk::FrameBuffer::kSymbol + " in memory";
        return false;
    }
    // Each mark gets `within` to come, and again to go once touched.
    kiosk::CalibrationWalk walk;
    for (;;) {
        kiosk::CalibrationWalk::Event ev = walk.step(m_);
        if (ev == kiosk::CalibrationWalk::Event::Done) return true;
        const kiosk::CalibrationMark &mk = walk.mark();
        if (ev == kiosk::CalibrationWalk::Event::Touched && opts_.log)
            opts_.log("  calibration: touching the " + std::string(mk.name));
        // Counted from walk.since() and not from the start of the step, so the limit is for each
        // stage and not for the whole calibration.
        vtime until = walk.since() + s.within;
        if (m_.now() >= until) {
            if (!walk.touched())
                why = std::string("no calibration mark (") + mk.name + ") at (" + std::to_string(mk.x) + ", " +
                      std::to_string(mk.y) + ") within " + fmt_span(s.within);
            else
                why = std::string("the calibration mark (") + mk.name + ") was not erased within " +
                      fmt_span(s.within);
            return false;
        }
        // Looks again after at most 1 ms of virtual time, and never runs past the deadline.
        if (!advance(std::min(until, m_.now() + kLook), why)) return false;
    }
}

// Waits for the first prompt, types the answers in one go and waits for the closing text. Both
// searches start at the same `cursor_`, which moves only on success, so a failure message can
// quote the console from before the dialog.
bool Runner::setup(const op::Setup &s, std::string &why)
{
    const std::string prompt = kiosk::kSetupPrompts[0];
    const std::string done = kiosk::kSetupDone;
    size_t at = std::string::npos;
    if (!wait_until([&] { return (at = console_.find(prompt, cursor_)) != std::string::npos; },
                    s.within, why)) {
        if (why.empty()) why = "no set-up dialog within " + fmt_span(s.within) + "; the console showed " + console_tail();
        return false;
    }
    std::string answers = kiosk::setup_answers(s.clock);
    if (opts_.log) opts_.log("  set-up dialog: typing \"" + printable(answers) + "\"");
    m_.inputs().console(answers);
    if (!wait_until([&] { return (at = console_.find(done, cursor_)) != std::string::npos; },
                    s.within, why)) {
        if (why.empty())
            why = "the set-up dialog did not complete within " + fmt_span(s.within) +
                  "; the console showed " + console_tail();
        return false;
    }
    // Past the closing text, so a later expect cannot match anything the dialog printed.
    cursor_ = at + done.size();
    return true;
}

bool Runner::expect(const op::Expect &s, std::string &why)
{
    size_t end = 0;
    std::string err;
    std::unique_ptr<RE2> re;
    if (s.regex && !(re = compile_regex(s.text, err))) {
        why = "bad regular expression: " + err;
        return false;
    }
    // Searched again only when the console has grown: matching is linear in
    // the text, but the wait looks every millisecond.
    size_t searched = std::string::npos;
    auto found = [&] {
        // The first look always searches, as no length equals npos; text that arrived before this
        // step but is still unread counts.
        if (console_.size() == searched) return false;
        searched = console_.size();
        if (!s.regex) {
            size_t at = console_.find(s.text, cursor_);
            if (at == std::string::npos) return false;
            end = at + s.text.size();
            return true;
        }
        // The unread text alone, so that ^ matches where it begins.
        re2::StringPiece text(console_.data() + cursor_, console_.size() - cursor_), match;
        if (!re->Match(text, 0, text.size(), RE2::UNANCHORED, &match, 1)) return false;
        // The match lies within the unread text, so its offset is added to the cursor: with the
        // cursor at 100, a match of 3 bytes at offset 5 ends at 108.
        end = cursor_ + static_cast<size_t>(match.data() - text.data()) + match.size();
        return true;
    };
    if (!wait_until(found, s.within, why)) {
        if (why.empty()) why = "not seen within " + fmt_span(s.within) + "; the console showed " + console_tail();
        return false;
    }
    // What was matched, and all before it, is used up, so successive expects have to be met in
    // order.
    cursor_ = end;
    return true;
}

// A state of the digit or the LEDs: whether it holds at a moment, what was
// seen instead, and the moments the device changed.
struct Runner::Span {
    std::string wanted;
    std::function<bool(vtime)> good;
    std::function<std::string(vtime)> seen;
    std::function<std::vector<vtime>()> changes;
};

// Digit and LED steps: the state must begin within `within` and hold for
// `hold`, judged from the devices' histories, so a span is measured from the
// moment the state began, not from when the runner looked.
bool Runner::span(const Span &s, vtime hold, vtime within, std::string &why)
{
    if (!wait_until([&] { return s.good(m_.now()); }, within, why)) {
        if (why.empty())
            why = "waited " + fmt_span(within) + " for " + s.wanted + "; saw " + s.seen(m_.now());
        return false;
    }
    // When did the state begin? The last change at or before now after which it held.
    vtime begin = m_.now();
    // Walks back from the newest change while the state held after each one. If the digit took its
    // glyph at 1.0 s and is looked at only at 1.2 s, the span begins at 1.0 s, and a hold of 500
    // ms needs just 300 ms more of running.
    std::vector<vtime> changes = s.changes();
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (*it > m_.now()) continue;
        if (!s.good(*it)) break;
        begin = *it;
    }
    if (hold == 0) return true;
    vtime end = begin + hold;
    if (end > m_.now() && !advance(end, why)) return false;
    // Read anew, since the run above may have added changes. A state lost and regained between two
    // looks shows up here, while a change that keeps the state wanted does no harm.
    for (vtime t : s.changes()) {
        if (t <= begin || t > end) continue;
        if (!s.good(t)) {
            why = s.wanted + " from " + fmt_time(begin) + " for only " + fmt_span(t - begin) +
                  " (then " + s.seen(t) + "), not " + fmt_span(hold);
            return false;
        }
    }
    return true;
}

bool Runner::screenshot(const op::Screenshot &s, std::string &why)
{
    GreyImage img = levels_to_image(m_.lcd().grey(), kWidth, kHeight);
    std::string err;
    if (!write_png(out_path(s.file), img, &err)) {
        why = "cannot write " + out_path(s.file) + ": " + err;
        return false;
    }
    return true;
}

// The reference picture and the mask of a screen comparison. With
// --update a missing reference is a blank one (`missing`), to be written
// from what the panel shows at the end of the wait.
bool Runner::load_reference(const op::Screen &s, GreyImage &ref, GreyImage &mask, bool &missing,
                            std::string &why) const
{
    std::string err;
    missing = false;
    if (!read_png(in_path(s.file), ref, &err)) {
        if (!opts_.update) {
            why = "cannot read " + in_path(s.file) + ": " + err;
            return false;
        }
        // A blank picture of the right size lets the size check below pass and gives the
        // comparison something to work on.
        ref.width = kWidth;
        ref.height = kHeight;
        ref.pixels.assign(kWidth * kHeight, 0);
        missing = true;
    }
    if (ref.width != kWidth || ref.height != kHeight) {
        why = in_path(s.file) + " is " + std::to_string(ref.width) + "x" + std::to_string(ref.height) +
              ", not 320x240";
        return false;
    }
    // No mask: `mask` stays an empty image and goes to the comparison like that.
    if (s.mask.empty()) return true;
    if (!read_png(in_path(s.mask), mask, &err)) {
        why = "cannot read " + in_path(s.mask) + ": " + err;
        return false;
    }
    if (mask.width != kWidth || mask.height != kHeight) {
        why = in_path(s.mask) + " is not 320x240";
        return false;
    }
    return true;
}

bool Runner::screen(const op::Screen &s, std::string &why, std::string &diff_path)
{
    GreyImage ref, mask, seen;
    bool missing = false;
    if (!load_reference(s, ref, mask, missing, why)) return false;
    PictureComparison cmp;
    // The wait looks every virtual millisecond, and the picture mostly stays
    // as it was: only a changed picture is compared again.
    std::vector<uint8_t> last_levels;
    bool last_result = false;
    auto compare = [&] {
        const std::vector<uint8_t> &levels = m_.lcd().picture();
        if (!last_levels.empty() && levels == last_levels) return last_result;
        seen = levels_to_image(levels, kWidth, kHeight);
        last_levels = levels;
        cmp = compare_pictures(seen, ref, &mask, s.tolerance);
        // With no reference to compare against, the result stays false, so the wait runs its full
        // length and the last picture is the one written.
        last_result = !missing && cmp.differing <= s.max_pixels;
        return last_result;
    };
    // Kept apart from `why` to tell a board that stopped from a picture that differs; only the
    // latter may update the reference.
    std::string run_why;
    if (wait_until(compare, s.within, run_why)) return true;
    if (!run_why.empty()) {
        why = run_why;
        return false;
    }
    // `seen` holds the picture at the deadline here, as wait_until looks once more before giving
    // up.
    if (opts_.update) {
        // What the panel showed at the end of the wait becomes the reference.
        std::string err;
        if (!write_png(in_path(s.file), seen, &err)) {
            why = "cannot write " + in_path(s.file) + ": " + err;
            return false;
        }
        if (opts_.log) opts_.log("  updated " + in_path(s.file));
        return true;
    }
    why = report_difference(s, seen, ref, mask, cmp, diff_path);
    return false;
}

// Writes the diff image and what the panel showed beside the reference's
// name in the output folder; the failure's text.
std::string Runner::report_difference(const op::Screen &s, const GreyImage &seen, const GreyImage &ref,
                                      const GreyImage &mask, const PictureComparison &cmp,
                                      std::string &diff_path) const
{
    // Folder and ending are dropped: "refs/menu.png" gives menu.diff.png and menu.seen.png in the
    // output folder.
    std::string base = s.file;
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".png") == 0) base.resize(base.size() - 4);
    diff_path = out_path(base + ".diff.png");
    std::string seen_path = out_path(base + ".seen.png");
    // The results of both writes are ignored, as the step has failed already and the difference is
    // what gets reported.
    write_png(diff_path, difference_picture(seen, ref, &mask, s.tolerance), nullptr);
    write_png(seen_path, seen, nullptr);
    // An index into the rows of pixels, one after another: with a width of 320, index 1290 is x
    // 10, y 4. It is valid because this is called only when more pixels differ than allowed, so at
    // least one does.
    size_t first = cmp.first;
    unsigned x = static_cast<unsigned>(first % kWidth), y = static_cast<unsigned>(first / kWidth);
    char buf[256];
    // The grey level runs against the pixel value in steps of 17: a pixel of 255 is level 0, one
    // of 34 is level 13 and one of 0 is level 15.
    std::snprintf(buf, sizeof buf,
                  "%zu pixel(s) differ (%u allowed); the first at (%u, %u): expected %u, seen %u "
                  "(grey level %u); diff image %s, screen %s",
                  cmp.differing, s.max_pixels, x, y, ref.pixels[first], seen.pixels[first],
                  15u - seen.pixels[first] / 17u, diff_path.c_str(), seen_path.c_str());
    return buf;
}

// Runs one step's op; a failed screen comparison also names its diff image.
struct Runner::Act {
    // One overload for each op; std::visit does not compile if an op has none. The references are
    // to the locals of Runner::run, so an Act lives for one step.
    Runner &r;
    std::string &why;
    std::string &diff;

    bool operator()(const op::Calibrate &s) { return r.calibrate(s, why); }
    bool operator()(const op::Setup &s) { return r.setup(s, why); }
    bool operator()(const op::Send &s)
    {
        // Does not advance the board; the text is taken in as the following steps let time pass.
        r.m_.inputs().console(s.text);
        return true;
    }
    bool operator()(const op::Expect &s) { return r.expect(s, why); }
    bool operator()(const op::Touch &s)
    {
        r.m_.inputs().touch(s.x, s.y, s.hold);
        // Runs through the release and the gap, 400 ms with the defaults, so the next step starts
        // with the panel untouched.
        return r.advance(r.m_.now() + s.hold + s.gap, why);
    }
    bool operator()(const op::Keys &s)
    {
        for (char c : s.keys)
            if (!r.stroke(key_code(c), s.hold, s.gap, why)) return false;
        return true;
    }
    bool operator()(const op::Wait &s) { return r.advance(r.m_.now() + s.span, why); }
    bool operator()(const op::Digit &s)
    {
        SevenSegment &d = r.m_.segs();
        Span sp;
        sp.wanted = "the digit showing '" + s.glyph + "'";
        sp.good = [&d, &s](vtime t) { return d.shown_at(t) == s.glyph; };
        sp.seen = [&d](vtime t) { return "'" + d.shown_at(t) + "'"; };
        sp.changes = [&d] {
            std::vector<vtime> v;
            for (const auto &h : d.history()) v.push_back(h.first);
            return v;
        };
        return r.span(sp, s.hold, s.within, why);
    }
    bool operator()(const op::Led &s)
    {
        Leds &l = r.m_.leds();
        Span sp;
        const char *which = s.which == Leds::kBoth   ? "both LEDs"
                            : s.which == Leds::kLeft ? "the left LED"
                                                     : "the right LED";
        sp.wanted = std::string(which) + (s.lit ? " lit" : " dark");
        sp.good = [&l, &s](vtime t) {
            // Each LED named in the mask has to match, so "both off" fails if either one is lit.
            // An LED that was not asked about plays no part.
            bool ok = true;
            for (int led : {Leds::kLeft, Leds::kRight})
                if (s.which & led) ok = ok && l.lit_at(led, t) == s.lit;
            return ok;
        };
        // Tells the state of both LEDs whichever was asked for.
        sp.seen = [&l](vtime t) {
            return std::string("left ") + (l.lit_at(Leds::kLeft, t) ? "on" : "off") + ", right " +
                   (l.lit_at(Leds::kRight, t) ? "on" : "off");
        };
        sp.changes = [&l] {
            std::vector<vtime> v;
            for (const auto &h : l.history()) v.push_back(h.when);
            return v;
        };
        return r.span(sp, s.hold, s.within, why);
    }
    bool operator()(const op::Screenshot &s) { return r.screenshot(s, why); }
    bool operator()(const op::Screen &s) { return r.screen(s, why, diff); }
};

Result Runner::run(const Script &sc)
{
    Result r;
    for (const Step &s : sc.steps) {
        // Fresh for each step, as wait_until's callers read an empty `why` as a timeout.
        std::string why;
        std::string diff;
        if (!std::visit(Act{*this, why, diff}, s.op)) {
            r.ok = false;
            r.line = s.line;
            r.diff_image = diff;
            // Escaped once more as a whole, since the script's name and the texts of other errors
            // may hold control bytes; the message stays one line.
            r.message = escape_controls(sc.name + ":" + std::to_string(s.line) + ": " + s.text + ": " + why +
                                        " (at " + fmt_time(m_.now()) + " of virtual time)");
            return r;
        }
        if (opts_.log) opts_.log(sc.name + ":" + std::to_string(s.line) + ": ok at " + fmt_time(m_.now()) + ": " + s.text);
    }
    return r;
}

}  // namespace sim::scenario
