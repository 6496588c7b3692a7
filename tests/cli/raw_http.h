// Raw HTTP on a loopback socket, for tests that must send what no client
// library would (a foreign Host, a cut secret, a slow header, a flood).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace raw_http {

struct Answer {
    int status = 0;  // 0: no answer
    std::string head, body;
};

inline int connect_to(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    // No answer may take long; a test never hangs on one.
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

inline void send_all(int s, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the server may close early on a request it refuses
        sent += static_cast<size_t>(n);
    }
}

// One answer: to the end of its body as Content-Length gives it, or to the
// end of the connection.
inline Answer read_answer(int s)
{
    std::string got;
    char buf[4096];
    ssize_t n;
    size_t want = std::string::npos;
    while (got.size() < want && (n = recv(s, buf, sizeof buf, 0)) > 0) {
        got.append(buf, static_cast<size_t>(n));
        size_t head = got.find("\r\n\r\n");
        if (want == std::string::npos && head != std::string::npos) {
            size_t cl = got.find("Content-Length: ");
            if (cl != std::string::npos && cl < head) want = head + 4 + std::strtoul(got.c_str() + cl + 16, nullptr, 10);
        }
    }
    Answer a;
    if (got.compare(0, 9, "HTTP/1.1 ") == 0) a.status = std::atoi(got.c_str() + 9);
    size_t body = got.find("\r\n\r\n");
    a.head = got.substr(0, body);
    if (body != std::string::npos) a.body = got.substr(body + 4);
    return a;
}

// One exchange on a fresh connection, closed after the answer.
inline Answer exchange(int port, const std::string &request)
{
    int s = connect_to(port);
    if (s < 0) return {};
    send_all(s, request);
    Answer a = read_answer(s);
    close(s);
    return a;
}

}  // namespace raw_http
