// The web panel's HTTP front-end against the attacks a page of another site
// (or a local program) can make: DNS rebinding, cross-site posts, floods of
// bodies, inputs and connections, slow clients, range and path tricks. Each
// case checks the answer and that nothing reached the board: the panel's
// input and console queues (what apply_input would hand the board) stay
// empty. No board runs; the server serves the page's own files.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "panel_server.h"
#include "raw_http.h"

namespace {

using sim::web::PanelServer;
using Clock = std::chrono::steady_clock;

using raw_http::Answer;
using raw_http::connect_to;
using raw_http::exchange;
using raw_http::read_answer;
using raw_http::send_all;


class Attacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        panel_.set_request_time(std::chrono::milliseconds(1000));
        ASSERT_TRUE(panel_.start(0)) << panel_.error();
        host_ = "127.0.0.1:" + std::to_string(panel_.port());
        // What the board sent, tickets included: no other site may read it.
        panel_.console("=== TICKET DE ADMISION ===\nMatricula: 1234ABC\n");
    }
    void TearDown() override { panel_.stop(); }

    // A request as the page sends it; `headers` replace nothing, they add.
    std::string req(const std::string &method, const std::string &target, const std::string &headers = "",
                    const std::string &body = "", bool token = true)
    {
        std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\nConnection: close\r\n";
        if (token && method == "POST") r += "X-Kiosk-Token: " + panel_.token() + "\r\n";
        if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return r + headers + "\r\n" + body;
    }
    // Raw: the request line and exactly the headers given.
    static std::string raw(const std::string &line, const std::string &headers, const std::string &body = "")
    {
        return line + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n" + body;
    }
    bool board_untouched()
    {
        PanelServer::Backlog b = panel_.backlog();
        return b.inputs == 0 && b.typed == 0;
    }

    PanelServer panel_{KIOSK_WEB_STATIC};
    std::string host_;
};

std::string chunked(size_t total)
{
    std::string out;
    const std::string chunk(4096, 'a');
    for (size_t sent = 0; sent < total; sent += chunk.size()) out += "1000\r\n" + chunk + "\r\n";
    return out + "0\r\n\r\n";
}

TEST_F(Attacks, are_refused_and_reach_nothing_on_the_board)
{
    const std::string evil = "Host: evil.example\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\n";
    const std::string tok = "X-Kiosk-Token: " + panel_.token() + "\r\n";
    const std::string own = "Host: " + host_ + "\r\n";
    std::string ranges = "Range: bytes=0-8000";
    for (int i = 1; i < 1000; ++i) ranges += ",0-8000";
    ranges += "\r\n";
    const struct {
        const char *name;
        std::string raw;
        int status;
        const char *says;  // a part of the answer's text
    } cases[] = {
        // DNS rebinding: another site's name resolved to 127.0.0.1.
        {"rebound touch", raw("POST /api/touch?action=down&x=5&y=5", evil + "Content-Length: 1\r\n", "x"), 403, "Host must be"},
        {"rebound key", raw("POST /api/key?action=down&key=1", evil + "Content-Length: 1\r\n", "x"), 403, "Host must be"},
        {"rebound console", raw("POST /api/console", evil + "Content-Length: 3\r\n", "42\n"), 403, "Host must be"},
        {"rebound key with the secret", raw("POST /api/key?action=down&key=1", evil + tok), 403, "Host must be"},
        {"rebound state read", raw("GET /api/state", "Host: evil.example\r\n"), 403, "Host must be"},
        {"rebound history read", raw("GET /api/history", "Host: evil.example\r\n"), 403, "Host must be"},
        {"rebound go back in history", raw("POST /api/history/go?at=1", evil + tok), 403, "Host must be"},
        {"go back without the secret", raw("POST /api/history/go?at=1", own), 403, "X-Kiosk-Token"},
        {"continue from another site", raw("POST /api/history/continue", own + tok + "Origin: http://evil.example\r\n"), 403, "other sites"},
        {"rebound page read (its secret)", raw("GET /", "Host: evil.example\r\n"), 403, "Host must be"},
        {"no Host", raw("GET /api/state", ""), 403, "Host must be"},
        {"Host without the port", raw("GET /api/state", "Host: 127.0.0.1\r\n"), 403, "Host must be"},
        {"Host with another port", raw("GET /api/state", "Host: 127.0.0.1:1\r\n"), 403, "Host must be"},
        {"two Hosts", raw("GET /api/state", own + "Host: evil.example\r\n"), 403, "Host must be"},
        // Cross-site posts to the right host: no secret, or a foreign origin.
        {"post without the secret", raw("POST /api/key?action=down&key=1", own + "Content-Type: text/plain\r\nContent-Length: 1\r\n", "x"), 403, "X-Kiosk-Token"},
        {"console without the secret", raw("POST /api/console", own + "Content-Length: 3\r\n", "42\n"), 403, "X-Kiosk-Token"},
        {"a wrong secret", raw("POST /api/key?action=down&key=1", own + "X-Kiosk-Token: " + std::string(64, '0') + "\r\n"), 403, "X-Kiosk-Token"},
        {"the secret cut short", raw("POST /api/key?action=down&key=1", own + "X-Kiosk-Token: " + panel_.token().substr(0, 63) + "\r\n"), 403, "X-Kiosk-Token"},
        {"a foreign origin with the secret", raw("POST /api/key?action=down&key=1", own + tok + "Origin: http://evil.example\r\n"), 403, "other sites"},
        {"origin null", raw("POST /api/key?action=down&key=1", own + tok + "Origin: null\r\n"), 403, "other sites"},
        {"origin https of the host", raw("POST /api/key?action=down&key=1", own + tok + "Origin: https://" + host_ + "\r\n"), 403, "other sites"},
        {"preflight", raw("OPTIONS /api/key", own + "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n"
                                                        "Access-Control-Request-Headers: x-kiosk-token\r\n"), 403, "refused"},
        {"preflight from the page's own origin", raw("OPTIONS /api/key", own + "Origin: http://" + host_ + "\r\n"), 403, "cross-origin"},
        // Bodies: bounded whatever their encoding.
        {"chunked console body of 256 KB", req("POST", "/api/console", "Transfer-Encoding: chunked\r\n") + chunked(256 * 1024), 413, "16384"},
        {"chunked key body of 64 KB", req("POST", "/api/key?action=down&key=1", "Transfer-Encoding: chunked\r\n") + chunked(64 * 1024), 413, "16384"},
        {"console body of 100 KB", req("POST", "/api/console", "", std::string(100000, 'x')), 413, ""},
        {"console text larger than its queue", req("POST", "/api/console", "", std::string(16 * 1024, 'x')), 413, "at most 4096"},
        {"console without a body", req("POST", "/api/console"), 411, "body"},
        // Ranges: one, within a page file, or 416.
        {"a thousand ranges", req("GET", "/panel.js", ranges), 416, "one byte range"},
        {"two ranges", req("GET", "/panel.js", "Range: bytes=0-1,2-3\r\n"), 416, "one byte range"},
        {"a range past the end", req("GET", "/panel.js", "Range: bytes=0-10000000\r\n"), 416, "one byte range"},
        {"a range on the state", req("GET", "/api/state", "Range: bytes=0-10\r\n"), 416, "one byte range"},
        {"a range not in bytes", req("GET", "/panel.js", "Range: lines=0-10\r\n"), 416, ""},
        // Numbers: digits only, in range.
        {"x with a sign", req("POST", "/api/touch?action=down&x=+10&y=5"), 400, "x: 0 to 319"},
        {"x with a space", req("POST", "/api/touch?action=down&x=%2010&y=5"), 400, "x: 0 to 319"},
        {"x with a NUL", req("POST", "/api/touch?action=down&x=1%00&y=5"), 400, "x: 0 to 319"},
        {"x in hex", req("POST", "/api/touch?action=down&x=0x10&y=5"), 400, "x: 0 to 319"},
        {"x twice", req("POST", "/api/touch?action=down&x=1&x=2&y=5"), 400, "x: 0 to 319"},
        {"x past the edge", req("POST", "/api/touch?action=down&x=320&y=5"), 400, "x: 0 to 319"},
        {"y with a trailing space", req("POST", "/api/touch?action=down&x=5&y=5%20"), 400, "y: 0 to 239"},
        {"y huge", req("POST", "/api/touch?action=down&x=5&y=99999999999999999999999"), 400, "y: 0 to 239"},
        {"key with a sign", req("POST", "/api/key?action=down&key=+1"), 400, "key: 0 to 15"},
        {"key negative", req("POST", "/api/key?action=down&key=-1"), 400, "key: 0 to 15"},
        {"key with a NUL", req("POST", "/api/key?action=down&key=1%00"), 400, "key: 0 to 15"},
        {"key past 15", req("POST", "/api/key?action=down&key=16"), 400, "key: 0 to 15"},
        {"key without an action", req("POST", "/api/key?key=1"), 400, "action: down or up"},
        {"since with a sign", req("GET", "/api/state?since=+1"), 400, "since"},
        // Paths: exactly a served file, or 404.
        {"a NUL and another extension", req("GET", "/panel.js%00.html"), 404, "not found"},
        {"a NUL at the end", req("GET", "/index.html%00"), 404, "not found"},
        {"a trailing slash", req("GET", "/panel.js/"), 404, "not found"},
        {"another case", req("GET", "/Panel.js"), 404, "not found"},
        {"climbing out", req("GET", "/../../etc/passwd"), 404, ""},
        {"climbing out, escaped", req("GET", "/%2e%2e/%2e%2e/etc/passwd"), 404, ""},
        {"a file outside the page's", req("GET", "/CMakeLists.txt"), 404, "not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Answer a = exchange(panel_.port(), c.raw);
        EXPECT_EQ(a.status, c.status) << a.head << "\n" << a.body.substr(0, 200);
        EXPECT_NE(a.body.find(c.says), std::string::npos) << a.body.substr(0, 200);
        EXPECT_EQ(a.head.find("Access-Control-Allow"), std::string::npos) << a.head;
        EXPECT_EQ(a.body.find("TICKET"), std::string::npos) << "the console leaked";
        EXPECT_LT(a.body.size(), 1000u) << "an error is a line";
        EXPECT_TRUE(board_untouched());
    }
    // Still serving, and the page's own requests work.
    EXPECT_EQ(exchange(panel_.port(), req("GET", "/api/state")).status, 200);
}

TEST_F(Attacks, the_page_and_scripts_with_the_secret_are_served)
{
    Answer page = exchange(panel_.port(), req("GET", "/"));
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<meta name=\"kiosk-token\" content=\"" + panel_.token() + "\">"), std::string::npos);
    EXPECT_EQ(exchange(panel_.port(), raw("GET /api/state", "Host: localhost:" + std::to_string(panel_.port()) + "\r\n")).status, 200);
    Answer state = exchange(panel_.port(), req("GET", "/api/state", "Origin: http://" + host_ + "\r\n"));
    EXPECT_EQ(state.status, 200);
    EXPECT_NE(state.body.find("TICKET"), std::string::npos);
    Answer part = exchange(panel_.port(), req("GET", "/panel.js", "Range: bytes=0-9\r\n"));
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body.size(), 10u);

    const struct {
        const char *name;
        std::string raw;
        size_t inputs, typed;  // the backlog after it
    } good[] = {
        {"a touch without a body", req("POST", "/api/touch?action=down&x=319&y=239"), 1, 0},
        {"a key with an empty body", req("POST", "/api/key?action=down&key=15", "Content-Length: 0\r\n"), 2, 0},
        {"a key from the page's origin", req("POST", "/api/key?action=up&key=15", "Origin: http://" + host_ + "\r\n"), 3, 0},
        {"a console line", req("POST", "/api/console", "", "42\n"), 3, 3},
        {"a chunked console line", req("POST", "/api/console", "Transfer-Encoding: chunked\r\n") + "3\r\n43\n\r\n0\r\n\r\n", 3, 6},
    };
    for (const auto &c : good) {
        SCOPED_TRACE(c.name);
        Answer a = exchange(panel_.port(), c.raw);
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(panel_.backlog().inputs, c.inputs);
        EXPECT_EQ(panel_.backlog().typed, c.typed);
    }
}

TEST_F(Attacks, floods_of_inputs_are_refused_once_the_queues_are_full)
{
    // A thousand presses: the queue takes its fill, the rest hear 429.
    int ok = 0, full = 0;
    for (int i = 0; i < 1000; ++i) {
        Answer a = exchange(panel_.port(), req("POST", std::string("/api/key?action=") + (i % 2 ? "up" : "down") + "&key=1"));
        ok += a.status == 200;
        if (a.status == 429) {
            ++full;
            EXPECT_NE(a.body.find("input queue full"), std::string::npos) << a.body;
        }
    }
    EXPECT_EQ(ok, static_cast<int>(PanelServer::kMaxInputs));
    EXPECT_EQ(full, 1000 - ok);
    EXPECT_EQ(panel_.backlog().inputs, PanelServer::kMaxInputs);

    // Console text: 16 KB bodies while the board reads nothing. Whole
    // bodies are taken or refused, never a part of one.
    const std::string line(1000, 'x');
    ok = full = 0;
    for (int i = 0; i < 20; ++i) {
        Answer a = exchange(panel_.port(), req("POST", "/api/console", "", line));
        ok += a.status == 200;
        if (a.status == 429) {
            ++full;
            EXPECT_NE(a.body.find("console input full"), std::string::npos) << a.body;
        }
    }
    EXPECT_EQ(ok, static_cast<int>(PanelServer::kMaxTyped / line.size()));
    EXPECT_EQ(full, 20 - ok);
    EXPECT_EQ(panel_.backlog().typed, ok * line.size());
}

// A partial request: the request line and a header, no end.
std::string partial(const std::string &host) { return "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\n"; }

TEST_F(Attacks, slow_clients_are_cut_off_and_hold_no_worker_for_long)
{
    // More silent half-requests than the server has workers, and one that
    // sends a header line every 300 ms (each read is quick, the request never
    // ends).
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        int s = connect_to(panel_.port());
        ASSERT_GE(s, 0);
        send_all(s, partial(host_));
        slow.push_back(s);
    }
    int trickle = connect_to(panel_.port());
    send_all(trickle, partial(host_));
    auto t0 = Clock::now();
    Answer a = exchange(panel_.port(), req("GET", "/api/state"));
    auto waited = Clock::now() - t0;
    EXPECT_EQ(a.status, 200);
    // The request time is 1 s here: two rounds of slow clients at most (it
    // was 18 s without the request time), with room for a loaded machine.
    EXPECT_LT(waited, std::chrono::milliseconds(6000));

    bool cut = false;
    for (int i = 0; i < 10 && !cut; ++i) {
        send_all(trickle, "X-Slow-" + std::to_string(i) + ": 1\r\n");
        pollfd p{trickle, POLLIN, 0};
        if (poll(&p, 1, 300) > 0) {
            char c;
            cut = recv(trickle, &c, 1, MSG_PEEK) >= 0;  // an answer or the end
        }
    }
    EXPECT_TRUE(cut) << "a request taking 3 s was not cut off";
    for (int s : slow) {
        pollfd p{s, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 3000), 1) << "a silent connection stayed open";
        close(s);
    }
    close(trickle);
}

TEST_F(Attacks, connections_past_the_waiting_line_are_refused_at_once)
{
    // More silent connections than workers and waiting places together: the
    // rest hear 503 at once instead of waiting in a line without end.
    std::vector<int> slow;
    for (int i = 0; i < 120; ++i) {
        int s = connect_to(panel_.port());
        ASSERT_GE(s, 0);
        send_all(s, partial(host_));
        slow.push_back(s);
    }
    // The refused are answered at accept; the rest only when their request
    // time (1 s) is up, and never with a page: none of them ended its
    // request. Two seconds leave room for a loaded machine.
    int busy = 0, served = 0;
    auto until = Clock::now() + std::chrono::milliseconds(2000);
    std::vector<pollfd> fds;
    for (int s : slow) fds.push_back({s, POLLIN, 0});
    while (Clock::now() < until) {
        if (poll(fds.data(), fds.size(), 50) <= 0) continue;
        for (pollfd &p : fds) {
            if (!(p.revents & POLLIN)) continue;
            const int status = read_answer(p.fd).status;
            busy += status == 503;
            served += status == 200;
            p.fd = -1;  // poll skips it from now on
        }
    }
    EXPECT_EQ(served, 0);
    EXPECT_GE(busy, 120 - 24 - 64);
    for (int s : slow) close(s);
    // Once they are gone the panel serves again: as soon as its workers have
    // read the closed connections off the line (bounded, not at once on a
    // loaded machine).
    int status = 0;
    for (auto give_up = Clock::now() + std::chrono::seconds(5); Clock::now() < give_up;) {
        status = exchange(panel_.port(), req("GET", "/api/state")).status;
        if (status != 503) break;
        poll(nullptr, 0, 20);
    }
    EXPECT_EQ(status, 200);
}

TEST(PanelStop, returns_at_once_with_slow_clients_connected)
{
    // Clients that would hold their workers for a minute, more of them than
    // there are workers (some wait for one).
    PanelServer panel(KIOSK_WEB_STATIC);
    panel.set_request_time(std::chrono::milliseconds(60000));
    ASSERT_TRUE(panel.start(0)) << panel.error();
    const std::string host = "127.0.0.1:" + std::to_string(panel.port());
    std::vector<int> slow;
    for (int i = 0; i < 40; ++i) {
        int s = connect_to(panel.port());
        ASSERT_GE(s, 0);
        send_all(s, partial(host));
        slow.push_back(s);
    }
    auto t0 = Clock::now();
    panel.stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(1));
    for (int s : slow) close(s);
}

// Saved boards may be megabytes: one is read at a time, the others are
// refused at once, and the next is taken when the first has gone.
TEST_F(Attacks, one_saved_board_is_taken_at_a_time)
{
    const std::string empty = req("POST", "/api/board-state", "Content-Length: 0\r\n");
    // A board that is being sent, slowly; the probe that comes while the
    // server reads it is refused. (A probe can come first and hold the
    // place for a moment, and the slow one is refused then: it is sent again.)
    int slow = -1;
    Answer a;
    for (int i = 0; i < 100 && a.status != 429; ++i) {
        pollfd p{slow, POLLIN, 0};
        if (slow < 0 || poll(&p, 1, 0) != 0) {
            if (slow >= 0) close(slow);
            slow = connect_to(panel_.port());
            ASSERT_GE(slow, 0);
            send_all(slow, req("POST", "/api/board-state", "Content-Length: 1000000\r\n") + std::string(1000, 'x'));
        }
        a = exchange(panel_.port(), empty);
        if (a.status != 429) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(a.status, 429) << a.body;
    EXPECT_NE(a.body.find("another saved board is being taken"), std::string::npos) << a.body;
    close(slow);
    for (int i = 0; i < 100 && a.status == 429; ++i) {
        a = exchange(panel_.port(), empty);
        if (a.status == 429) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_NE(a.body.find("the state file goes in the body"), std::string::npos) << a.body;
}

// The firmware's fatal-error handler prints its report and then blinks for
// ever: the page's run state says so, with the report (its two lines, even
// when they come a byte at a time), until the board is replaced. Controls
// reach the board's thread and come back with its answer.
TEST(PanelState, a_fatal_report_on_the_console_is_the_run_state)
{
    PanelServer panel(KIOSK_WEB_STATIC);
    ASSERT_TRUE(panel.start(0)) << panel.error();
    const std::string host = "127.0.0.1:" + std::to_string(panel.port());
    auto state = [&] {
        return exchange(panel.port(), "GET /api/state HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n").body;
    };
    EXPECT_NE(state().find("\"run_state\":\"running\",\"report\":\"\""), std::string::npos) << state();
    for (char c : std::string("boot\n\n*** ERROR FATAL: Data abort\n*** DIRECCION: 0x0c100010\nmore"))
        panel.console(std::string(1, c));
    EXPECT_NE(state().find("\"run_state\":\"fatal\",\"report\":\"*** ERROR FATAL: Data abort\\n*** DIRECCION: "
                           "0x0c100010\""),
              std::string::npos)
        << state();
    panel.board_replaced("power cycled", 0);
    EXPECT_NE(state().find("\"run_state\":\"running\",\"report\":\"\""), std::string::npos) << state();
    EXPECT_NE(state().find("-- board power cycled at board time 0.000 s --"), std::string::npos) << state();

    std::thread board([&] {
        while (!panel.controls_waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        panel.serve_controls([](const PanelServer::Control &c) {
            return PanelServer::Reply{c.kind == PanelServer::Control::Pause ? 200 : 500, "paused here\n", "text/plain", ""};
        });
    });
    Answer a = exchange(panel.port(), "POST /api/pause HTTP/1.1\r\nHost: " + host + "\r\nX-Kiosk-Token: " + panel.token() +
                                          "\r\nConnection: close\r\n\r\n");
    board.join();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "paused here\n");
    panel.stop();
}

}  // namespace
