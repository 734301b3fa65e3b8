/*
 * A small HTTP server on the loopback interface that records each request and answers with a fixed
 * status and body, at once, after a delay, or not at all. One thread runs serve(), which accepts
 * connections and passes each to handle() to be read, parsed and stored. Tests call
 * wait_requests() from their own thread, so requests_ is guarded by mutex_. The held and delayed
 * sockets belong to the serving thread alone until the destructor has joined it.
 */
#include "support/http_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace testsupport {

HttpReceiver::HttpReceiver(int status, bool silent, std::string body, std::chrono::milliseconds answer_delay)
    : status_(status), silent_(silent), body_(std::move(body)), answer_delay_(answer_delay) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so receivers can run side by side; getsockname()
    // below finds out which one it was.
    addr.sin_port = 0;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("receiver bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe(stop_pipe_) != 0) throw std::runtime_error("pipe failed");
    // Started last, because serve() uses the listening socket and the stop pipe straight away.
    thread_ = std::thread([this] { serve(); });
}

HttpReceiver::~HttpReceiver() {
    (void)!::write(stop_pipe_[1], "x", 1);
    // The byte in the pipe wakes a poll that may have no timeout. Joining comes before the closes,
    // as the thread still uses these descriptors and lists.
    thread_.join();
    for (int fd : held_clients_) ::close(fd);
    for (const auto& [due, fd] : delayed_) ::close(fd);
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string HttpReceiver::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpReceiver::serve() {
    for (;;) {
        // -1 waits without limit, which is right while no delayed answer is pending.
        int timeout_ms = -1;
        if (!delayed_.empty()) {
            const auto wait = delayed_.front().first - std::chrono::steady_clock::now();
            // The cast cuts off fractions, so 1 ms is added: 4.7 ms left becomes 5, not 4, and the
            // loop does not wake just short of the due time. Overdue answers give 0.
            timeout_ms = static_cast<int>(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1));
        }
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) < 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents) {
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Runs on this thread, so requests are read one at a time and delayed answers wait
            // meanwhile.
            if (client >= 0) handle(client);
        }
        answer_due();
    }
}

// Requests arrive in order, so the delayed answers fall due in order too.
void HttpReceiver::answer_due() {
    const auto now = std::chrono::steady_clock::now();
    std::size_t done = 0;
    while (done < delayed_.size() && delayed_[done].first <= now) answer(delayed_[done++].second);
    // answer() has closed these sockets, so they must leave the list before the destructor closes
    // what remains in it.
    delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(done));
}

void HttpReceiver::answer(int client) {
    const std::string response = "HTTP/1.1 " + std::to_string(status_) + " Status\r\nContent-Length: " +
                                 std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    (void)!::write(client, response.data(), response.size());
    ::close(client);
}

void HttpReceiver::handle(int client) {
    std::string data;
    char chunk[4096];
    std::size_t header_end = std::string::npos;
    std::size_t content_length = 0;
    for (;;) {
        pollfd pfd{client, POLLIN, 0};
        // The 5 seconds apply to each wait for data, not to the whole request. On a timeout or a
        // closed connection, what has arrived so far is still recorded.
        if (::poll(&pfd, 1, 5000) <= 0) break;
        const ssize_t n = ::read(client, chunk, sizeof chunk);
        if (n <= 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        if (header_end == std::string::npos) {
            // Searches all the data rather than the new chunk, since the blank line may be split
            // across two reads.
            header_end = data.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                std::string lower = data.substr(0, header_end);
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                if (auto at = lower.find("content-length:"); at != std::string::npos)
                    content_length = std::stoul(lower.substr(at + 15));
            }
        }
        // The 4 is the blank line's own length: with 100 bytes of head and a content length of 20,
        // the request is complete at 124 bytes.
        if (header_end != std::string::npos && data.size() >= header_end + 4 + content_length) break;
    }
    ReceivedRequest request;
    if (header_end != std::string::npos) {
        const std::string head = data.substr(0, header_end);
        std::size_t line_end = head.find("\r\n");
        const std::string start = head.substr(0, line_end);
        request.method = start.substr(0, start.find(' '));
        // Takes what lies between the first and last space: in "POST /hook HTTP/1.1" these are at
        // 4 and 10, so 5 characters from 5 give "/hook".
        request.target = start.substr(start.find(' ') + 1, start.rfind(' ') - start.find(' ') - 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            const std::string line = head.substr(pos, next - pos);
            if (auto colon = line.find(':'); colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                // Names are stored in lower case, so tests must look them up that way.
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                std::string value = line.substr(colon + 1);
                // For a value that is blank, find_first_not_of() gives npos and erase() empties
                // it.
                value.erase(0, value.find_first_not_of(' '));
                request.headers[name] = value;
            }
            pos = next + 2;
        }
        request.body = data.substr(header_end + 4, content_length);
    }
    {
        std::lock_guard lock(mutex_);
        // Stored before any answer goes out, so a client that has its response can rely on the
        // request being listed.
        requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
    if (silent_) {
        // Kept open so that the client sees a server that accepts but never replies, not a closed
        // connection.
        held_clients_.push_back(client);
        return;
    }
    if (answer_delay_.count() > 0) {
        delayed_.emplace_back(std::chrono::steady_clock::now() + answer_delay_, client);
        return;
    }
    answer(client);
}

std::vector<ReceivedRequest> HttpReceiver::wait_requests(std::size_t count, int timeout_ms) {
    std::unique_lock lock(mutex_);
    // The count covers all requests since construction, and enough earlier ones end the wait at
    // once. A timeout is no error: the caller gets a copy of what there is and must check its
    // size.
    arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
    return requests_;
}

}  // namespace testsupport
