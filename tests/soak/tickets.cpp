/*
 * Turns the console text a kiosk prints into Ticket records, accepting only the exact wording and
 * number formats of four ticket layouts. The reader takes one ticket per pass: the first line
 * picks a row of the text table, and the small parsers check the lines after it against that row.
 * Text that stops short is not an error; the caller keeps the position and calls again once more
 * text has been appended.
 */
#include "tickets.h"

#include <cctype>

namespace kiosk_test {
namespace {

// A null change label marks a kind that has no change line.
struct Texts {
    const char *head, *plate, *time, *date, *amount, *change;
};
// The four kinds: [payment][english].
const Texts kTexts[2][2] = {
    {{"=== TICKET DE ADMISION ===", "Matricula: ", "Hora vencimiento: ", "Fecha: ", "Coste: $", nullptr},
     {"=== ADMISSION TICKET ===", "License Plate: ", "Expiration Time: ", "Date: ", "Cost: $", nullptr}},
    {{"=== TICKET DE PAGO Y SALIDA ===", "Matricula: ", "Hora actual: ", "Fecha: ", "Coste total: $",
      "Cambio: $"},
     {"=== PAYMENT TICKET ===", "License Plate: ", "Current Time: ", "Date: ", "Total Cost: $",
      "Change: $"}},
};

// A plain decimal number without padding or sign ("0" alone is fine).
bool number(const std::string &s, size_t &i, int &v)
{
    size_t b = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // Five digits at most keep std::stoi well within int. "0" passes; "05" does not.
    if (i == b || i - b > 5 || (s[b] == '0' && i - b > 1)) return false;
    v = std::stoi(s.substr(b, i - b));
    return true;
}

bool after(const std::string &line, const char *label, std::string &rest)
{
    std::string l = label;
    if (line.compare(0, l.size(), l) != 0) return false;
    rest = line.substr(l.size());
    return true;
}

// The whole string must be the number: "1.49" stops at the point with i at 1 of 4 and fails.
bool whole_number(const std::string &s, int &v)
{
    size_t i = 0;
    return number(s, i, v) && i == s.size();
}

// "H:MM": the hour unpadded, the minutes always two digits.
bool clock_time(const std::string &s, int &h, int &m, int max_hour)
{
    size_t i = 0;
    // The exact length makes the two reads after the colon safe: in "9:05" i is 1 and the size 4.
    if (!number(s, i, h) || i >= s.size() || s[i] != ':' || s.size() != i + 3) return false;
    if (!std::isdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isdigit(static_cast<unsigned char>(s[i + 2])))
        return false;
    m = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    return h <= max_hour && m <= 59;
}

bool date(const std::string &s, Ticket &t)
{
    size_t i = 0;
    return number(s, i, t.mday) && i < s.size() && s[i++] == '/' && number(s, i, t.mon) &&
           i < s.size() && s[i++] == '/' && number(s, i, t.year) && i == s.size();
}

}  // namespace

// True means no malformed text was met, even if a ticket is incomplete; pos moves only past
// complete tickets. On false, pos stays at the offending ticket, and those read before it remain
// in out.
bool read_tickets(const std::string &text, size_t &pos, std::vector<Ticket> &out, std::string &error)
{
    for (;;) {
        size_t at = pos;
        std::vector<std::string> lines;
        // Splits lines only on demand, so at never runs past the last line asked for. A later call
        // may grow the vector and invalidate an earlier pointer.
        auto line = [&](size_t k) -> const std::string * {
            while (lines.size() <= k) {
                size_t nl = text.find('\n', at);
                if (nl == std::string::npos) return nullptr;
                lines.push_back(text.substr(at, nl - at));
                at = nl + 1;
            }
            return &lines[k];
        };
        const std::string *head = line(0);
        if (!head) {
            // Nothing more, or the start of a ticket still being sent.
            std::string r = text.substr(pos);
            // An empty remainder is a prefix of every heading, so fully read text ends here too.
            for (const auto &kind : kTexts)
                for (const Texts &t : kind)
                    if (std::string(t.head).compare(0, r.size(), r) == 0) return true;
            error = "not a ticket at console offset " + std::to_string(pos) + ": \"" +
                    r.substr(0, 80) + "\"";
            return false;
        }
        int kind = -1, lang = -1;
        for (int k = 0; k < 2; ++k)
            for (int e = 0; e < 2; ++e)
                if (*head == kTexts[k][e].head) kind = k, lang = e;
        if (kind < 0) {
            error = "not a ticket at console offset " + std::to_string(pos) + ": \"" + head->substr(0, 80) + "\"";
            return false;
        }
        const Texts &tx = kTexts[kind][lang];
        Ticket t;
        t.payment = kind == 1;
        t.english = lang == 1;
        std::string rest;
        auto fail = [&](const std::string &what) {
            error = std::string(tx.head) + " at console offset " + std::to_string(pos) + ": " + what;
            return false;
        };
        for (int k = 1; k <= 4; ++k)
            if (!line(static_cast<size_t>(k))) return true;  // still being sent
        if (!after(lines[1], tx.plate, t.plate)) return fail("plate line \"" + lines[1] + "\"");
        if (!after(lines[2], tx.time, rest) || !clock_time(rest, t.hour, t.min, t.payment ? 23 : 255))
            return fail("time line \"" + lines[2] + "\"");
        if (!after(lines[3], tx.date, rest) || !date(rest, t)) return fail("date line \"" + lines[3] + "\"");
        if (!after(lines[4], tx.amount, rest) || !whole_number(rest, t.amount))
            return fail("amount line \"" + lines[4] + "\"");
        size_t last = 5;
        if (!line(last)) return true;
        // The change line is optional, but once printed it must not be zero; without it this same
        // line must be the closing one.
        if (tx.change && after(lines[last], tx.change, rest)) {
            if (!whole_number(rest, t.change) || t.change == 0)
                return fail("change line \"" + lines[last] + "\"");
            t.change_line = true;
            if (!line(++last)) return true;
        }
        if (lines[last] != std::string(t.payment ? 30 : 26, '='))
            return fail("closing line \"" + lines[last] + "\"");
        out.push_back(t);
        // Commits the ticket. With two tickets and "Curr" of a third's time line, 23 + 17 + 4 = 44
        // bytes stay unread.
        pos = at;
    }
}

}  // namespace kiosk_test
